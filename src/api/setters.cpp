// The eleven parameter setters: validate, then store (and rebuild on change).
#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "context/limits.h"
#include "tables/rebuild.h"
#include "unwarp.h"

namespace {

using unwarp::live_context;
namespace limits = unwarp::limits;

// Stores all values and rebuilds when at least one differs from its field;
// a call that repeats the stored values costs nothing. The rebuild's status
// is not the setter's: a missing target size is not the caller's error here.
template <std::size_t N>
int32_t store_on_change(UnwarpContext& ctx, int32_t* const (&fields)[N],
                        const int32_t (&values)[N]) {
    bool unchanged = true;
    for (std::size_t k = 0; k < N; ++k) unchanged = unchanged && *fields[k] == values[k];
    if (unchanged) return UNWARP_OK;
    // All values go in before the rebuild, which takes its parameters from the context. They stay
    // stored even when the rebuild fails, and repeating the call then returns early above without
    // a second try; unwarp_update runs the rebuild regardless.
    for (std::size_t k = 0; k < N; ++k) *fields[k] = values[k];
    (void)unwarp::rebuild(ctx);
    return UNWARP_OK;
}

// The product is formed in 64 bits because in 32 bits 65536 x 65536 would wrap to 0 and pass. A
// 46340 x 46340 frame (2147395600 cells) is accepted, 50000 x 50000 is not.
bool too_many_cells(int32_t w, int32_t h) { return int64_t{w} * h > limits::kMaxCells; }

}  // namespace

extern "C" int32_t unwarp_quality(void* handle, int32_t mode) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (mode < limits::kInterpNearest || mode > limits::kInterpBicubic) return UNWARP_E_PARAM;
    return store_on_change(*ctx, {&ctx->interp_mode}, {mode});
}

extern "C" int32_t unwarp_linear(void* handle, int32_t strength) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (strength < limits::kToneMin || strength > limits::kToneMax) return UNWARP_E_PARAM;
    return store_on_change(*ctx, {&ctx->tone_strength}, {strength});
}

// Takes any four values. The arguments run left, top, right, bottom while the context declares
// left, right, top, bottom, so each field is paired with its value by position in the two lists;
// keep both lists in the same order.
extern "C" int32_t unwarp_perspective(void* handle, int32_t left, int32_t top, int32_t right,
                                      int32_t bottom) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    return store_on_change(
        *ctx, {&ctx->persp_left, &ctx->persp_top, &ctx->persp_right, &ctx->persp_bottom},
        {left, top, right, bottom});
}

extern "C" int32_t unwarp_arc(void* handle, int32_t a, int32_t b, int32_t c, int32_t d) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    return store_on_change(*ctx, {&ctx->arc[0], &ctx->arc[1], &ctx->arc[2], &ctx->arc[3]},
                           {a, b, c, d});
}

// Keeps the pointers and not the samples, so both buffers must stay valid while the context may
// use them. Either may be null: the normalisation kernels have separate cases for both references,
// dark only and bright only. No table is rebuilt.
extern "C" int32_t unwarp_uniform(void* handle, const uint8_t* dark, const uint8_t* bright) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    ctx->uniform_dark = dark;
    ctx->uniform_bright = bright;
    return UNWARP_OK;
}

extern "C" int32_t unwarp_cut_in(void* handle, int32_t x, int32_t y, int32_t frame_w,
                                 int32_t frame_h) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (x < 0) return UNWARP_E_PARAM;
    if (y < 0) return UNWARP_E_PARAM;
    if (frame_w <= 0) return UNWARP_E_PARAM;
    if (frame_h <= 0) return UNWARP_E_PARAM;
    // The origin of the cut must lie inside the frame: with frame_w 640, x may be 0 to 639.
    // Whether the cut's size fits as well is tested in unwarp_size_origin.
    if (x >= frame_w) return UNWARP_E_PARAM;
    if (y >= frame_h) return UNWARP_E_PARAM;
    if (too_many_cells(frame_w, frame_h)) return UNWARP_E_PARAM;
    return store_on_change(*ctx,
                           {&ctx->cut_in_x, &ctx->cut_in_y, &ctx->frame_width, &ctx->frame_height},
                           {x, y, frame_w, frame_h});
}

extern "C" int32_t unwarp_size_origin(void* handle, int32_t w, int32_t h) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (w <= 0) return UNWARP_E_PARAM;
    if (h <= 0) return UNWARP_E_PARAM;
    // Both sizes are 0 until unwarp_cut_in has stored a frame, and until then there is nothing to
    // fit into. Afterwards cut_in_x 100 in a 640-wide frame allows w up to 540. The sums are
    // 64-bit so that a huge w cannot overflow and slip through.
    if (ctx->frame_width != 0 && ctx->frame_height != 0) {
        if (int64_t{ctx->cut_in_x} + w > ctx->frame_width) return UNWARP_E_PARAM;
        if (int64_t{ctx->cut_in_y} + h > ctx->frame_height) return UNWARP_E_PARAM;
    }
    if (too_many_cells(w, h)) return UNWARP_E_PARAM;
    return store_on_change(*ctx, {&ctx->origin_width, &ctx->origin_height}, {w, h});
}

extern "C" int32_t unwarp_grid(void* handle, int32_t tl_x, int32_t tl_y, int32_t tr_x, int32_t tr_y,
                               int32_t bl_x, int32_t bl_y, int32_t br_x, int32_t br_y) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    // Four x, y pairs in the order top left, top right, bottom left, bottom right, which is also
    // the layout of ctx->grid. The array goes to store_on_change as it is, so its length must
    // match the list of fields.
    const int32_t corners[8] = {tl_x, tl_y, tr_x, tr_y, bl_x, bl_y, br_x, br_y};
    for (int32_t value : corners) {
        if (value < 0) return UNWARP_E_PARAM;
    }
    // The limits are the stored origin size, which is 0 in a new context, so unwarp_size_origin
    // has to come first. A corner exactly on the limit is accepted: with origin_width 640, tr_x
    // may be 640.
    if (tr_x > ctx->origin_width) return UNWARP_E_PARAM;
    if (br_x > ctx->origin_width) return UNWARP_E_PARAM;
    if (bl_y > ctx->origin_height) return UNWARP_E_PARAM;
    if (br_y > ctx->origin_height) return UNWARP_E_PARAM;
    int32_t* g = ctx->grid;
    return store_on_change(*ctx, {&g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7]}, corners);
}

extern "C" int32_t unwarp_size_target(void* handle, int32_t w, int32_t h) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (w <= 0) return UNWARP_E_PARAM;
    if (h <= 0) return UNWARP_E_PARAM;
    if (too_many_cells(w, h)) return UNWARP_E_PARAM;
    return store_on_change(*ctx, {&ctx->target_width, &ctx->target_height}, {w, h});
}

extern "C" int32_t unwarp_cut_out(void* handle, int32_t x, int32_t y, int32_t w, int32_t h) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (x < 0) return UNWARP_E_PARAM;
    if (y < 0) return UNWARP_E_PARAM;
    if (w <= 0) return UNWARP_E_PARAM;
    if (h <= 0) return UNWARP_E_PARAM;
    if (x >= w) return UNWARP_E_PARAM;
    if (y >= h) return UNWARP_E_PARAM;
    // Together the four tests hold both x + w and y + h to the shorter target side: for an 800 x
    // 600 target neither may exceed 600. They use the swap flag and target size stored at the time
    // of the call.
    if (ctx->swap_axes != 0) {
        // Must fit the swapped output frame and the unswapped size alike.
        if (int64_t{x} + w > ctx->target_height) return UNWARP_E_PARAM;
        if (int64_t{y} + h > ctx->target_width) return UNWARP_E_PARAM;
        if (int64_t{x} + w > ctx->target_width) return UNWARP_E_PARAM;
        if (int64_t{y} + h > ctx->target_height) return UNWARP_E_PARAM;
    }
    // Stored without a rebuild: the map is indexed by position in the whole output frame, and
    // unwarp_get_ori_offset asks for the window afresh on each call, so moving the window leaves
    // the map as it is.
    ctx->cut_out_x = x;
    ctx->cut_out_y = y;
    ctx->cut_out_width = w;
    ctx->cut_out_height = h;
    return UNWARP_OK;
}

extern "C" int32_t unwarp_option(void* handle, int32_t uniform_enable, int32_t filter_mode,
                                 int32_t invert, int32_t swap_axes, int32_t mirror_x,
                                 int32_t mirror_y) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    // Only these four must be 0 or 1; uniform_enable and filter_mode are stored as given. The
    // checks come before the store, so a rejected call changes none of the six options.
    if (!limits::is_flag(invert)) return UNWARP_E_PARAM;
    if (!limits::is_flag(swap_axes)) return UNWARP_E_PARAM;
    if (!limits::is_flag(mirror_x)) return UNWARP_E_PARAM;
    if (!limits::is_flag(mirror_y)) return UNWARP_E_PARAM;
    return store_on_change(*ctx,
                           {&ctx->uniform_enable, &ctx->filter_mode, &ctx->invert, &ctx->swap_axes,
                            &ctx->mirror_x, &ctx->mirror_y},
                           {uniform_enable, filter_mode, invert, swap_axes, mirror_x, mirror_y});
}
