// What a frame call needs to know before it touches any buffer: the source
// size, the output frame and window, and whether the map may be sampled.
#ifndef UNWARP_FRAME_PLAN_H
#define UNWARP_FRAME_PLAN_H

#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "tables/frame_geometry.h"
#include "unwarp.h"

namespace unwarp {

struct FramePlan {
    SourceFrame source;
    Rect frame;
    Rect window;
    std::size_t source_pixels;
};

// UNWARP_E_PARAM when there are no usable tables or the stored window no
// longer lies inside the output frame; the frame call then touches nothing.
inline int32_t plan_frame(const UnwarpContext& ctx, FramePlan& plan) {
    if (!tables_usable(ctx) || !window_inside_output(ctx)) return UNWARP_E_PARAM;
    plan.source = source_frame(ctx);
    plan.frame = output_frame(ctx);
    plan.window = output_window(ctx);
    plan.source_pixels =
        static_cast<std::size_t>(plan.source.width) * static_cast<std::size_t>(plan.source.height);
    return UNWARP_OK;
}

// Offset of the first map cell of window row `row`.
inline std::size_t window_row_cell(const FramePlan& plan, int32_t row) {
    return (static_cast<std::size_t>(plan.window.y) + static_cast<std::size_t>(row)) *
               static_cast<std::size_t>(plan.frame.width) +
           static_cast<std::size_t>(plan.window.x);
}

}  // namespace unwarp

#endif
