// unwarp_image_to_rgb: condition a GRBG mosaic frame in place, then give
// every window pixel the colours of the mosaic cell its mapped point lies in.
#include <cstdint>

#include "context/context.h"
#include "context/limits.h"
#include "process/conditioning.h"
#include "process/frame_plan.h"
#include "process/mosaic_remap.h"
#include "unwarp.h"

extern "C" int32_t unwarp_image_to_rgb(void* handle, uint8_t* src, uint8_t* red, uint8_t* green,
                                       uint8_t* blue) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (red == nullptr) return UNWARP_E_BUFFER;
    if (green == nullptr) return UNWARP_E_BUFFER;
    if (blue == nullptr) return UNWARP_E_BUFFER;
    FramePlan plan;
    if (plan_frame(*ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;

    const int32_t conditioned = condition_source(
        *ctx, FramePath::colour, SourceBuffer{src, plan.source.width, plan.source.height});
    if (conditioned != UNWARP_OK) return conditioned;

    // Colour output exists for nearest sampling only.
    if (ctx->interp_mode != limits::kInterpNearest) return UNWARP_OK;
    remap_mosaic_rows(*ctx, plan, src, PlaneRow{red, green, blue}, 0, plan.window.height);
    return UNWARP_OK;
}
