#include "options/_K300OptionsDialog.h"

#include <algorithm>
#include <vector>

#include "control/CZelvar.h"
#include "options/DecimalText.h"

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

    AddDeviceOptions();
}

void _K300OptionsDialog::AddDeviceOptions() {
    // A control may describe options of its device for this form (information section
    // "DriverOptionsForm": "Count", then one line per option, "1" to Count, each
    // "<group>\t<kind>\t<section>\t<key>\t<label>[\t<choice>...]", kind text, bool or choice).
    // They follow the catalog above in groups of their own; a control that describes none (the
    // simulated scanner) leaves the form as it is. Lines are the control's: any that cannot be
    // read is left out.
    if (Control() == nullptr) {
        return;
    }
    const int count =
        options::DecimalValue(Control()->GetScannerInfo("DriverOptionsForm", "Count"));
    std::string group;
    bool open = false;
    for (int i = 1; i <= std::min(count, 1000); ++i) {
        const std::string line = Control()->GetScannerInfo("DriverOptionsForm", std::to_string(i));
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        if (fields.size() < 5 || fields[2].empty() || fields[3].empty()) {
            continue;
        }
        const std::string& kind = fields[1];
        if (kind != "text" && kind != "bool" && kind != "choice") {
            continue;
        }
        if (!open || fields[0] != group) {
            if (open) {
                EndGroup();
            }
            group = fields[0];
            AddGroup(group);
            open = true;
        }
        if (kind == "text") {
            AddTextOption(fields[2], fields[3], fields[4]);
        } else if (kind == "bool") {
            AddBoolOption(fields[2], fields[3], fields[4]);
        } else {
            AddSelectOption(fields[2], fields[3], fields[4]);
            for (std::size_t c = 5; c < fields.size(); ++c) {
                AddChoice(fields[c]);
            }
            EndSelect();
        }
    }
    if (open) {
        EndGroup();
    }
}
