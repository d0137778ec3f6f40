// The size rules shared by the rebuild, the query and the frame functions:
// which frame the host passes in, what the map represents for its readers,
// and which part of it is written out.
#ifndef UNWARP_FRAME_GEOMETRY_H
#define UNWARP_FRAME_GEOMETRY_H

#include <cstdint>

#include "context/context.h"

namespace unwarp {

struct SourceFrame {
    int32_t width;
    int32_t height;
    int32_t shift_x;  // added to the calibration corners
    int32_t shift_y;
};

// The full frame when it is strictly larger than the origin window in both
// directions (corners then move by the window's position), else the window.
inline SourceFrame source_frame(const UnwarpContext& ctx) {
    if (ctx.frame_width > ctx.origin_width && ctx.frame_height > ctx.origin_height) {
        return {ctx.frame_width, ctx.frame_height, ctx.cut_in_x, ctx.cut_in_y};
    }
    return {ctx.origin_width, ctx.origin_height, 0, 0};
}

struct Rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// The map as its readers see it: rows of `width` cells, exchanged with the
// target size when swap_axes is set.
inline Rect output_frame(const UnwarpContext& ctx) {
    if (ctx.swap_axes != 0) return {0, 0, ctx.target_height, ctx.target_width};
    return {0, 0, ctx.target_width, ctx.target_height};
}

inline Rect output_window(const UnwarpContext& ctx) {
    if (ctx.cut_out_width > 0 && ctx.cut_out_height > 0) {
        return {ctx.cut_out_x, ctx.cut_out_y, ctx.cut_out_width, ctx.cut_out_height};
    }
    return output_frame(ctx);
}

// A stored window may no longer fit after the target size or swap_axes
// changed; readers refuse such a window instead of leaving the map.
inline bool window_inside_output(const UnwarpContext& ctx) {
    const Rect frame = output_frame(ctx);
    const Rect window = output_window(ctx);
    return window.x >= 0 && window.y >= 0 && int64_t{window.x} + window.width <= frame.width &&
           int64_t{window.y} + window.height <= frame.height;
}

}  // namespace unwarp

#endif
