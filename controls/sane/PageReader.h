#pragma once

#include <atomic>
#include <string>

#include "PageImage.h"
#include "SaneDevice.h"

namespace sanectl {

// Reads one page from a started device: every frame of it (gray; RGB; three single-colour
// passes), at depth 1, 8 or 16, with a known height or one the device learns only as it scans
// (-1: read until the end). Colour is converted to gray (ITU-R BT.601 weights), 16-bit samples
// to 8-bit, 1-bit samples (1 is black) to 0 and 255.
struct PageResult {
    SANE_Status status = SANE_STATUS_GOOD;  // GOOD: `image` holds the page
    GrayImage image;
    bool noData = false;  // the device started the page and sent nothing
    std::string problem;  // what went wrong, for the log
};

// `dpi` is the resolution the page was scanned at (the device reports none in its parameters).
// The device's parameters are outside input: sizes are bounded (a page of at most 60000 x 60000
// pixels and 1 GiB), a frame that sends more lines than it announced is cut, one that sends fewer
// is padded with white.
PageResult ReadPage(SaneDevice& device, int dpi);

}  // namespace sanectl
