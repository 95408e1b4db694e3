/*
 * Declares the generic options form: its groups, its rows, the choices of its selects, and the
 * section and key each row reads and writes. Values go to and from the control's generic option
 * set. Without a control every value reads as empty and every write fails. The layout is fixed
 * except for the OCR group, which appears only when the scanner reports more than zero readers.
 */
#include "options/CGenericOptionsDialog.h"

#include "control/CZelvar.h"
#include "options/DecimalText.h"

std::string CGenericOptionsDialog::GetOptionValue(const std::string& section,
                                                  const std::string& key) {
    // An empty string, not the base's "(unknown)", when no control is set; the row then shows a
    // blank box, "false" checked, or no selected choice.
    return Control() != nullptr ? Control()->GetGenericOption(section, key) : std::string();
}

bool CGenericOptionsDialog::SetOptionValue(const std::string& section, const std::string& key,
                                           const std::string& value) {
    // False without a control; OnButtonOK ignores the result either way.
    return Control() != nullptr && Control()->SetGenericOption(section, key, value);
}

void CGenericOptionsDialog::BuildOptions() {
    SetWindowText("Zelvar Generic Options");

    AddGroup("Imaging Options");
    // Element ids are the key followed by the section, e.g. NeedImagingOptionalDevices, so two
    // rows with the same key and section would share an id.
    AddBoolOption("OptionalDevices", "NeedImaging", "Enable imaging");
    AddBoolOption("OptionalDevices", "NeedFrontImage1", "Capture Front Bitonal");
    AddBoolOption("OptionalDevices", "NeedFrontImage2", "Capture Front Grayscale");
    AddBoolOption("OptionalDevices", "NeedRearImage1", "Capture Rear Bitonal");
    AddBoolOption("OptionalDevices", "NeedRearImage2", "Capture Rear Grayscale");
    EndGroup();

    // The OCR group only when the scanner has a reader.
    const std::string readers =
        Control() != nullptr ? Control()->GetScannerInfo("General", "OcrReaderCount") : "";
    // The reader count comes back as text and is compared as a number; a count not above zero
    // leaves the group out.
    if (options::DecimalValue(readers) > 0) {
        AddGroup("OCR Options");
        AddBoolOption("OptionalDevices", "NeedOcr", "Enable OCR reader 1");
        EndGroup();
    }

    AddGroup("Save Images to File (for Testing Only)");
    AddBoolOption("ZelvarFlex", "SaveImages", "Save Images to Folder");
    AddTextOption("ZelvarFlex", "CaptureFolder", "Image Capture Folder (must exist)");
    AddTextOption("ZelvarFlex", "RootFilename", "Root Filename for Image Batch");
    AddTextOption("ZelvarFlex", "Extension", "File Extension (default to TIF)");
    EndGroup();

    AddGroup("Stamp Options");
    AddBoolOption("OptionalDevices", "NeedFrontStamp", "Enable Front Stamp");
    AddTextOption("FrontStamp", "StaticPosition",
                  "Front stamp offset (from leading edge, in millimeters)");
    EndGroup();

    AddGroup("Unisys-Style Sequential Image Fileset Options");
    AddTextOption("Imaging", "RootCaptureDirectory", "Root Image Capture Directory");
    // The choices added before EndSelect belong to this select; the one equal to the stored value,
    // ignoring ASCII case, is marked selected.
    AddSelectOption("FrontImage1", "StorageFile", "Front Bitonal File Extension");
    AddChoice("None");
    AddChoice("FIM");
    AddChoice("FI2");
    EndSelect();
    // The four selects share the key StorageFile and differ only by section, so their element ids
    // stay distinct.
    AddSelectOption("FrontImage2", "StorageFile", "Front Grayscale File Extension");
    AddChoice("None");
    AddChoice("FIM");
    AddChoice("FI2");
    EndSelect();
    AddSelectOption("RearImage1", "StorageFile", "Rear Bitonal File Extension");
    AddChoice("None");
    AddChoice("RIM");
    AddChoice("RI2");
    EndSelect();
    AddSelectOption("RearImage2", "StorageFile", "Rear Grayscale File Extension");
    AddChoice("None");
    AddChoice("RIM");
    AddChoice("RI2");
    EndSelect();
    EndGroup();

    AddGroup("Exception Handling Options");
    AddBoolOption("ExceptionHandling", "Enabled", "Enable Exception Handling");
    EndGroup();

    AddGroup("IQA Options (see Scentra log for failures)");
    AddBoolOption("OptionalDevices", "NeedIQA", "Enable IQA");
    AddBoolOption("OptionalDevices", "NeedIQAUpstream", "Enable IQA in SetItemOutput");
    AddBoolOption("OptionalDevices", "NeedIQADownstream", "Enable IQA in ItemInPocket");
    EndGroup();
}
