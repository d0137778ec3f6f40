// Drawing the calibration and its sampling grid over the source frame.
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "unwarp.h"

namespace unwarp_tools {
namespace {

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kQuadrilateral{255, 48, 48};
constexpr Colour kSamplingGrid{255, 224, 0};

// About this many grid lines across the longer side of the output window.
constexpr int32_t kGridLines = 12;
// Neighbouring sampling positions further apart than this are not joined:
// the jump usually leads to the background point of cells outside the frame.
constexpr int64_t kLargestJoinedGap = 8;

Image gray_to_rgb(const Image& gray) {
    Image rgb(gray.width, gray.height, 3);
    for (std::size_t i = 0; i < gray.samples.size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c) rgb.samples[3 * i + c] = gray.samples[i];
    }
    return rgb;
}

void plot(Image& image, int64_t x, int64_t y, Colour colour) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t* p = image.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

// Clips the segment to the image (Liang-Barsky) so that far-off endpoints
// cost nothing, then steps along it one pixel at a time.
void draw_segment(Image& image, Point from, Point to, Colour colour) {
    double x0 = static_cast<double>(from.x), y0 = static_cast<double>(from.y);
    const double dx = static_cast<double>(to.x) - x0, dy = static_cast<double>(to.y) - y0;
    double t_in = 0.0, t_out = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0, (image.width - 1) - x0, y0, (image.height - 1) - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t_in = std::max(t_in, t);
        else
            t_out = std::min(t_out, t);
    }
    if (t_in > t_out) return;
    const double sx = x0 + t_in * dx, sy = y0 + t_in * dy;
    const double ex = x0 + t_out * dx, ey = y0 + t_out * dy;
    const int64_t steps =
        static_cast<int64_t>(std::ceil(std::max(std::fabs(ex - sx), std::fabs(ey - sy))));
    for (int64_t i = 0; i <= steps; ++i) {
        const double t = steps == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(steps);
        plot(image, std::llround(sx + t * (ex - sx)), std::llround(sy + t * (ey - sy)), colour);
    }
}

std::optional<Point> sampling_position(const Context& context, int32_t x, int32_t y) {
    int32_t src_x = 0, src_y = 0;
    if (unwarp_get_ori_offset(context.handle(), x, y, &src_x, &src_y) != UNWARP_OK)
        return std::nullopt;
    return Point{src_x, src_y};
}

// Draws the sampling positions of one output row or column as a polyline.
void draw_sampling_line(Image& image, const Context& context, Point start, Point step,
                        int32_t count) {
    std::optional<Point> previous;
    for (int32_t i = 0; i < count; ++i) {
        const auto x = static_cast<int32_t>(start.x + step.x * i);
        const auto y = static_cast<int32_t>(start.y + step.y * i);
        const std::optional<Point> position = sampling_position(context, x, y);
        if (position) {
            const bool joined = previous &&
                                std::llabs(position->x - previous->x) <= kLargestJoinedGap &&
                                std::llabs(position->y - previous->y) <= kLargestJoinedGap;
            draw_segment(image, joined ? *previous : *position, *position, kSamplingGrid);
        }
        previous = position;
    }
}

// Every step-th index below `count`, and the last one.
std::vector<int32_t> grid_indices(int32_t count, int32_t step) {
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < count; i += step) indices.push_back(i);
    if (indices.back() != count - 1) indices.push_back(count - 1);
    return indices;
}

}  // namespace

Image draw_overlay(const Image& source, const Context& context, Size window,
                   const std::array<Point, 4>& corners) {
    Image overlay = gray_to_rgb(source);
    const int32_t step = std::max<int32_t>(1, std::max(window.width, window.height) / kGridLines);
    for (int32_t y : grid_indices(window.height, step)) {
        draw_sampling_line(overlay, context, {0, y}, {1, 0}, window.width);
    }
    for (int32_t x : grid_indices(window.width, step)) {
        draw_sampling_line(overlay, context, {x, 0}, {0, 1}, window.height);
    }
    const Point& top_left = corners[0];
    const Point& top_right = corners[1];
    const Point& bottom_left = corners[2];
    const Point& bottom_right = corners[3];
    draw_segment(overlay, top_left, top_right, kQuadrilateral);
    draw_segment(overlay, top_right, bottom_right, kQuadrilateral);
    draw_segment(overlay, bottom_right, bottom_left, kQuadrilateral);
    draw_segment(overlay, bottom_left, top_left, kQuadrilateral);
    return overlay;
}

}  // namespace unwarp_tools
