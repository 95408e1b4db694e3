/*
 * Gives the SANE control tests a site that runs posted work on the test's own thread, plus
 * decoders that turn the images the control delivered back into gray pixels. ThreadSite holds
 * posted tasks in a locked map ordered by due time and post order. Any thread may post to it, and
 * the test thread pulls the tasks off in RunUntil, one at a time, until a condition holds or a
 * time limit passes. DecodeTiff and DecodeJpeg return a GrayImage, which is empty when the bytes
 * cannot be read. DarkPercent scores that image, so tests can check its size, dpi and darkness.
 */
#pragma once

#include <tiffio.h>

#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "PageImage.h"
#include "control/ZelvarControl.h"

// A control site whose tasks run on the thread that calls RunUntil, as on a window's thread;
// Post may be called from any thread (the control's worker hands its results over with it).
class ThreadSite final : public zelvar::ControlSite {
public:
    // Each task gets its due time and the next sequence number, so tasks due at the same moment
    // run in the order they were posted.
    void Post(std::chrono::milliseconds delay, std::function<void()> task) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            tasks_.emplace(std::make_pair(Clock::now() + delay, next_++), std::move(task));
        }
        wake_.notify_all();
    }
    // Runs tasks until `done` holds; false when `limit` passed first.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> guard(lock_);
                // Wakes when a task is due or when end passes. False means the limit has passed
                // with nothing due to run.
                if (!wake_.wait_until(guard, end, [this] {
                        return !tasks_.empty() && tasks_.begin()->first.first <= Clock::now();
                    })) {
                    // At the limit, the answer is done()'s last check, so a condition that became
                    // true at the deadline still counts.
                    if (Clock::now() >= end) {
                        return done();
                    }
                    continue;
                }
                task = std::move(tasks_.begin()->second);
                tasks_.erase(tasks_.begin());
            }
            task();
        }
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::mutex lock_;
    std::condition_variable wake_;
    // Ordered by (due time, sequence), so begin() is always the earliest task.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> tasks_;
    std::uint64_t next_ = 0;
};

// Decoded image files, to check what the control delivered.
inline sanectl::GrayImage DecodeTiff(const sanectl::Bytes& bytes,
                                     const std::filesystem::path& scratch,
                                     int* compression = nullptr) {
    // The bytes go through a scratch file because TIFFOpen reads from a path. Only 1-bit images
    // are decoded; any other depth gives an empty image, though the compression is still reported.
    sanectl::GrayImage out;
    {
        // The stream closes at the end of this scope, so the file is complete before TIFFOpen
        // reads it.
        std::ofstream file(scratch, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    TIFF* tif = TIFFOpen(scratch.c_str(), "r");
    if (tif == nullptr) {
        return out;
    }
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, comp = 0, photometric = 0;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    if (compression != nullptr) {
        *compression = comp;
    }
    if (bits == 1) {
        out.width = static_cast<int>(w);
        out.height = static_cast<int>(h);
        out.dpi = static_cast<int>(xres + 0.5f);
        // Starts all white, and each set pixel is then decided from its bit.
        out.pixels.assign(static_cast<std::size_t>(w) * h, 255);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        for (std::uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
                // A row that fails to read empties the whole image, so the size checks fail.
                out = {};
                break;
            }
            for (std::uint32_t x = 0; x < w; ++x) {
                // Bits are packed with the most significant first: x = 10 is byte 1, shift 5.
                const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
                // With MINISWHITE a 1 bit is black; otherwise a 0 bit is black.
                const bool black = photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit;
                out.pixels[static_cast<std::size_t>(y) * w + x] = black ? 0 : 255;
            }
        }
    }
    TIFFClose(tif);
    return out;
}

struct JpegFail {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// libjpeg's error_exit jumps back to the setjmp below, and a failure returns an empty image. A
// colour JPEG is decoded as grayscale.
inline sanectl::GrayImage DecodeJpeg(const sanectl::Bytes& bytes) {
    // Static, so their values stay defined after longjmp returns to setjmp. Each thread has its
    // own copy.
    static thread_local jpeg_decompress_struct info;
    static thread_local JpegFail error;
    static thread_local sanectl::GrayImage out;
    out = {};
    info = jpeg_decompress_struct{};
    info.err = jpeg_std_error(&error.manager);
    // The cast works because err points at manager, the first member of JpegFail.
    error.manager.error_exit = [](j_common_ptr i) {
        std::longjmp(reinterpret_cast<JpegFail*>(i->err)->back, 1);
    };
    if (setjmp(error.back) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&info);
        out.width = static_cast<int>(info.output_width);
        out.height = static_cast<int>(info.output_height);
        // X_density is read as the dpi without checking its density unit.
        out.dpi = info.X_density;
        out.pixels.resize(static_cast<std::size_t>(out.width) *
                          static_cast<std::size_t>(out.height));
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) *
                                                   static_cast<std::size_t>(out.width);
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    } else {
        out = {};
    }
    jpeg_destroy_decompress(&info);
    return out;
}

// Returns -1 for an empty image, so any lower bound of 0 or more fails. A pixel below 128 counts
// as dark; for example, 629 dark pixels out of 1258 give 50.
inline double DarkPercent(const sanectl::GrayImage& image) {
    if (image.Empty()) {
        return -1;
    }
    std::size_t dark = 0;
    for (std::uint8_t p : image.pixels) {
        dark += p < 128;
    }
    return 100.0 * static_cast<double>(dark) / static_cast<double>(image.pixels.size());
}
