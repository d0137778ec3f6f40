// The sample label's artwork, drawn from its design.
#include "label_artwork.h"

#include <array>
#include <cmath>

namespace unwarp_tools {
namespace {

// The artwork is laid out on a 240 x 160 design grid.
constexpr double kDesignWidth = 240.0;
constexpr double kDesignHeight = 160.0;

constexpr Rgb kPaper{236, 232, 222};
constexpr Rgb kInk{28, 28, 34};
constexpr std::array<Rgb, 3> kPatches{{{206, 42, 38}, {40, 164, 62}, {36, 64, 196}}};

// Left and top belong to the box, right and bottom don't. The index calculations in design_colour
// rely on this: a point that is inside can't reach the index one past the last square, patch or
// step.
struct Box {
    double left, top, right, bottom;
    bool contains(double x, double y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
};

constexpr Box kFrameOuter{5, 5, 235, 155};
constexpr Box kFrameInner{9, 9, 231, 151};
constexpr Box kCheckerboard{18, 18, 114, 114};
// The checkerboard is 96 units on each side, so this gives 8 x 8 squares.
constexpr double kCheckerSquare = 12.0;
constexpr Box kBarCode{126, 18, 222, 76};
constexpr Box kPatchRow{126, 86, 222, 114};
constexpr Box kRamp{18, 126, 222, 144};
constexpr int kRampSteps = 12;

// Widths of the bar code's alternating dark and light bars, in modules.
constexpr std::array<int, 24> kBarWidths{2, 1, 1, 3, 1, 2, 3, 1, 1, 1, 2, 2,
                                         1, 3, 2, 1, 1, 2, 4, 1, 1, 1, 3, 2};
// One pass over the widths is 42 modules, or 63 units, which is less than the bar code's 96, so
// bar_is_dark starts the table again. The table needs an even number of entries, or two bars of
// the same shade would meet at the restart.
constexpr double kBarModule = 1.5;

// Adds up bar widths from the left until the right edge of a bar lies beyond x; even bars are
// dark. The first bar covers 126 to 129, the second, light, 129 to 130.5. The last bar may run
// past the box, where design_colour's own test cuts it off.
bool bar_is_dark(double x) {
    double edge = kBarCode.left;
    for (std::size_t i = 0; edge < kBarCode.right; ++i) {
        edge += kBarWidths[i % kBarWidths.size()] * kBarModule;
        if (x < edge) return i % 2 == 0;
    }
    return false;
}

Rgb grey(double level) { return {level, level, level}; }

// The regions don't overlap, and a point in none of them is paper.
Rgb design_colour(double x, double y) {
    if (kFrameOuter.contains(x, y) && !kFrameInner.contains(x, y)) return kInk;
    if (kCheckerboard.contains(x, y)) {
        const auto column = static_cast<int>((x - kCheckerboard.left) / kCheckerSquare);
        const auto row = static_cast<int>((y - kCheckerboard.top) / kCheckerSquare);
        return (column + row) % 2 == 0 ? kInk : kPaper;
    }
    if (kBarCode.contains(x, y)) return bar_is_dark(x) ? kInk : kPaper;
    if (kPatchRow.contains(x, y)) {
        // Each patch is 32 units wide. An offset of 33 falls in patch 1 but within its first 2
        // units, so it is gap; from 34 on it is colour. Patch 0 has no gap, having no neighbour to
        // its left.
        const double width = (kPatchRow.right - kPatchRow.left) / kPatches.size();
        const double offset = x - kPatchRow.left;
        const auto index = static_cast<std::size_t>(offset / width);
        // A thin paper gap between neighbouring patches.
        if (offset - static_cast<double>(index) * width < 2.0 && index > 0) return kPaper;
        return kPatches[index];
    }
    if (kRamp.contains(x, y)) {
        const auto step =
            static_cast<int>((x - kRamp.left) / (kRamp.right - kRamp.left) * kRampSteps);
        // Dividing by one less than the number of steps makes the ends exact: step 0 is 28, the
        // ink's red level, and step 11 is 236, the paper's.
        return grey(kInk.r + (kPaper.r - kInk.r) * step / (kRampSteps - 1));
    }
    return kPaper;
}

}  // namespace

Rgb label_colour(double x, double y, int32_t width, int32_t height) {
    return design_colour(x * kDesignWidth / width, y * kDesignHeight / height);
}

// Nothing is clamped, so the mean must lie within 0 to 255, and count must not be zero. Summing in
// doubles and rounding once here keeps rounding errors from adding up over the points.
void store_mean(uint8_t* pixel, const Rgb& sum, double count) {
    pixel[0] = static_cast<uint8_t>(std::lround(sum.r / count));
    pixel[1] = static_cast<uint8_t>(std::lround(sum.g / count));
    pixel[2] = static_cast<uint8_t>(std::lround(sum.b / count));
}

Image render_label(int32_t width, int32_t height) {
    constexpr int kSubsamples = 4;
    Image label(width, height, 3);
    for (int32_t py = 0; py < height; ++py) {
        for (int32_t px = 0; px < width; ++px) {
            Rgb sum{0, 0, 0};
            for (int sy = 0; sy < kSubsamples; ++sy) {
                for (int sx = 0; sx < kSubsamples; ++sx) {
                    // The points are spaced as in render_camera_view, so both pictures smooth the
                    // artwork's edges alike.
                    const Rgb c = label_colour(px + (sx + 0.5) / kSubsamples,
                                               py + (sy + 0.5) / kSubsamples, width, height);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            store_mean(label.pixel(px, py), sum, kSubsamples * kSubsamples);
        }
    }
    return label;
}

}  // namespace unwarp_tools
