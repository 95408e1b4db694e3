#include "options/_K300OptionsDialog.h"

#include "control/CZelvar.h"

std::string _K300OptionsDialog::GetOptionValue(const std::string& section, const std::string& key) {
    return Control() != nullptr ? Control()->GetDriverOption(section, key) : std::string();
}

bool _K300OptionsDialog::SetOptionValue(const std::string& section, const std::string& key,
                                        const std::string& value) {
    return Control() != nullptr && Control()->SetDriverOption(section, key, value);
}

void _K300OptionsDialog::BuildOptions() {
    SetWindowText("K300 Driver Options");

    AddGroup("Feeding Options");
    AddSelectOption("ZelvarFlex", "FeedSource", "Document Feed Source");
    AddChoice("Main Hopper");
    AddChoice("Manual Drop");
    AddChoice("Card Scanner");
    EndSelect();
    AddSelectOption("ZelvarFlex", "FeedMode", "Feeding Mode");
    AddChoice("Feed Single Item");
    AddChoice("Feed Continuously");
    AddChoice("Feed Specified Count");
    EndSelect();
    AddTextOption("ZelvarFlex", "FeedCount", "Number of Items to feed");
    EndGroup();

    AddGroup("Imaging Options");
    AddSelectOption("Imaging.Bitonal", "ImageFormat", "Bitonal Image Format");
    AddChoice("TIFF");
    EndSelect();
    AddSelectOption("Imaging.Grayscale", "ImageFormat", "Grayscale Image Format");
    AddChoice("TIFF");
    AddChoice("JPEG");
    EndSelect();
    AddSelectOption("Imaging.Grayscale", "TIFFCompression", "Grayscale TIFF Compression Type");
    AddChoice("NONE");
    AddChoice("JPEG");
    EndSelect();
    // "GrayScale" with a capital S here, unlike the two rows above: passed as written.
    AddTextOption("Imaging.GrayScale", "TIFFJPEGQuality",
                  "JPEG Compression Quality(1-100 or 0 for scanner default)");
    EndGroup();
}
