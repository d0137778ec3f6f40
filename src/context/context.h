// The record behind an unwarp handle: every parameter and every owned table.
#ifndef UNWARP_CONTEXT_H
#define UNWARP_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernel_table.h"

namespace unwarp {

// Allocation goes through the context so that an exhausted heap can be
// reproduced on one context without touching the process's allocator. Both
// functions get `opaque` back, so a replacement keeps its state (counters,
// the request to fail) per context rather than in globals.
using AllocateFn = void* (*)(void* opaque, std::size_t bytes);
using ReleaseFn = void (*)(void* opaque, void* block);

struct Allocator {
    AllocateFn allocate;
    ReleaseFn release;
    void* opaque;
};

}  // namespace unwarp

struct UnwarpContext {
    int32_t initialized;
    int32_t interp_mode;
    int32_t tone_strength;
    int32_t cut_in_x, cut_in_y;
    int32_t frame_width, frame_height;
    int32_t origin_width, origin_height;
    int32_t grid[8];
    int32_t target_width, target_height;
    int32_t cut_out_x, cut_out_y, cut_out_width, cut_out_height;
    int32_t persp_left, persp_right, persp_top, persp_bottom;
    int32_t arc[4];
    int32_t uniform_enable;
    int32_t filter_mode;
    int32_t invert;
    int32_t swap_axes;
    int32_t mirror_x;
    int32_t mirror_y;
    uint8_t* tone_table;
    const uint8_t* uniform_dark;
    const uint8_t* uniform_bright;
    int32_t* map;
    uint8_t* frac_x;
    uint8_t* frac_y;
    int32_t* cubic_table;
    // Derived from cubic_table at the rebuild, for the bicubic kernels.
    unwarp::CubicWeights* cubic_weights;

    // The column profiles of the map (top edge, then bottom edge), and the
    // sizes the tables were allocated for: a rebuild whose sizes did not
    // change fills the tables it has instead of allocating new ones.
    float* column_profiles;
    int64_t table_cells;
    int64_t profile_columns;

    // Clamp range the current map was built with; the map may be sampled
    // only while the tables exist and clamp_upper >= clamp_lower.
    int64_t clamp_lower;
    int64_t clamp_upper;

    // The conditioned copy of a host's frame that the frame calls leaving
    // the host's frame untouched sample from, kept from call to call (it is
    // one frame's size). A call claims it by setting frame_copy_claimed from
    // 0 to 1 atomically (process/frame_copy.cpp; a plain field, so that the
    // record stays trivially copyable); a call that overlaps one holding it
    // uses a block of its own.
    uint8_t* frame_copy;
    std::size_t frame_copy_bytes;
    int32_t frame_copy_claimed;

    unwarp::Allocator allocator;

    // The kernels of the CPU level chosen when the context was created.
    unwarp::KernelTable kernels;

    void* allocate(std::size_t bytes) const { return allocator.allocate(allocator.opaque, bytes); }
    void release(void* block) const { allocator.release(allocator.opaque, block); }
};

namespace unwarp {

inline UnwarpContext* live_context(void* handle) {
    auto* ctx = static_cast<UnwarpContext*>(handle);
    return (ctx != nullptr && ctx->initialized == 1) ? ctx : nullptr;
}

// True when the map exists and every stored index lies inside the source.
inline bool tables_usable(const UnwarpContext& ctx) {
    return ctx.map != nullptr && ctx.clamp_upper >= ctx.clamp_lower;
}

}  // namespace unwarp

#endif
