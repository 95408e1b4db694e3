/*
 * Seeds a RecordingControl with one fixed set of generic options, driver options and scanner
 * information. It uses the control's seeding setters, so none of these values appear among its
 * recorded writes or calls. A test stores these before opening a form, and any write recorded
 * afterwards then comes from the form itself.
 */
#pragma once

#include "RecordingControl.h"

namespace testcontrol {

// Stored values that the forms show exactly as stored, so that OK alone writes nothing.
inline void StoreCanonicalGeneric(RecordingControl& c) {
    // This value goes to scanner information rather than an option set, so the form reads it back
    // through GetScannerInfo.
    c.SetInfo("General", "OcrReaderCount", "1");
    for (const char* key : {"NeedImaging", "NeedFrontImage1", "NeedFrontImage2", "NeedRearImage1",
                            "NeedRearImage2", "NeedOcr", "NeedIQA", "NeedIQAUpstream"}) {
        c.SetGeneric("OptionalDevices", key, "true");
    }
    c.SetGeneric("OptionalDevices", "NeedFrontStamp", "false");
    c.SetGeneric("OptionalDevices", "NeedIQADownstream", "false");
    c.SetGeneric("ZelvarFlex", "SaveImages", "false");
    c.SetGeneric("ZelvarFlex", "CaptureFolder", "/srv/scans");
    c.SetGeneric("ZelvarFlex", "RootFilename", "batch");
    c.SetGeneric("ZelvarFlex", "Extension", "TIF");
    c.SetGeneric("FrontStamp", "StaticPosition", "12");
    c.SetGeneric("Imaging", "RootCaptureDirectory", "");
    c.SetGeneric("FrontImage1", "StorageFile", "None");
    c.SetGeneric("FrontImage2", "StorageFile", "FIM");
    c.SetGeneric("RearImage1", "StorageFile", "RI2");
    c.SetGeneric("RearImage2", "StorageFile", "None");
    c.SetGeneric("ExceptionHandling", "Enabled", "false");
}

// Seeds driver options only; these are read back through GetDriverOption.
inline void StoreCanonicalDriver(RecordingControl& c) {
    c.SetDriver("ZelvarFlex", "FeedSource", "Main Hopper");
    c.SetDriver("ZelvarFlex", "FeedMode", "Feed Continuously");
    c.SetDriver("ZelvarFlex", "FeedCount", "25");
    c.SetDriver("Imaging.Bitonal", "ImageFormat", "TIFF");
    c.SetDriver("Imaging.Grayscale", "ImageFormat", "JPEG");
    c.SetDriver("Imaging.Grayscale", "TIFFCompression", "JPEG");
    // The control folds section and key names to lower case, so this spelling and
    // "Imaging.Grayscale" above name the same section.
    c.SetDriver("Imaging.GrayScale", "TIFFJPEGQuality", "0");
}

}  // namespace testcontrol
