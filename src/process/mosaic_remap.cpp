// unwarp_image_to_rgb: condition a GRBG mosaic frame in place, then give
// every window pixel the colours of the mosaic cell its mapped point lies in.
#include <cstddef>

#include "context/context.h"
#include "context/limits.h"
#include "process/conditioning.h"
#include "process/frame_plan.h"
#include "unwarp.h"

namespace unwarp {
namespace {

void remap_mosaic(const UnwarpContext& ctx, const FramePlan& plan, const uint8_t* src,
                  const PlaneRow& planes) {
    const SampledSource source{src, static_cast<std::size_t>(plan.source.width), plan.source_pixels - 1};
    const uint8_t mask = ctx.invert != 0 ? 0xFF : 0x00;
    const std::size_t out_width = static_cast<std::size_t>(plan.window.width);
    for (int32_t i = 0; i < plan.window.height; ++i) {
        const std::size_t out = static_cast<std::size_t>(i) * out_width;
        ctx.kernels.mosaic(source, ctx.map + window_row_cell(plan, i), plan.window.width, mask,
                           PlaneRow{planes.red + out, planes.green + out, planes.blue + out});
    }
}

}  // namespace
}  // namespace unwarp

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

    const int32_t conditioned =
        condition_source(*ctx, FramePath::colour, SourceBuffer{src, plan.source.width, plan.source.height});
    if (conditioned != UNWARP_OK) return conditioned;

    // Colour output exists for nearest sampling only.
    if (ctx->interp_mode != limits::kInterpNearest) return UNWARP_OK;
    remap_mosaic(*ctx, plan, src, PlaneRow{red, green, blue});
    return UNWARP_OK;
}
