// Each image quality test on images made for it: a clean check on the scanner's black backing,
// and the same check skewed, streaked, folded, torn, on top of another, too small or too large,
// speckled, blank, black.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "ImageCodecs.h"
#include "ImageQuality.h"

using namespace sanectl;

namespace {

// Every size in these tests is given in millimetres and turned into pixels at this resolution; for
// example, a 25.4 mm length is 200 px.
constexpr int kDpi = 200;
// Rounds to the nearest pixel, so Px(160) = 1259.84 → 1260, Px(3) = 23.62 → 24 and Px(8) = 62.99 →
// 63.
int Px(double mm) {
    return static_cast<int>(std::lround(mm * kDpi / 25.4));
}

// A page of `wMm` x `hMm` with a check of `cwMm` x `chMm` in its middle on black backing,
// turned by `degrees` about its centre; a few lines of print on it.
GrayImage Check(double degrees = 0, double cwMm = 160, double chMm = 72, double wMm = 166,
                double hMm = 78) {
    // With the defaults, the page is 1307 x 614 px and the check is 1260 x 567 px, which leaves
    // about 3 mm (24 px) of backing on each side.
    GrayImage image;
    image.width = Px(wMm);
    image.height = Px(hMm);
    image.dpi = kDpi;
    // The value 10 is the dark backing; every pixel the check does not cover keeps it.
    image.pixels.assign(static_cast<std::size_t>(image.width * image.height), 10);
    const double cx = image.width / 2.0;
    const double cy = image.height / 2.0;
    const double a = degrees * M_PI / 180;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Back into the check's own coordinates.
            const double dx = x - cx, dy = y - cy;
            // Each page pixel is rotated back by the angle about the page centre and shifted so
            // that the check's top-left corner is u = v = 0; this turns the check about its own
            // centre.
            const double u = std::cos(a) * dx + std::sin(a) * dy + Px(cwMm) / 2.0;
            const double v = -std::sin(a) * dx + std::cos(a) * dy + Px(chMm) / 2.0;
            if (u >= 0 && v >= 0 && u < Px(cwMm) && v < Px(chMm)) {
                // The print is dashed lines: the first 6 rows of every 63-row band, and 15 of
                // every 23 columns, kept 8 mm inside the check's edges; everything else on the
                // check is paper at 235.
                const int row = static_cast<int>(v) % Px(8);
                const bool print = row < 6 && static_cast<int>(u) % 23 < 15 && v > Px(8) &&
                                   v < Px(chMm - 8) && u > Px(8) && u < Px(cwMm - 8);
                image.At(x, y) = print ? 30 : 235;
            }
        }
    }
    return image;
}

// Sets every pixel for which `where` is true. The shapes the defect cases paint are built from
// this.
void Paint(GrayImage& image, const std::function<bool(int x, int y)>& where, std::uint8_t value) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (where(x, y)) {
                image.At(x, y) = value;
            }
        }
    }
}

// Runs the content tests with the default thresholds and throws the measurements away.
IqaFlags Content(const GrayImage& image) {
    SideMeasure measure;
    return CheckContent(image, IqaThresholds{}, measure);
}

// Gives the numbers of the set tests in ascending order. Slot 0 is never looked at, so comparing
// vectors checks exactly which tests fired.
std::vector<int> Flagged(const IqaFlags& flags) {
    std::vector<int> out;
    for (int t = 1; t <= kIqaTests; ++t) {
        if (flags[static_cast<std::size_t>(t)]) {
            out.push_back(t);
        }
    }
    return out;
}

}  // namespace

TEST(ImageQuality, ACleanCheckHasNoDefect) {
    EXPECT_EQ(Flagged(Content(Check())), std::vector<int>{});
    // Turned a little, within the threshold.
    EXPECT_EQ(Flagged(Content(Check(1.0))), std::vector<int>{});
}

// `name` labels the generated test and its failure message; `test` is the only flag the made image
// may raise.
struct MadeCase {
    const char* name;
    std::function<GrayImage()> make;
    int test;
};

class MadeImages : public ::testing::TestWithParam<MadeCase> {};

// The test expects exactly one flag, so a defect image that also trips any other test fails here.
TEST_P(MadeImages, EachDefectIsFoundByItsTestAlone) {
    const auto flagged = Flagged(Content(GetParam().make()));
    EXPECT_EQ(flagged, std::vector<int>{GetParam().test}) << GetParam().name;
}

// Each case is named after its `name`, so names must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Defects, MadeImages,
    ::testing::Values(
        MadeCase{"Skewed", [] { return Check(5.0, 150, 60, 162, 80); }, kSkew},
        MadeCase{"Streaked",
                 [] {
                     GrayImage g = Check();
                     Paint(
                         g,
                         [](int x, int y) {
                             // A 3-row band at y = 315 runs from x = 24 to 1282, the whole width
                             // of the check. Its grey of 90 lies between print and paper.
                             return y >= Px(40) && y < Px(40) + 3 && x >= Px(3) && x < Px(163);
                         },
                         90);
                     return g;
                 },
                 kStreaks},
        MadeCase{"FoldedCorner",
                 [] {
                     GrayImage g = Check();
                     // The top right corner folded back along a 45 degree line, 15 mm legs.
                     const int right = Px(3) + Px(160) - 1, top = Px(3);
                     Paint(
                         g,
                         [&](int x, int y) {
                             return (right - x) + (y - top) < Px(15) && x <= right && y >= top;
                         },
                         10);
                     return g;
                 },
                 kFoldedCorners},
        MadeCase{"TornEdge",
                 [] {
                     GrayImage g = Check();
                     // A notch 8 mm deep and 6 mm wide in the bottom edge.
                     const int bottom = Px(3) + Px(72) - 1;
                     Paint(
                         g,
                         [&](int x, int y) {
                             return x >= Px(80) && x < Px(86) && y > bottom - Px(8) && y <= bottom;
                         },
                         10);
                     return g;
                 },
                 kFoldedEdges},
        MadeCase{"Piggyback",
                 [] {
                     GrayImage g = Check();
                     // Two documents fed as one: the one on the left is 8 mm shorter.
                     Paint(
                         g, [](int x, int y) { return x < Px(83) && y >= Px(67); }, 10);
                     return g;
                 },
                 kPiggyback},
        MadeCase{"BadlyFramed", [] { return Check(0, 140, 60, 170, 80); }, kFraming},
        MadeCase{"Undersize", [] { return Check(0, 80, 40, 86, 46); }, kUndersize},
        MadeCase{"Oversize", [] { return Check(0, 270, 72, 276, 78); }, kOversize},
        MadeCase{"Speckled",
                 [] {
                     GrayImage g = Check();
                     // A fixed seed makes the speckles the same on every run. Only paper pixels
                     // (above 200) on a 3-pixel grid inside the printed area are turned black.
                     std::mt19937 random(3);
                     for (int i = 0; i < 30000; ++i) {
                         const int x =
                             Px(10) + static_cast<int>(random() % static_cast<unsigned>(Px(140)));
                         const int y =
                             Px(10) + static_cast<int>(random() % static_cast<unsigned>(Px(55)));
                         if (x % 3 == 0 && y % 3 == 0 && g.At(x, y) > 200) {
                             g.At(x, y) = 0;
                         }
                     }
                     return g;
                 },
                 kSpotNoise},
        MadeCase{"Blank",
                 [] {
                     GrayImage g = Check();
                     // The backing is painted too, so the whole image is near white and no check
                     // edge shows.
                     Paint(
                         g, [](int, int) { return true; }, 250);
                     return g;
                 },
                 kTooLight},
        MadeCase{"Black",
                 [] {
                     GrayImage g = Check();
                     Paint(
                         g,
                         [](int x, int y) {
                             // Only the check's own rectangle is made 70. The backing stays at 10,
                             // so the outline is still found and only darkness is flagged.
                             return x >= Px(3) && x < Px(163) && y >= Px(3) && y < Px(75);
                         },
                         70);
                     return g;
                 },
                 kTooDark}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ImageQuality, CompressedSizesAreBoundedPerKind) {
    IqaThresholds t;
    const GrayImage clean = Check();
    // Kind 0 is the bitonal G4 TIFF (threshold 128) and kind 1 is the grey JPEG (quality 75). The
    // clean check's sizes must fall inside the default bounds.
    const auto bitonal = EncodeG4Tiff(clean, 128).size();
    const auto gray = EncodeGrayJpeg(clean, 75).size();
    EXPECT_EQ(Flagged(CheckCompressedSize(bitonal, 0, t)), std::vector<int>{});
    EXPECT_EQ(Flagged(CheckCompressedSize(gray, 1, t)), std::vector<int>{});
    // A blank page compresses to almost nothing, noise to a lot.
    GrayImage blank = clean;
    Paint(
        blank, [](int, int) { return true; }, 250);
    EXPECT_EQ(Flagged(CheckCompressedSize(EncodeG4Tiff(blank, 128).size(), 0, t)),
              std::vector<int>{kBelowMinSize});
    GrayImage noise = clean;
    std::mt19937 random(5);
    for (auto& p : noise.pixels) {
        p = static_cast<std::uint8_t>(random() % 256);
    }
    // The maximum is set to twice the clean JPEG's size, so the noise result does not depend on
    // the default maximum.
    t.maxGrayBytes = static_cast<int>(gray * 2);
    EXPECT_EQ(Flagged(CheckCompressedSize(EncodeGrayJpeg(noise, 75).size(), 1, t)),
              std::vector<int>{kAboveMaxSize});
}

TEST(ImageQuality, FrontAndRearOfOtherSizesMismatch) {
    IqaThresholds t;
    SideMeasure front, rear, same;
    CheckContent(Check(), t, front);
    CheckContent(Check(), t, same);
    // The rear is 140 mm wide against the front's 160 mm, so it must mismatch, while an identical
    // check must not.
    CheckContent(Check(0, 140, 72, 146, 78), t, rear);
    EXPECT_FALSE(DimensionsMismatch(front, same, t));
    EXPECT_TRUE(DimensionsMismatch(front, rear, t));
}

TEST(ImageQuality, ThresholdsAreReadFromTheOptions) {
    IqaThresholds t;
    // The lookup gets one key at a time. Text that is not a number and negative values are
    // expected to leave 100 and 60 in place.
    t.Read([](const std::string& key) -> std::string {
        if (key == "SkewDegrees")
            return "0.5";
        if (key == "MinWidthMm")
            return "not a number";
        if (key == "MaxDarkPercent")
            return "-3";
        return "";
    });
    EXPECT_DOUBLE_EQ(t.skewDegrees, 0.5);
    EXPECT_DOUBLE_EQ(t.minWidthMm, 100);
    EXPECT_DOUBLE_EQ(t.maxDarkPercent, 60);
    // A tighter threshold turns a small turn into a defect.
    SideMeasure m;
    // The same 1° turn that passes with the default thresholds is flagged once the skew limit is
    // 0.5°.
    EXPECT_TRUE(CheckContent(Check(1.0), t, m)[kSkew]);
}

TEST(ImageQuality, NoImageAndDegenerateImagesAreSafe) {
    SideMeasure m;
    EXPECT_EQ(Flagged(CheckContent(GrayImage{}, IqaThresholds{}, m)), std::vector<int>{});
    GrayImage line;
    line.width = 1;
    line.height = 1;
    line.dpi = 0;
    line.pixels = {0};
    // This 1 x 1 image with dpi 0 must simply not crash; its flags are not checked.
    CheckContent(line, IqaThresholds{}, m);
    // An image with no pixels encodes to no bytes.
    EXPECT_TRUE(EncodeG4Tiff(GrayImage{}, 128).empty());
    EXPECT_TRUE(EncodeGrayJpeg(GrayImage{}, 75).empty());
}
