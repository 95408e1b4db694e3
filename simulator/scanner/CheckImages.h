#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace simscanner {

using Bytes = std::vector<std::uint8_t>;

// What is printed on one check.
struct CheckFace {
    std::string bank;
    std::string drawer;
    std::string payee;
    std::string amount;       // "1,234.56"
    std::string amountWords;  // "One thousand two hundred ..."
    std::string date;
    std::string checkNumber;
    std::string micr;         // E-13B line in its ASCII form (T transit, U on-us, $ amount, - dash)
    std::string endorsement;  // rear stamp
};

// Check images as a 200 dpi scanner takes them: 1700 x 800 pixels.
inline constexpr int kImageWidth = 1700;
inline constexpr int kImageHeight = 800;
inline constexpr int kResolution = 200;

QImage RenderFront(const CheckFace& face);  // 8-bit grayscale
QImage RenderRear(const CheckFace& face);   // 8-bit grayscale

// Encoders. Each returns the file's bytes, empty on failure.
Bytes EncodeG4Tiff(const QImage& gray);                            // bitonal, CCITT Group 4
Bytes EncodeGrayTiff(const QImage& gray, bool jpeg, int quality);  // none or JPEG compression
Bytes EncodeJpeg(const QImage& image, int quality);  // grayscale or colour as the image is

// Bytes that name a known format in their first bytes and cannot be decoded.
Bytes CorruptTiff();

}  // namespace simscanner
