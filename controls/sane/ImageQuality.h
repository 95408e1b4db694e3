#pragma once

#include <array>
#include <functional>
#include <string>

#include "PageImage.h"

namespace sanectl {

// The image quality tests, numbered as the control interface names them (1 to 14).
enum IqaTest : int {
    kUndersize = 1,
    kFoldedCorners = 2,
    kFoldedEdges = 3,
    kFraming = 4,
    kSkew = 5,
    kOversize = 6,
    kPiggyback = 7,
    kTooLight = 8,
    kTooDark = 9,
    kStreaks = 10,
    kBelowMinSize = 11,
    kAboveMaxSize = 12,
    kSpotNoise = 13,
    kDimensionMismatch = 14,
};
inline constexpr int kIqaTests = 14;

const char* IqaTestName(int test);  // "" outside 1..14

// Thresholds, each an option of the control's driver options, section "IQA" (key in brackets).
// Lengths in millimetres; a document is told from the scanner's backing by its brightness.
struct IqaThresholds {
    double minWidthMm = 100;       // [MinWidthMm]
    double minHeightMm = 50;       // [MinHeightMm]
    double maxWidthMm = 250;       // [MaxWidthMm]
    double maxHeightMm = 130;      // [MaxHeightMm]
    double cornerMm = 6;           // [CornerMm] a folded or torn corner's leg
    double edgeMm = 3;             // [EdgeMm] a tear's depth into an edge
    double framingMm = 6;          // [FramingMm] backing beside the document on any side
    double skewDegrees = 2.5;      // [SkewDegrees]
    double piggybackMm = 4;        // [PiggybackMm] step in the document's height
    int backingLevel = 60;         // [BackingLevel] darker than this at the border: backing
    int darkLevel = 128;           // [DarkLevel] darker than this: a dark pixel
    double minDarkPercent = 0.5;   // [MinDarkPercent] fewer dark pixels: too light
    double maxDarkPercent = 60;    // [MaxDarkPercent] more dark pixels: too dark
    double streakPercent = 90;     // [StreakPercent] a row this dark across the document...
    double streakMaxMm = 1.5;      // [StreakMaxMm] ...and at most this thick is a streak
    double spotsPerCm2 = 3;        // [SpotsPerCm2] isolated dark specks
    int minBitonalBytes = 500;     // [MinBitonalBytes]
    int maxBitonalBytes = 150000;  // [MaxBitonalBytes]
    int minGrayBytes = 2000;       // [MinGrayBytes]
    int maxGrayBytes = 1500000;    // [MaxGrayBytes]
    double mismatchMm = 5;         // [MismatchMm] front and rear differ by more

    // Reads every threshold present through `get`(key); absent or unreadable ones keep their
    // default.
    void Read(const std::function<std::string(const std::string& key)>& get);
};

// What was measured on one side, kept for the front-rear comparison and the log.
struct SideMeasure {
    bool document = false;  // a document was told from the backing
    double widthMm = 0, heightMm = 0;
};

using IqaFlags = std::array<bool, kIqaTests + 1>;  // [test], index 0 unused

// The tests of one side's content (all but 11, 12 and 14), on its gray image.
IqaFlags CheckContent(const GrayImage& image, const IqaThresholds& t, SideMeasure& measure);
// Tests 11 and 12 on an encoded image of the kind (0 bitonal, 1 grayscale).
IqaFlags CheckCompressedSize(std::size_t bytes, int kind, const IqaThresholds& t);
// Test 14.
bool DimensionsMismatch(const SideMeasure& front, const SideMeasure& rear, const IqaThresholds& t);

}  // namespace sanectl
