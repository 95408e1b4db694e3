#pragma once

#include "PageImage.h"

namespace sanectl {

// Bitonal image: the gray image thresholded (darker than `threshold` is black) and compressed
// as a single-strip CCITT Group 4 TIFF with the scan's resolution. Empty on failure.
Bytes EncodeG4Tiff(const GrayImage& gray, int threshold);
// Grayscale image: a baseline JPEG (JFIF, the scan's resolution), quality 1 to 100.
Bytes EncodeGrayJpeg(const GrayImage& gray, int quality);

}  // namespace sanectl
