/*
 * Turns option texts and the window's geometry into image slots and their tiles; then, for each
 * item, fetches every slot's bytes from the control, saves them to a numbered file, decodes them
 * and has the view repaint the tile. Capture only walks the slots that LayOutTiles last read. It
 * uses the prefix and extension that PrepareFileSet set, and an empty prefix turns saving off.
 * Problems met while capturing are queued as boxes, and file errors go to the control's error log.
 * ScaleForTile averages one-bit and gray images down to tile size.
 */
#include "core/ItemImages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "control/CZelvar.h"
#include "core/OptionText.h"
#include "platform/SharedFolder.h"

namespace capture {

namespace {

// Caption of the boxes that Capture queues.
constexpr const char* kProgramName = "ZelvarFlex";
// Indexed by a slot's side (0 or 1), it builds keys such as "NeedFrontImage1".
const char* const kSideWord[2] = {"Front", "Rear"};

// The Card Scanner source limits the layout to two slots.
bool FeedsFromCardScanner(CZelvar& control) {
    return EqualsNoCase(control.GetDriverOption("ZelvarFlex", "FeedSource"), "Card Scanner");
}

}  // namespace

// The image is reset first, so every failing path leaves it empty. Sizes above INT_MAX are refused
// before the Qt size cast.
DecodeResult DecodeImage(const unsigned char* data, std::size_t size, QImage& image) {
    image = QImage();
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) {
        return DecodeResult::Unrecognised;
    }
    // The control keeps the bytes; they are read where they lie.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // No reader knows the data: Unrecognised, as opposed to data of a known format that fails to
    // read.
    if (!reader.canRead()) {
        return DecodeResult::Unrecognised;
    }
    if (!reader.read(&image) || image.isNull()) {
        image = QImage();
        return DecodeResult::Unreadable;
    }
    return DecodeResult::Decoded;
}

QImage ScaleForTile(const QImage& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) {
        return QImage();
    }
    const int sw = image.width();
    const int sh = image.height();
    const bool mono = image.format() == QImage::Format_Mono;
    const bool gray = image.format() == QImage::Format_Grayscale8;
    // Enlarging, or any format other than one-bit or 8-bit gray, goes to the toolkit's smooth
    // scaling.
    if ((!mono && !gray) || width > sw || height > sh) {
        return image.convertToFormat(QImage::Format_Grayscale8)
            .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Gray levels of pixel values 0 and 1, taken from the colour table when it has them; otherwise
    // black and white.
    int level[2] = {0, 255};
    if (mono) {
        const auto table = image.colorTable();
        for (int i = 0; i < 2 && i < table.size(); ++i) {
            level[i] = qGray(table[i]);
        }
    }
    // Every source pixel is not needed for a mean over a large box: a shrink by 4 or more
    // samples every second row and column, which keeps thin strokes and halves the work twice.
    const int step = std::min(sw / width, sh / height) >= 4 ? 2 : 1;
    // Which target column each sampled source column falls into.
    std::vector<int> column(static_cast<std::size_t>(sw));
    std::vector<int> perColumn(static_cast<std::size_t>(width), 0);
    for (int x = 0; x < sw; x += step) {
        // Because x < sw, t lies in 0..width-1; with sw 2400 and width 240, x 0..9 map to 0 and x
        // 2398 maps to 239. The long long product keeps large sizes from overflowing.
        const int t = static_cast<int>(static_cast<long long>(x) * width / sw);
        column[static_cast<std::size_t>(x)] = t;
        ++perColumn[static_cast<std::size_t>(t)];
    }
    QImage out(width, height, QImage::Format_Grayscale8);
    std::vector<int> sum(static_cast<std::size_t>(width));
    int y = 0;
    for (int ty = 0; ty < height; ++ty) {
        // y carries over between target rows, so each source row is summed once. With sh 1000,
        // height 100 and step 2, row 0 sums y = 0,2,4,6,8 (5 rows) and stops at 10.
        const int yEnd = static_cast<int>(static_cast<long long>(ty + 1) * sh / height);
        std::fill(sum.begin(), sum.end(), 0);
        int rows = 0;
        for (; y < yEnd; y += step, ++rows) {
            const uchar* line = image.constScanLine(y);
            if (mono) {
                for (int x = 0; x < sw; x += step) {
                    // One-bit rows hold eight pixels a byte, most significant bit first; the bit
                    // indexes level.
                    const int bit = (line[x >> 3] >> (7 - (x & 7))) & 1;
                    sum[static_cast<std::size_t>(column[static_cast<std::size_t>(x)])] +=
                        level[bit];
                }
            } else {
                for (int x = 0; x < sw; x += step) {
                    sum[static_cast<std::size_t>(column[static_cast<std::size_t>(x)])] += line[x];
                }
            }
        }
        uchar* dst = out.scanLine(ty);
        for (int tx = 0; tx < width; ++tx) {
            // A target pixel with no samples comes out white.
            const int n = perColumn[static_cast<std::size_t>(tx)] * rows;
            dst[tx] = static_cast<uchar>(n > 0 ? sum[static_cast<std::size_t>(tx)] / n : 255);
        }
    }
    return out;
}

ItemImages::ItemImages() {
    ResetSlots();
}

// kind -1 marks a slot as not requested.
void ItemImages::ResetSlots() {
    for (auto& slot : slots_) {
        slot = ImageSlot{0, -1};
    }
}

void ItemImages::EmptyImages() {
    for (auto& image : images_) {
        image = QImage();
    }
}

// Example: prefix "/cap/run", sequence 42, slot 1 and "TIF" give "/cap/run_00042_01.TIF".
std::string ItemImages::FileName(const std::string& prefix, int sequence, int slot,
                                 const std::string& extension) {
    char number[48];
    std::snprintf(number, sizeof number, "_%05d_%02d.", sequence, slot);
    return prefix + number + extension;
}

void ItemImages::PrepareFileSet(CZelvar& control) {
    // Cleared first, so a SaveImages option turned off stops saving at the next preparation.
    prefix_.clear();
    extension_.clear();
    if (!IsSet(control.GetGenericOption("ZelvarFlex", "SaveImages"))) {
        return;
    }
    const std::string folder = control.GetGenericOption("ZelvarFlex", "CaptureFolder");
    const std::string root = control.GetGenericOption("ZelvarFlex", "RootFilename");
    struct stat info {};
    // stat only tests whether the folder exists.
    if (!folder.empty() && ::stat(folder.c_str(), &info) != 0) {
        // One level only; when it fails, saving fails file by file and says so in the log.
        ::mkdir(folder.c_str(), 0777);
    }
    // With no folder or no root name the prefix stays empty, and SaveImageFile then writes
    // nothing.
    if (!folder.empty() && !root.empty()) {
        prefix_ = folder + "/" + root;
    }
    extension_ = control.GetGenericOption("ZelvarFlex", "Extension");
    if (extension_.empty()) {
        extension_ = "TIF";
    }
}

// With readSlots, the slots are re-read in order front 1 to 3, then rear 1 to 3; six keys at most
// fit kMaxSlots. Without it, the current slots are laid out again. The Card Scanner cap applies
// either way.
void ItemImages::LayOutTiles(CZelvar& control, CaptureView& view, bool readSlots) {
    if (readSlots) {
        slotCount_ = 0;
        if (IsSet(control.GetGenericOption("OptionalDevices", "NeedImaging"))) {
            for (int side = 0; side < 2; ++side) {
                for (int number = 1; number <= 3; ++number) {
                    const std::string key =
                        std::string("Need") + kSideWord[side] + "Image" + std::to_string(number);
                    if (IsSet(control.GetGenericOption("OptionalDevices", key))) {
                        slots_[static_cast<std::size_t>(slotCount_)] = ImageSlot{side, number - 1};
                        ++slotCount_;
                    }
                }
            }
        }
    }
    if (FeedsFromCardScanner(control) && slotCount_ > 2) {
        slotCount_ = 2;
    }
    const int n = slotCount_;
    if (n == 0) {
        return;
    }
    // One image fills one tile, two are stacked in one column, and 3 to 6 use two columns; for
    // example, 5 needs (5+1)/2 = 3 rows.
    const int columns = n == 1 ? 1 : (n == 2 ? 1 : 2);
    const int rows = n == 1 ? 1 : (n == 2 ? 2 : (n + 1) / 2);

    // The start button's top is used as the margin, and tiles begin below the stop button.
    const int m = view.StartButtonTop();
    const int b = view.StopButtonBottom();
    const Rect client = view.ClientRect();
    const int left = client.x + m;
    const int right = client.x + client.width - m;
    const int top = client.y + b + m;
    const int bottom = client.y + client.height - m;
    const int gap = m / 2;

    // Example: client 800x600 at 0,0 with m 10 and b 50 gives left 10, right 790, top 70, bottom
    // 590 and gap 5. Four slots give w = 780/2-5 = 385 and h = 520/2-5 = 255; f = 484.5, so w
    // stays and h becomes int(385*0.526...) = 202.
    int w = (right - left) / columns - (columns - 1) * gap;
    int h = (bottom - top) / rows - (rows - 1) * gap;
    const double f = h * kTileRatio;
    if (w > f) {
        w = static_cast<int>(f);
    }
    if (w < f) {
        h = static_cast<int>(w * kTileHeightPerWidth);
    }
    for (int i = 0; i < n; ++i) {
        const int r = i / columns;
        const int c = i % columns;
        tiles_[static_cast<std::size_t>(i)] =
            Rect{left + c * (w + gap), top + r * (h + gap) + 10, w, h};
    }
    // Drawn only once every tile rectangle is set.
    for (int i = 0; i < n; ++i) {
        FitAndDraw(i, w, view);
    }
}

void ItemImages::FitAndDraw(int i, int width, CaptureView& view) {
    const QImage& image = images_[static_cast<std::size_t>(i)];
    Rect& tile = tiles_[static_cast<std::size_t>(i)];
    if (image.width() > width) {
        const float s = static_cast<float>(width) / static_cast<float>(image.width());
        tile.width = static_cast<int>(static_cast<float>(image.width()) * s);
        tile.height = static_cast<int>(static_cast<float>(image.height()) * s);
    }
    view.ImageChanged(i);
}

void ItemImages::SaveImageFile(CZelvar& control, int slot, const unsigned char* data,
                               std::size_t size) {
    if (prefix_.empty()) {
        return;
    }
    // The file is named by the control's sequence number and the slot index, not by the side and
    // kind.
    const std::string name = FileName(prefix_, control.GetSequenceNumber(), slot, extension_);
    // The folder and the name come from the shared option files: in a shared folder a name
    // planted by another member (a link to a file of the user's) is refused, never written
    // through.
    const int fd = platform::OpenForSaving(name);
    if (fd < 0) {
        control.WriteErrorLog("Couldn't open file for writing: " + name);
        return;
    }
    // A failed write leaves a short file, as before: the capture goes on.
    platform::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data), size));
    ::close(fd);
}

// A slot whose address or size is missing is reported and skipped, and the others still go on. An
// unrecognised image is left empty without a report.
void ItemImages::Capture(CZelvar& control, CaptureView& view, Stream stream,
                         MessageQueue& reports) {
    for (int i = 0; i < slotCount_; ++i) {
        const ImageSlot& slot = slots_[static_cast<std::size_t>(i)];
        // The address is an integer that the code reads as a pointer to the image bytes.
        const zelvar::ImageAddress address = control.GetImageAddress(slot.side, slot.kind);
        const int size = control.GetImageSize(slot.side, slot.kind);
        // A negative size is as unusable as none.
        if (address == 0 || size <= 0) {
            reports.Add({stream == Stream::Upstream
                             ? "Error getting upstream image address or size."
                             : "Error getting downstream image address or size.",
                         kProgramName, BoxButtons::Ok, BoxIcon::Exclamation});
            continue;
        }
        const auto* data = reinterpret_cast<const unsigned char*>(address);
        const auto bytes = static_cast<std::size_t>(size);
        // Saved before decoding, so the file is written even when decoding fails.
        SaveImageFile(control, i, data, bytes);
        QImage& image = images_[static_cast<std::size_t>(i)];
        if (DecodeImage(data, bytes, image) == DecodeResult::Unreadable) {
            // Placeholder for unreadable data: a one-bit image filled with index 1, which the
            // table makes white.
            image = QImage(kBlankImageWidth, kBlankImageHeight, QImage::Format_Mono);
            image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
            image.fill(1);
            reports.Add(
                {"Invalid Image from Scanner", kProgramName, BoxButtons::Ok, BoxIcon::Exclamation});
        }
        FitAndDraw(i, tiles_[static_cast<std::size_t>(i)].width, view);
    }
}

void ItemImages::AppendMicrCapture(CZelvar& control, int itemNumber) {
    // The name is read again for each item.
    const std::string name = control.GetDriverOption("ZelvarFlex", "CaptureMICRFilename");
    if (name.empty()) {
        control.WriteErrorLog("Capture MICR enabled but no file defined.");
        return;
    }
    // Any member may set the name in the shared option file: a link, a FIFO or a second name
    // of another file at that name is refused rather than appended through.
    const int fd = platform::OpenForAppend(name);
    if (fd < 0) {
        control.WriteErrorLog("Could not open file to write MICR: " + name);
        return;
    }
    // Example: item 7 gives "[7] " followed by the control's MICR line, then CR LF.
    const std::string line =
        "[" + std::to_string(itemNumber) + "] " + control.GetMicrLine(1) + "\r\n";
    platform::WriteAll(fd, line);
    ::close(fd);
}

}  // namespace capture
