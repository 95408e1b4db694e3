/*
 * Encodes 8-bit gray images into bytes in memory, either as a bilevel CCITT Group 4 TIFF made by
 * thresholding or as a grayscale JPEG. libtiff writes through the in-memory client procedures
 * below. libjpeg errors come back by longjmp, so a failure returns empty bytes instead of ending
 * the process.
 */
#include "ImageCodecs.h"

#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace sanectl {

namespace {

// A TIFF written into memory through libtiff's client procedures.
struct MemoryFile {
    // Bytes written so far; at is the current write offset, which libtiff moves by seeking.
    Bytes bytes;
    toff_t at = 0;
};

// The file is opened for writing only, so reads give nothing.
tsize_t MemRead(thandle_t, tdata_t, tsize_t) {
    return 0;
}
tsize_t MemWrite(thandle_t h, tdata_t data, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const auto n = static_cast<std::size_t>(size);
    // Writing past the end grows the buffer; a gap left by a seek past the end is zero-filled by
    // the resize.
    if (f->at + n > f->bytes.size()) {
        f->bytes.resize(static_cast<std::size_t>(f->at) + n);
    }
    std::memcpy(f->bytes.data() + f->at, data, n);
    f->at += n;
    return size;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = f->at;
    } else if (whence == SEEK_END) {
        base = f->bytes.size();
    }
    f->at = base + offset;
    return f->at;
}
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes.size();
}
// Returning 0 declines mapping, so libtiff keeps to the read and write procedures.
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

Bytes EncodeG4Tiff(const GrayImage& gray, int threshold) {
    if (gray.Empty()) {
        return {};
    }
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("page", "w", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                               MemMap, MemUnmap);
    if (tif == nullptr) {
        return {};
    }
    const auto w = static_cast<std::uint32_t>(gray.width);
    const auto h = static_cast<std::uint32_t>(gray.height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page is a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(std::max(gray.dpi, 1)));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(std::max(gray.dpi, 1)));
    // One bit per pixel, with rows padded to whole bytes: a width of 10 takes 2 bytes.
    const std::size_t rowBytes = (w + 7) / 8;
    Bytes row(rowBytes);
    // Pixels darker than the limit become set bits, which are black under min-is-white. With 128,
    // a pixel of 100 is black and one of 200 white; 0 makes the page all white, 256 all black.
    const int limit = std::clamp(threshold, 0, 256);
    bool ok = true;
    for (std::uint32_t y = 0; y < h && ok; ++y) {
        std::fill(row.begin(), row.end(), 0);
        const std::uint8_t* src = gray.pixels.data() + static_cast<std::size_t>(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (src[x] < limit) {
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    // Closing writes the directory through the client procedures, so the bytes are complete only
    // after it.
    TIFFClose(tif);
    if (!ok) {
        return {};
    }
    return std::move(file.bytes);
}

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    // libjpeg must not end the process: back to the encoder, which gives up.
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->back, 1);
}

// Warnings and trace messages are dropped instead of being printed.
void OnJpegMessage(j_common_ptr) {}

}  // namespace

Bytes EncodeGrayJpeg(const GrayImage& gray, int quality) {
    if (gray.Empty()) {
        return {};
    }
    // Nothing with a destructor lives between here and the encoding's end: a libjpeg error
    // comes back through longjmp.
    static thread_local jpeg_compress_struct info;
    static thread_local JpegError error;
    static thread_local unsigned char* out;
    static thread_local unsigned long size;
    // These are static so their values hold across the longjmp back to setjmp, and each call
    // resets them first; ok is volatile for the same reason.
    info = jpeg_compress_struct{};
    out = nullptr;
    size = 0;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.output_message = OnJpegMessage;
    volatile bool ok = false;
    if (setjmp(error.back) == 0) {
        jpeg_create_compress(&info);
        // libjpeg allocates the output buffer and sets its size; it is released with std::free
        // below.
        jpeg_mem_dest(&info, &out, &size);
        info.image_width = static_cast<JDIMENSION>(gray.width);
        info.image_height = static_cast<JDIMENSION>(gray.height);
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
        // Density unit 1 means dots per inch; the dpi is clamped to what the 16-bit field holds.
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(std::clamp(gray.dpi, 1, 65535));
        info.Y_density = info.X_density;
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            // Rows lie width bytes apart; the cast only meets libjpeg's non-const row type.
            JSAMPROW row = const_cast<JSAMPROW>(gray.pixels.data() +
                                                static_cast<std::size_t>(info.next_scanline) *
                                                    static_cast<std::size_t>(gray.width));
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        ok = true;
    }
    Bytes bytes;
    // After an error nothing is copied and empty bytes are returned.
    if (ok && out != nullptr) {
        bytes.assign(out, out + size);
    }
    jpeg_destroy_compress(&info);
    std::free(out);
    out = nullptr;
    return bytes;
}

}  // namespace sanectl
