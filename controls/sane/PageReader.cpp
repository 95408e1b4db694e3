/*
 * Reads one page from a started SANE device and returns it as a single 8-bit gray image. ReadPage
 * restarts the device for each frame after the first, checks that frame's parameters, drains its
 * bytes through ReadFrame and unpacks them into up to three planes, using Sample for every layout
 * but 8-bit gray. The first frame fixes the width and height that every later frame is fitted to.
 * After the last frame, or after three frames, a single plane becomes the image, while colour
 * planes are mixed into gray. Any failure returns early with a status and a problem text for the
 * log.
 */
#include "PageReader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sanectl {

namespace {

constexpr long long kMaxPixels = 60000LL * 60000LL;
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
constexpr int kChunk = 64 * 1024;

// Reads the frame's bytes until EOF. Returns the status that ended it (EOF is success).
SANE_Status ReadFrame(SaneDevice& device, const SANE_Parameters& p, Bytes& data,
                      std::string& problem) {
    std::array<std::uint8_t, kChunk> chunk{};
    for (;;) {
        int n = 0;
        // Bytes that arrive with a status are appended before the status is looked at, so the data
        // sent alongside EOF is kept.
        const SANE_Status status = device.Read(chunk.data(), kChunk, n);
        if (n > 0) {
            // Checked before appending, so the buffer never grows past 1 GiB.
            if (data.size() + static_cast<std::size_t>(n) > kMaxBytes) {
                problem = "the page is larger than 1 GiB";
                return SANE_STATUS_NO_MEM;
            }
            data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        }
        if (status == SANE_STATUS_EOF) {
            return SANE_STATUS_EOF;
        }
        if (status != SANE_STATUS_GOOD) {
            return status;
        }
        (void)p;
    }
}

// `index` counts samples within the line, which is x*3+c for RGB. A sample past the line's end
// reads as white, which pads short lines.
std::uint8_t Sample(const Bytes& line, int depth, int index, bool lineart) {
    if (depth == 1) {
        const std::size_t byte = static_cast<std::size_t>(index) / 8;
        if (byte >= line.size()) {
            return 255;
        }
        // The most significant bit comes first: index 10 is bit 5 of byte 1.
        const bool bit = ((line[byte] >> (7 - index % 8)) & 1) != 0;
        (void)lineart;
        return bit ? 0 : 255;  // 1 is black
    }
    if (depth == 16) {
        const std::size_t at = static_cast<std::size_t>(index) * 2;
        if (at + 1 >= line.size()) {
            return 255;
        }
        // Samples come in the machine's byte order; the high byte carries the value.
        std::uint16_t value = 0;
        // Copied with memcpy so the bytes can be read at any alignment; 0xABCD becomes 0xAB.
        std::memcpy(&value, &line[at], 2);
        return static_cast<std::uint8_t>(value >> 8);
    }
    const std::size_t at = static_cast<std::size_t>(index);
    return at < line.size() ? line[at] : 255;
}

}  // namespace

PageResult ReadPage(SaneDevice& device, int dpi) {
    PageResult result;
    GrayImage& image = result.image;
    image.dpi = dpi;
    // Three planes for colour passes; gray and RGB frames fill the first or all three at once.
    std::array<Bytes, 3> planes;
    int width = 0;
    int height = -1;
    bool colour = false;
    bool first = true;
    // The first iteration skips Start because the caller has already started the device.
    bool started = true;  // the caller started the first frame
    for (int frame = 0; frame < 3; ++frame) {
        if (!started) {
            const SANE_Status status = device.Start();
            if (status != SANE_STATUS_GOOD) {
                result.status = status;
                result.problem =
                    "the next frame of the page did not start: " + SaneDevice::StatusText(status);
                return result;
            }
        }
        started = false;
        SANE_Parameters p{};
        SANE_Status status = device.GetParameters(p);
        if (status != SANE_STATUS_GOOD) {
            result.status = status;
            result.problem = "no image parameters: " + SaneDevice::StatusText(status);
            return result;
        }
        const bool known = p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB ||
                           p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN ||
                           p.format == SANE_FRAME_BLUE;
        // bytes_per_line must hold every sample: 1000 pixels of 16-bit RGB need 48000 bits, which
        // is 6000 bytes.
        if (!known || (p.depth != 1 && p.depth != 8 && p.depth != 16) || p.pixels_per_line <= 0 ||
            p.bytes_per_line <= 0 || p.pixels_per_line > 60000 ||
            (p.format == SANE_FRAME_RGB && p.depth == 1) ||
            static_cast<long long>(p.bytes_per_line) * 8 <
                static_cast<long long>(p.pixels_per_line) * p.depth *
                    (p.format == SANE_FRAME_RGB ? 3 : 1)) {
            result.status = SANE_STATUS_UNSUPPORTED;
            result.problem = "the device sends a frame of a kind the control cannot read (format " +
                             std::to_string(p.format) + ", depth " + std::to_string(p.depth) + ")";
            device.Cancel();
            return result;
        }
        // Later frames never change the size; their data is cut or padded to the first frame's
        // lines.
        if (first) {
            width = p.pixels_per_line;
            height = p.lines;  // -1: not known in advance
        }
        Bytes data;
        status = ReadFrame(device, p, data, result.problem);
        if (status != SANE_STATUS_EOF) {
            result.status = status;
            if (result.problem.empty()) {
                result.problem = SaneDevice::StatusText(status);
            }
            return result;
        }
        // A partial last line is dropped by the integer division.
        const long long lines = static_cast<long long>(data.size()) / p.bytes_per_line;
        if (first && height < 0) {
            height = static_cast<int>(std::min<long long>(lines, 60000));
        }
        // A first frame without one whole line is reported as noData with status GOOD, and the
        // image is left empty.
        if (lines == 0 && first) {
            result.noData = true;
            result.status = SANE_STATUS_GOOD;
            return result;
        }
        if (static_cast<long long>(width) * std::max(height, 1) > kMaxPixels) {
            result.status = SANE_STATUS_NO_MEM;
            result.problem = "the page is too large";
            return result;
        }
        const auto w = static_cast<std::size_t>(width);
        const auto h = static_cast<std::size_t>(std::max(height, 0));
        const auto bpl = static_cast<std::size_t>(p.bytes_per_line);
        // Returns line y, which is shorter than bpl when the data runs out and empty past its end.
        // Sample then reads such pixels as white.
        auto lineAt = [&](std::size_t y) {
            Bytes line;
            if (y * bpl < data.size()) {
                const std::size_t end = std::min(data.size(), (y + 1) * bpl);
                line.assign(data.begin() + static_cast<std::ptrdiff_t>(y * bpl),
                            data.begin() + static_cast<std::ptrdiff_t>(end));
            }
            return line;
        };
        if (p.format == SANE_FRAME_GRAY && p.depth == 8) {
            // The common case, line by line as it came.
            planes[0].assign(w * h, 255);
            // Only lines actually received are copied; the rest of the plane stays white.
            const std::size_t have = std::min<std::size_t>(h, data.size() / bpl);
            for (std::size_t y = 0; y < have; ++y) {
                std::memcpy(planes[0].data() + y * w, data.data() + y * bpl, std::min(w, bpl));
            }
            colour = false;
        } else if (p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) {
            colour = p.format == SANE_FRAME_RGB;
            for (int c = 0; c < (colour ? 3 : 1); ++c) {
                planes[static_cast<std::size_t>(c)].assign(w * h, 255);
            }
            for (std::size_t y = 0; y < h; ++y) {
                const Bytes line = lineAt(y);
                for (std::size_t x = 0; x < w; ++x) {
                    for (int c = 0; c < (colour ? 3 : 1); ++c) {
                        const int index =
                            colour ? static_cast<int>(x) * 3 + c : static_cast<int>(x);
                        planes[static_cast<std::size_t>(c)][y * w + x] =
                            Sample(line, p.depth, index, !colour);
                    }
                }
            }
        } else {
            colour = true;
            // A single-colour pass fills only its own plane and leaves the others as they were.
            const std::size_t c = p.format == SANE_FRAME_RED     ? 0
                                  : p.format == SANE_FRAME_GREEN ? 1
                                                                 : 2;
            planes[c].assign(w * h, 255);
            for (std::size_t y = 0; y < h; ++y) {
                const Bytes line = lineAt(y);
                for (std::size_t x = 0; x < w; ++x) {
                    planes[c][y * w + x] = Sample(line, p.depth, static_cast<int>(x), false);
                }
            }
        }
        first = false;
        if (p.last_frame) {
            break;
        }
    }
    image.width = width;
    image.height = height;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Planes that no frame filled are resized to all white. The weighted mix rounds: pure red
    // (255,0,0) gives (76245+500)/1000 = 76.
    if (!colour) {
        image.pixels = std::move(planes[0]);
        image.pixels.resize(n, 255);
    } else {
        image.pixels.assign(n, 255);
        for (auto& plane : planes) {
            plane.resize(n, 255);
        }
        for (std::size_t i = 0; i < n; ++i) {
            image.pixels[i] = static_cast<std::uint8_t>(
                (299 * planes[0][i] + 587 * planes[1][i] + 114 * planes[2][i] + 500) / 1000);
        }
    }
    result.status = SANE_STATUS_GOOD;
    return result;
}

}  // namespace sanectl
