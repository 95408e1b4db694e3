/*
 * Runs the image quality tests on one side's gray image and turns text settings into their limits.
 * CheckContent first looks at the image border to decide whether scanner backing surrounds the
 * document. If it does, it traces each edge's depth in from the border and derives the document's
 * box, from which the framing, skew, piggyback, corner and edge tests follow. The brightness,
 * streak and speck tests then run inside that box. CheckContent fills a SideMeasure that
 * DimensionsMismatch later compares between front and rear, while CheckCompressedSize judges only
 * an encoded image's byte count.
 */
#include "ImageQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace sanectl {

const char* IqaTestName(int test) {
    // Entry 0 is empty so that a test number indexes the table directly.
    static const char* const kNames[kIqaTests + 1] = {"",
                                                      "Undersize Image",
                                                      "Folded or Torn Document Corners",
                                                      "Folded or Torn Document Edges",
                                                      "Document Framing Error",
                                                      "Excessive Document Skew",
                                                      "Oversize Image",
                                                      "Piggyback Document",
                                                      "Image Too Light",
                                                      "Image Too Dark",
                                                      "Horizontal Streaks Present",
                                                      "Below Minimum Compressed Image Size",
                                                      "Above Maximum Compressed Image Size",
                                                      "Excessive Spot Noise",
                                                      "Front-Rear Image Dimension Mismatch"};
    return test >= 1 && test <= kIqaTests ? kNames[test] : "";
}

// Each key is looked up once; an empty answer leaves the field as it was.
void IqaThresholds::Read(const std::function<std::string(const std::string& key)>& get) {
    auto number = [&](const char* key, double& value) {
        const std::string text = get(key);
        if (text.empty()) {
            return;
        }
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // A value is taken when strtod consumed at least one character, so trailing text is
        // ignored ("3mm" reads as 3). Negative, infinite and NaN values are rejected and keep the
        // previous value.
        if (end != text.c_str() && std::isfinite(v) && v >= 0) {
            value = v;
        }
    };
    auto integer = [&](const char* key, int& value) {
        // The current value goes in as the default, so an unreadable key keeps it. The result is
        // capped at 2e9 so the cast fits an int, and a fraction is cut off ("12.7" gives 12).
        double v = value;
        number(key, v);
        value = static_cast<int>(std::min(v, 2e9));
    };
    number("MinWidthMm", minWidthMm);
    number("MinHeightMm", minHeightMm);
    number("MaxWidthMm", maxWidthMm);
    number("MaxHeightMm", maxHeightMm);
    number("CornerMm", cornerMm);
    number("EdgeMm", edgeMm);
    number("FramingMm", framingMm);
    number("SkewDegrees", skewDegrees);
    number("PiggybackMm", piggybackMm);
    integer("BackingLevel", backingLevel);
    integer("DarkLevel", darkLevel);
    number("MinDarkPercent", minDarkPercent);
    number("MaxDarkPercent", maxDarkPercent);
    number("StreakPercent", streakPercent);
    number("StreakMaxMm", streakMaxMm);
    number("SpotsPerCm2", spotsPerCm2);
    integer("MinBitonalBytes", minBitonalBytes);
    integer("MaxBitonalBytes", maxBitonalBytes);
    integer("MinGrayBytes", minGrayBytes);
    integer("MaxGrayBytes", maxGrayBytes);
    number("MismatchMm", mismatchMm);
}

namespace {

// Least-squares line through (x, y) points; false with fewer than two.
bool FitLine(const std::vector<std::pair<double, double>>& points, double& slope, double& offset) {
    // n is taken before the size check, but it is only used once at least two points are known to
    // exist.
    const double n = static_cast<double>(points.size());
    if (points.size() < 2) {
        return false;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    // d is zero when every point has the same x, so no slope exists.
    if (d == 0) {
        return false;
    }
    // Worked case: the points (0,0), (1,1) and (2,2) give n=3, sx=3, sy=3, sxx=5 and sxy=5. Then
    // d=15-9=6, slope=(15-9)/6=1 and offset=(3-3)/3=0.
    slope = (n * sxy - sx * sy) / d;
    offset = (sy - slope * sx) / n;
    return true;
}

// `values` is a by-value copy, so nth_element reorders only the copy. The rank is floor(p*(n-1))
// with no interpolation: 11 values at p=0.9 give k=9, the tenth smallest.
double Percentile(std::vector<int> values, double p) {
    if (values.empty()) {
        return 0;
    }
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// One edge of the document: for each position along it, how far in from the image's border the
// document starts (-1 where the line holds no document).
struct Edge {
    std::vector<int> depth;
};

}  // namespace

// `measure` is reset before anything else, so an empty image returns all-false flags with
// document=false.
IqaFlags CheckContent(const GrayImage& image, const IqaThresholds& t, SideMeasure& measure) {
    IqaFlags flags{};
    measure = SideMeasure{};
    if (image.Empty()) {
        return flags;
    }
    const int w = image.width;
    const int h = image.height;
    // A dpi below 1 is treated as 1 to avoid dividing by zero; at 300 dpi one pixel is about
    // 0.0847 mm.
    const double mmPerPx = 25.4 / std::max(image.dpi, 1);
    const double pxPerMm = 1.0 / mmPerPx;
    auto backing = [&](int x, int y) { return image.At(x, y) < t.backingLevel; };

    // Does the scanner show its backing around the document? Then the document is what is
    // lighter than the backing; otherwise the image is cropped to the document.
    long long perimeterDark = 0, perimeter = 0;
    for (int x = 0; x < w; ++x) {
        // Corner pixels are sampled twice, once by a row and once by a column, so perimeter counts
        // 2*(w+h) samples.
        perimeterDark += backing(x, 0) + backing(x, h - 1);
        perimeter += 2;
    }
    for (int y = 0; y < h; ++y) {
        perimeterDark += backing(0, y) + backing(w - 1, y);
        perimeter += 2;
    }
    // Backing is assumed when at least 60 % of the border samples are darker than backingLevel.
    const bool showsBacking = perimeterDark * 10 >= perimeter * 6;

    int left = 0, right = w - 1, top = 0, bottom = h - 1;
    Edge topEdge, bottomEdge, leftEdge, rightEdge;
    bool geometry = false;
    if (showsBacking) {
        topEdge.depth.assign(static_cast<std::size_t>(w), -1);
        bottomEdge.depth.assign(static_cast<std::size_t>(w), -1);
        leftEdge.depth.assign(static_cast<std::size_t>(h), -1);
        rightEdge.depth.assign(static_cast<std::size_t>(h), -1);
        // The bottom scan in each column stops at the top hit, so the two depths never cross. A
        // column that is all backing keeps -1 in both edges.
        for (int x = 0; x < w; ++x) {
            int y = 0;
            while (y < h && backing(x, y)) {
                ++y;
            }
            if (y < h) {
                topEdge.depth[static_cast<std::size_t>(x)] = y;
                int z = h - 1;
                while (z > y && backing(x, z)) {
                    --z;
                }
                bottomEdge.depth[static_cast<std::size_t>(x)] = h - 1 - z;
            }
        }
        for (int y = 0; y < h; ++y) {
            int x = 0;
            while (x < w && backing(x, y)) {
                ++x;
            }
            if (x < w) {
                leftEdge.depth[static_cast<std::size_t>(y)] = x;
                int z = w - 1;
                while (z > x && backing(z, y)) {
                    --z;
                }
                rightEdge.depth[static_cast<std::size_t>(y)] = w - 1 - z;
            }
        }
        // The document: the lines that hold enough of it (specks of light on the backing do
        // not make a document).
        const int minRun = static_cast<int>(10 * pxPerMm);
        // Gives the first and last line whose document run between the two edges reaches minRun,
        // or -1 for both when none does. Lines in between that fall short do not narrow the span.
        auto span = [&](const Edge& a, const Edge& b, int length, int across, int& first,
                        int& last) {
            first = -1;
            last = -1;
            for (int i = 0; i < length; ++i) {
                const int d1 = a.depth[static_cast<std::size_t>(i)];
                const int d2 = b.depth[static_cast<std::size_t>(i)];
                if (d1 >= 0 && across - d1 - d2 >= minRun) {
                    if (first < 0) {
                        first = i;
                    }
                    last = i;
                }
            }
        };
        span(topEdge, bottomEdge, w, h, left, right);
        span(leftEdge, rightEdge, h, w, top, bottom);
        // Both spans must cover more than one line. Otherwise the box falls back to the whole
        // image, and document stays false.
        geometry = left >= 0 && top >= 0 && right > left && bottom > top;
        if (!geometry) {
            left = 0;
            right = w - 1;
            top = 0;
            bottom = h - 1;
        }
    }
    // A cropped image counts as all document.
    measure.document = !showsBacking || geometry;
    // Both bounds are inclusive, hence the +1.
    measure.widthMm = (right - left + 1) * mmPerPx;
    measure.heightMm = (bottom - top + 1) * mmPerPx;

    if (measure.document) {
        flags[kUndersize] = measure.widthMm < t.minWidthMm || measure.heightMm < t.minHeightMm;
        flags[kOversize] = measure.widthMm > t.maxWidthMm || measure.heightMm > t.maxHeightMm;
    }

    if (geometry) {
        // Framing: more backing than a scanner leaves beside a document it framed well.
        const double margin = std::max({left, top, w - 1 - right, h - 1 - bottom}) * mmPerPx;
        flags[kFraming] = margin > t.framingMm;

        // Skew, from the top and bottom edges over the middle 80 % of the document's width.
        const int from = left + (right - left) / 10;
        const int to = right - (right - left) / 10;
        std::vector<std::pair<double, double>> topPoints, bottomPoints;
        for (int x = from; x <= to; ++x) {
            const int dt = topEdge.depth[static_cast<std::size_t>(x)];
            const int db = bottomEdge.depth[static_cast<std::size_t>(x)];
            if (dt >= 0) {
                // A bottom depth is set wherever a top depth is, so both fits use the same
                // columns.
                topPoints.emplace_back(x, dt);
                bottomPoints.emplace_back(x, db);
            }
        }
        double slopeTop = 0, offsetTop = 0, slopeBottom = 0, offsetBottom = 0;
        const bool fitTop = FitLine(topPoints, slopeTop, offsetTop);
        const bool fitBottom = FitLine(bottomPoints, slopeBottom, offsetBottom);
        if (fitTop && fitBottom) {
            // A turned document slants both edges alike (the bottom's depth runs the other way);
            // a step in one edge alone (two documents) is no turn.
            const double topSlope = slopeTop;
            // Negated because the bottom depth is measured upward: when a document turns, its top
            // depth grows along x while its bottom depth shrinks.
            const double bottomSlope = -slopeBottom;
            // The smaller slope is used, so one edge's step cannot make a turn. For example, 0.05
            // and 0.04 give 0.04, which is atan 2.29 degrees and stays below the default of 2.5.
            const double slope = topSlope * bottomSlope > 0
                                     ? std::min(std::fabs(topSlope), std::fabs(bottomSlope))
                                     : 0;
            flags[kSkew] = std::atan(slope) * 180.0 / M_PI > t.skewDegrees;
        }

        // Piggyback: a second document shows as a step in the document's height.
        std::vector<int> heights;
        for (int x = from; x <= to; ++x) {
            const int dt = topEdge.depth[static_cast<std::size_t>(x)];
            if (dt >= 0) {
                // The document's run in this column, z-y+1 in the scan's terms.
                heights.push_back(h - dt - bottomEdge.depth[static_cast<std::size_t>(x)]);
            }
        }
        // The 10th and 90th percentiles ignore up to a tenth of odd columns at each end.
        const double spread = (Percentile(heights, 0.9) - Percentile(heights, 0.1)) * mmPerPx;
        flags[kPiggyback] = spread > t.piggybackMm;

        // Corners: how far backing reaches in along each corner's diagonal. Not told on a
        // skewed document or two fed as one, whose corners stand off the frame anyway.
        if (!flags[kSkew] && !flags[kPiggyback]) {
            // Each row holds a start x, a start y and the x and y steps that walk inward along
            // that corner's diagonal.
            const int corners[4][4] = {{left, top, 1, 1},
                                       {right, top, -1, 1},
                                       {left, bottom, 1, -1},
                                       {right, bottom, -1, -1}};
            for (const auto& c : corners) {
                int k = 0;
                while (k < std::min(right - left, bottom - top) &&
                       backing(c[0] + k * c[2], c[1] + k * c[3])) {
                    ++k;
                }
                // Along the diagonal, a corner folded along a 45 degree line at leg L is L / 2
                // away.
                if (2.0 * k * mmPerPx > t.cornerMm) {
                    flags[kFoldedCorners] = true;
                }
            }
        }

        // Edges: the deepest notch of backing into an edge, against the edge's line, away
        // from the corners. A notch is narrow: backing along a quarter of an edge or more is
        // the step of two documents, not a tear.
        auto notch = [&](const Edge& edge, int first, int last) {
            // Both ends of the edge are skipped by the larger of a corner leg plus 2 px and 15 %
            // of the edge. At 300 dpi a 6 mm leg gives 72 px, and a 1000 px edge gives 150, so 150
            // are skipped.
            const int keep =
                std::max(static_cast<int>(t.cornerMm * pxPerMm) + 2, (last - first) * 15 / 100);
            std::vector<std::pair<double, double>> points;
            for (int i = first + keep; i <= last - keep; ++i) {
                const int d = edge.depth[static_cast<std::size_t>(i)];
                if (d >= 0) {
                    points.emplace_back(i, d);
                }
            }
            double slope = 0, offset = 0;
            if (!FitLine(points, slope, offset)) {
                return 0.0;
            }
            const double limit = t.edgeMm * pxPerMm;
            const double longest = static_cast<double>(last - first) / 4;
            double deepest = 0;
            double run = 0;
            double runDeepest = 0;
            for (const auto& [i, d] : points) {
                // Positive when backing reaches further in than the fitted line.
                const double depth = d - (slope * i + offset);
                if (depth > limit) {
                    ++run;
                    runDeepest = std::max(runDeepest, depth);
                } else {
                    run = 0;
                    runDeepest = 0;
                }
                // deepest takes the current run's deepest point only while the run is shorter than
                // a quarter of the edge.
                if (run > 0 && run < longest) {
                    deepest = std::max(deepest, runDeepest);
                }
            }
            return deepest * mmPerPx;
        };
        // The top and bottom edges are indexed by x within left..right; the left and right edges
        // by y within top..bottom.
        const double deepest =
            std::max({notch(topEdge, left, right), notch(bottomEdge, left, right),
                      notch(leftEdge, top, bottom), notch(rightEdge, top, bottom)});
        // A folded corner notches its two edges too: said once, as the corner.
        flags[kFoldedEdges] =
            !flags[kSkew] && !flags[kPiggyback] && !flags[kFoldedCorners] && deepest > t.edgeMm;
    }

    // Brightness, streaks and specks inside the document (all of the image when none was found).
    long long dark = 0, count = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            dark += image.At(x, y) < t.darkLevel;
            ++count;
        }
    }
    const double darkPercent =
        count > 0 ? 100.0 * static_cast<double>(dark) / static_cast<double>(count) : 0;
    // Both tests count the same dark pixels; the defaults flag below 0.5 % or above 60 %.
    flags[kTooLight] = darkPercent < t.minDarkPercent;
    flags[kTooDark] = darkPercent > t.maxDarkPercent;

    if (!flags[kTooDark]) {
        const int across = right - left + 1;
        // Sized to the full height so it can be indexed by the image row.
        std::vector<char> darkRow(static_cast<std::size_t>(h), 0);
        for (int y = top; y <= bottom; ++y) {
            int n = 0;
            for (int x = left; x <= right; ++x) {
                n += image.At(x, y) < t.darkLevel;
            }
            // With a box 2000 px wide and the default 90 %, a row needs at least 1800 dark pixels.
            darkRow[static_cast<std::size_t>(y)] = 100.0 * n >= t.streakPercent * across;
        }
        // At least one row; 1.5 mm at 300 dpi is 17 rows.
        const int thickest = std::max(1, static_cast<int>(t.streakMaxMm * pxPerMm));
        for (int y = top; y <= bottom;) {
            if (!darkRow[static_cast<std::size_t>(y)]) {
                ++y;
                continue;
            }
            int end = y;
            while (end + 1 <= bottom && darkRow[static_cast<std::size_t>(end + 1)]) {
                ++end;
            }
            // A band that touches the box's top or bottom is not counted, nor is a band thicker
            // than thickest.
            if (end - y + 1 <= thickest && y > top && end < bottom) {
                flags[kStreaks] = true;
            }
            y = end + 1;
        }

        long long specks = 0;
        // These bounds keep the whole 3x3 neighbourhood inside the image.
        for (int y = std::max(top, 1); y <= std::min(bottom, h - 2); ++y) {
            for (int x = std::max(left, 1); x <= std::min(right, w - 2); ++x) {
                if (image.At(x, y) >= t.darkLevel) {
                    continue;
                }
                // A speck is a dark pixel none of whose eight neighbours is dark.
                bool alone = true;
                for (int dy = -1; dy <= 1 && alone; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dx != 0 || dy != 0) && image.At(x + dx, y + dy) < t.darkLevel) {
                            alone = false;
                            break;
                        }
                    }
                }
                specks += alone;
            }
        }
        const double areaCm2 = measure.widthMm * measure.heightMm / 100.0;
        // A 100 x 50 mm box is 50 cm², so 151 specks give 3.02 per cm², above the default 3.
        flags[kSpotNoise] = areaCm2 > 0 && static_cast<double>(specks) / areaCm2 > t.spotsPerCm2;
    }
    return flags;
}

// Kind 0 uses the bitonal limits and any other kind the gray ones. Negative limits count as 0, so
// a minimum of 0 never fires and a maximum of 0 turns the upper test off.
IqaFlags CheckCompressedSize(std::size_t bytes, int kind, const IqaThresholds& t) {
    IqaFlags flags{};
    const auto min =
        static_cast<std::size_t>(std::max(0, kind == 0 ? t.minBitonalBytes : t.minGrayBytes));
    const auto max =
        static_cast<std::size_t>(std::max(0, kind == 0 ? t.maxBitonalBytes : t.maxGrayBytes));
    flags[kBelowMinSize] = bytes < min;
    flags[kAboveMaxSize] = max > 0 && bytes > max;
    return flags;
}

bool DimensionsMismatch(const SideMeasure& front, const SideMeasure& rear, const IqaThresholds& t) {
    // No comparison is made unless both sides found a document. Width and height are then tested
    // separately.
    if (!front.document || !rear.document) {
        return false;
    }
    return std::fabs(front.widthMm - rear.widthMm) > t.mismatchMm ||
           std::fabs(front.heightMm - rear.heightMm) > t.mismatchMm;
}

}  // namespace sanectl
