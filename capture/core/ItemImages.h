#pragma once

#include <QImage>

#include <array>
#include <cstddef>
#include <string>

#include "core/CaptureView.h"
#include "core/MessageQueue.h"

class CZelvar;

// The images an item brings: which are requested (the slots), where each is drawn (the tiles),
// the last decoded image of each slot, and the image file set they are saved to.
namespace capture {

inline constexpr int kMaxSlots = 6;
// Tiles keep this width-to-height ratio; kTileHeightPerWidth is its inverse.
inline constexpr double kTileRatio = 1.9;
inline constexpr double kTileHeightPerWidth = 0.5263157894736842;
// What replaces an image whose data could not be read.
inline constexpr int kBlankImageWidth = 500;
inline constexpr int kBlankImageHeight = 1200;

enum class DecodeResult { Decoded, Unreadable, Unrecognised };

// Decodes image bytes with the format detected from the data, reading them in place.
// Unreadable: a format was recognised but its data could not be read. Unrecognised: no format
// knew the data. In both cases `image` is left empty.
DecodeResult DecodeImage(const unsigned char* data, std::size_t size, QImage& image);

// An 8-bit grayscale copy of `image` at width x height, each pixel the mean of the source pixels
// it covers (bitonal scans shrink to readable gray instead of losing their thin strokes).
// Images that are neither one-bit nor 8-bit gray are scaled by the toolkit.
QImage ScaleForTile(const QImage& image, int width, int height);

struct ImageSlot {
    int side = 0;
    int kind = -1;
};

enum class Stream { Upstream, Downstream };

class ItemImages {
public:
    ItemImages();

    void ResetSlots();
    void PrepareFileSet(CZelvar& control);
    void LayOutTiles(CZelvar& control, CaptureView& view, bool readSlots);
    // Every slot's image is fetched, saved, decoded and drawn before anything is shown: the
    // boxes for this item go to `reports`, to be shown once the item's handler is done.
    void Capture(CZelvar& control, CaptureView& view, Stream stream, MessageQueue& reports);
    void AppendMicrCapture(CZelvar& control, int itemNumber);
    void EmptyImages();

    int SlotCount() const { return slotCount_; }
    const ImageSlot& Slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }
    const Rect& Tile(int i) const { return tiles_[static_cast<std::size_t>(i)]; }
    const QImage& Image(int i) const { return images_[static_cast<std::size_t>(i)]; }
    const std::string& Prefix() const { return prefix_; }
    const std::string& Extension() const { return extension_; }

    static std::string FileName(const std::string& prefix, int sequence, int slot,
                                const std::string& extension);

private:
    void FitAndDraw(int i, int width, CaptureView& view);
    void SaveImageFile(CZelvar& control, int slot, const unsigned char* data, std::size_t size);

    std::array<ImageSlot, kMaxSlots> slots_{};
    int slotCount_ = 0;
    std::array<QImage, kMaxSlots> images_;
    std::array<Rect, kMaxSlots> tiles_{};
    std::string prefix_;
    std::string extension_;
};

}  // namespace capture
