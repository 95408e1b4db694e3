#pragma once

#include <cstdint>
#include <vector>

namespace sanectl {

// One side of a document as the control works on it: 8-bit gray, 0 black to 255 white, rows
// top to bottom, at the scan's resolution.
struct GrayImage {
    int width = 0;
    int height = 0;
    int dpi = 0;
    std::vector<std::uint8_t> pixels;  // width * height

    bool Empty() const { return width <= 0 || height <= 0; }
    std::uint8_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    std::uint8_t& At(int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

using Bytes = std::vector<std::uint8_t>;

}  // namespace sanectl
