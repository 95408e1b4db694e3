/*
 * Renders synthetic check fronts and rears with QPainter on RGB32 images and converts them to
 * 8-bit gray. It also encodes such gray images into byte buffers: bitonal CCITT G4 TIFF, 8-bit
 * uncompressed or JPEG-compressed TIFF, or plain JPEG through Qt. The TIFF encoders drive libtiff
 * through client callbacks that read, write and seek a MemoryFile. That in-memory buffer is the
 * shared state between the callbacks and the encoder that owns it. Each encoder returns an empty
 * buffer when opening, saving or writing any scanline fails. CorruptTiff builds a malformed TIFF
 * on purpose.
 */
#include "CheckImages.h"

#include <tiffio.h>

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cstring>

namespace simscanner {

namespace {

// Latin-1, so each byte of the string becomes exactly one character and no UTF-8 decoding can
// fail.
QString Q(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Draws a MICR line in the clear band: digits in a monospaced face, the four E-13B symbols
// (T transit, U on-us, $ amount, - dash) as their block shapes, since no installed face has them.
void DrawMicr(QPainter& p, const std::string& micr, int x, int baseline) {
    // One bold 46 px face is used for the digits drawn as text.
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(46);
    font.setBold(true);
    p.setFont(font);
    // Every character, drawn or symbol, takes a fixed 34 px cell; starting at x=200, the tenth
    // character starts at 200+9*34=506.
    const int advance = 34;
    // Symbols are 34 px tall and end on the baseline, like the digits.
    const int top = baseline - 34;
    p.setPen(Qt::black);
    for (char c : micr) {
        switch (c) {
            case 'T':  // tall bar, two squares
                // Offsets are relative to the cell's left edge and the top computed above.
                p.fillRect(x + 4, top, 7, 34, Qt::black);
                p.fillRect(x + 16, top, 12, 12, Qt::black);
                p.fillRect(x + 16, top + 22, 12, 12, Qt::black);
                break;
            case 'U':  // square, two bars
                p.fillRect(x + 2, top, 10, 10, Qt::black);
                p.fillRect(x + 16, top, 6, 34, Qt::black);
                p.fillRect(x + 26, top + 12, 6, 22, Qt::black);
                break;
            case '$':  // bar, square, bar
                p.fillRect(x + 3, top + 8, 6, 26, Qt::black);
                p.fillRect(x + 12, top + 12, 10, 10, Qt::black);
                p.fillRect(x + 25, top, 6, 26, Qt::black);
                break;
            case '-':  // two blocks
                p.fillRect(x + 4, top + 8, 8, 18, Qt::black);
                p.fillRect(x + 18, top + 8, 8, 18, Qt::black);
                break;
            default:
                // Any other character is drawn as text 3 px into its cell, sitting on the
                // baseline.
                p.drawText(QPoint(x + 3, baseline), QString(QChar::fromLatin1(c)));
                break;
        }
        x += advance;
    }
}

QImage ToGray(const QImage& rgb) {
    // Both renderers end here, so callers always receive Format_Grayscale8 images.
    return rgb.convertToFormat(QImage::Format_Grayscale8);
}

// libtiff writing into memory.
struct MemoryFile {
    // Grows as libtiff writes; `pos` is the current offset and may lie past the end after a seek.
    Bytes data;
    toff_t pos = 0;
};

// Returns 0 at or past the end, otherwise copies as many bytes as remain, up to `size`.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->pos >= f->data.size()) {
        return 0;
    }
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(size), f->data.size() - f->pos);
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
}

// Grows the buffer to cover the write so libtiff can rewrite earlier bytes, such as the header,
// after seeking back. It always reports the full size written.
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const auto n = static_cast<std::size_t>(size);
    if (f->pos + n > f->data.size()) {
        f->data.resize(f->pos + n);
    }
    std::memcpy(f->data.data() + f->pos, buf, n);
    f->pos += n;
    return size;
}

// SEEK_END with off 0 puts pos at data.size(); an unknown whence leaves pos unchanged.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    switch (whence) {
        case SEEK_SET:
            f->pos = off;
            break;
        case SEEK_CUR:
            f->pos += off;
            break;
        case SEEK_END:
            f->pos = f->data.size() + off;
            break;
        default:
            break;
    }
    return f->pos;
}

// Nothing to release; the buffer belongs to the encoder's MemoryFile.
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->data.size();
}
// Returning 0 tells libtiff no mapping exists, so it uses the read callback instead.
int MemMap(thandle_t, void**, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// The handle keeps the address of `file`, so that file must outlive the handle until TIFFClose.
TIFF* OpenMemoryTiff(MemoryFile& file) {
    return TIFFClientOpen("memory", "w", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                          MemMap, MemUnmap);
}

// Tags shared by both TIFF encoders; bit depth, photometric interpretation, compression and strip
// size are set by each encoder.
void CommonTags(TIFF* tif, const QImage& img) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(kResolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(kResolution));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
}

// A 3 px grey frame inset 12 px from every edge.
void DrawCommonBorder(QPainter& p, const QRect& r) {
    p.setPen(QPen(QColor(150, 150, 150), 3));
    p.drawRect(r.adjusted(12, 12, -12, -12));
}

}  // namespace

QImage RenderFront(const CheckFace& face) {
    QImage img(kImageWidth, kImageHeight, QImage::Format_RGB32);
    img.fill(QColor(236, 240, 232));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Safety pattern of the check paper.
    p.setPen(QPen(QColor(222, 228, 216), 2));
    // Starting at -kImageHeight lets the 45-degree lines, each spanning kImageHeight horizontally,
    // also cover the lower-left corner, 28 px apart.
    for (int x = -kImageHeight; x < kImageWidth; x += 28) {
        p.drawLine(x, kImageHeight, x + kImageHeight, 0);
    }
    DrawCommonBorder(p, img.rect());
    p.setPen(Qt::black);
    QFont serif("DejaVu Serif");
    serif.setPixelSize(44);
    serif.setBold(true);
    p.setFont(serif);
    p.drawText(QPoint(60, 95), Q(face.drawer));
    QFont sans("DejaVu Sans");
    sans.setPixelSize(28);
    p.setFont(sans);
    p.drawText(QPoint(60, 135), QStringLiteral("1200 Harbor Street, Springfield"));
    sans.setPixelSize(40);
    p.setFont(sans);
    p.drawText(QPoint(1380, 95), Q(face.checkNumber));
    sans.setPixelSize(30);
    p.setFont(sans);
    p.drawText(QPoint(1120, 190), QStringLiteral("Date"));
    p.drawLine(1200, 195, 1620, 195);
    p.drawText(QPoint(1230, 185), Q(face.date));
    // Payee line and the amount box.
    p.drawText(QPoint(60, 300), QStringLiteral("PAY TO THE"));
    p.drawText(QPoint(60, 335), QStringLiteral("ORDER OF"));
    p.drawLine(230, 335, 1250, 335);
    QFont hand("DejaVu Serif");
    hand.setItalic(true);
    hand.setPixelSize(42);
    p.setFont(hand);
    p.drawText(QPoint(260, 325), Q(face.payee));
    p.setFont(sans);
    p.drawText(QPoint(1290, 330), QStringLiteral("$"));
    p.setPen(QPen(Qt::black, 3));
    p.drawRect(1320, 275, 300, 70);
    p.setFont(hand);
    // Right-aligned in a rectangle 10 px narrower than the 300 px box, leaving a margin inside its
    // border.
    p.drawText(QRect(1320, 275, 290, 70), Qt::AlignRight | Qt::AlignVCenter, Q(face.amount));
    p.setPen(QPen(Qt::black, 2));
    QFont words("DejaVu Serif");
    words.setItalic(true);
    words.setPixelSize(34);
    p.setFont(words);
    p.drawText(QPoint(80, 430), Q(face.amountWords));
    p.drawLine(60, 440, 1450, 440);
    p.setFont(sans);
    p.drawText(QPoint(1470, 440), QStringLiteral("DOLLARS"));
    sans.setPixelSize(32);
    sans.setBold(true);
    p.setFont(sans);
    p.drawText(QPoint(60, 520), Q(face.bank));
    sans.setBold(false);
    sans.setPixelSize(28);
    p.setFont(sans);
    p.drawText(QPoint(60, 610), QStringLiteral("MEMO"));
    p.drawLine(160, 612, 700, 612);
    p.drawLine(1000, 612, 1620, 612);
    // Signature scribble.
    QPainterPath sig;
    // Nine cubic segments stepping 55 px from x=1080; the last ends at 1080+8*55+45=1565. The rise
    // and dip vary with i%3 and i%2.
    sig.moveTo(1050, 600);
    for (int i = 0; i < 9; ++i) {
        const double x = 1080 + i * 55.0;
        sig.cubicTo(x, 520 + (i % 3) * 15.0, x + 20, 640, x + 45, 585 - (i % 2) * 20.0);
    }
    p.setPen(QPen(QColor(20, 30, 90), 4));
    p.drawPath(sig);
    // The MICR line in the clear band at the bottom.
    DrawMicr(p, face.micr, 200, 740);
    // The painter must end before the image is converted.
    p.end();
    return ToGray(img);
}

QImage RenderRear(const CheckFace& face) {
    QImage img(kImageWidth, kImageHeight, QImage::Format_RGB32);
    img.fill(QColor(244, 244, 240));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawCommonBorder(p, img.rect());
    QFont small("DejaVu Sans");
    small.setPixelSize(24);
    p.setFont(small);
    p.setPen(QColor(90, 90, 90));
    p.drawText(QPoint(1230, 70), QStringLiteral("ENDORSE HERE"));
    p.setPen(QPen(QColor(120, 120, 120), 2));
    // Three endorsement lines at y=130, 190 and 250.
    for (int y = 130; y <= 250; y += 60) {
        p.drawLine(1230, y, 1640, y);
    }
    small.setPixelSize(20);
    p.setFont(small);
    p.drawText(QRect(1100, 290, 560, 30), Qt::AlignCenter,
               QStringLiteral("DO NOT WRITE, STAMP OR SIGN BELOW THIS LINE"));
    p.drawLine(1100, 325, 1660, 325);
    // Bank's endorsement stamp, printed at an angle by the scanner's endorser.
    p.save();
    // The stamp rectangle is centred on (520, 420) and tilted 8 degrees about it.
    p.translate(520, 420);
    p.rotate(-8);
    p.setPen(QPen(QColor(40, 40, 120), 5));
    p.drawRect(-380, -150, 760, 300);
    QFont stamp("DejaVu Sans");
    stamp.setBold(true);
    stamp.setPixelSize(40);
    p.setFont(stamp);
    p.drawText(QRect(-370, -140, 740, 90), Qt::AlignCenter, Q(face.endorsement));
    stamp.setBold(false);
    stamp.setPixelSize(32);
    p.setFont(stamp);
    p.drawText(QRect(-370, -40, 740, 80), Qt::AlignCenter, Q(face.bank));
    p.drawText(QRect(-370, 40, 740, 80), Qt::AlignCenter,
               QStringLiteral("Check %1").arg(Q(face.checkNumber)));
    p.restore();
    p.end();
    return ToGray(img);
}

// Thresholds the gray image to one bit per pixel and writes the whole image as a single
// G4-compressed strip.
Bytes EncodeG4Tiff(const QImage& gray) {
    MemoryFile file;
    TIFF* tif = OpenMemoryTiff(file);
    if (tif == nullptr) {
        return {};
    }
    CommonTags(tif, gray);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    // MinIsWhite makes a set bit black, so only pixels darker than the threshold become set bits.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(gray.height()));
    const int w = gray.width();
    // One bit per pixel packed into bytes, rounded up: a width of 10 needs 2 bytes, with the last
    // 6 bits as padding.
    std::vector<std::uint8_t> row(static_cast<std::size_t>((w + 7) / 8));
    bool ok = true;
    for (int y = 0; y < gray.height() && ok; ++y) {
        // Each row starts all white because only dark pixels set bits.
        std::fill(row.begin(), row.end(), 0);
        const uchar* src = gray.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Light background drops out, as a scanner's bitonal threshold does.
            if (src[x] < 140) {
                // Most significant bit first: x=10 sets mask 0x80>>2=0x20 in byte 1.
                row[static_cast<std::size_t>(x / 8)] |=
                    static_cast<std::uint8_t>(0x80u >> static_cast<unsigned>(x % 8));
            }
        }
        // The loop stops at the first scanline libtiff rejects.
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // Closing writes out the remaining data and directory, so `file.data` is only complete after
    // this call.
    TIFFClose(tif);
    return ok ? file.data : Bytes{};
}

// Keeps 8 bits per pixel; `quality` only matters when `jpeg` is true.
Bytes EncodeGrayTiff(const QImage& gray, bool jpeg, int quality) {
    MemoryFile file;
    TIFF* tif = OpenMemoryTiff(file);
    if (tif == nullptr) {
        return {};
    }
    CommonTags(tif, gray);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (jpeg) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, quality);
        // Strips of 16 rows, a multiple of 8 as libtiff requires for JPEG strips.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    }
    bool ok = true;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(gray.width()));
    for (int y = 0; y < gray.height() && ok; ++y) {
        // Copies exactly `width` bytes, leaving out any padding at the end of the QImage scanline.
        std::memcpy(row.data(), gray.constScanLine(y), row.size());
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok ? file.data : Bytes{};
}

Bytes EncodeJpeg(const QImage& image, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Qt's JPEG writer; the result is empty if encoding fails.
    if (!image.save(&buffer, "JPG", quality)) {
        return {};
    }
    return Bytes(out.begin(), out.end());
}

Bytes CorruptTiff() {
    // A little-endian TIFF header whose first directory lies far past the end of the data.
    Bytes bytes = {'I', 'I', 42, 0, 0x00, 0xF0, 0xFF, 0x7F};
    // 504 filler bytes follow the 8-byte header, for 512 bytes in all, and are the same on every
    // call.
    for (int i = 0; i < 504; ++i) {
        bytes.push_back(static_cast<std::uint8_t>((i * 37) & 0xFF));
    }
    return bytes;
}

}  // namespace simscanner
