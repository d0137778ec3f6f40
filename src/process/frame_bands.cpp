// The two frame paths in row bands: conditioning, then sampling the window,
// each split over the host's runner.
#include "process/frame_bands.h"

#include "context/limits.h"
#include "process/conditioning.h"
#include "process/frame_plan.h"
#include "process/grayscale_remap.h"
#include "process/mosaic_remap.h"
#include "unwarp.h"

namespace unwarp {

// The map is only read; each band writes its own window rows.
int32_t image_in_bands(UnwarpContext& ctx, uint8_t* src, uint8_t* dst, const BandRunner& runner) {
    FramePlan plan;
    if (plan_frame(ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;
    const int32_t conditioned =
        condition_source_bands(ctx, FramePath::grayscale,
                               SourceBuffer{src, plan.source.width, plan.source.height}, runner);
    if (conditioned != UNWARP_OK) return conditioned;

    return for_each_band(
        &runner, plan.window.height, plan.window.width,
        [&](int32_t begin, int32_t end) { remap_grayscale_rows(ctx, plan, src, dst, begin, end); });
}

int32_t image_to_rgb_in_bands(UnwarpContext& ctx, uint8_t* src, const PlaneRow& planes,
                              const BandRunner& runner) {
    FramePlan plan;
    if (plan_frame(ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;
    const int32_t conditioned = condition_source_bands(
        ctx, FramePath::colour, SourceBuffer{src, plan.source.width, plan.source.height}, runner);
    if (conditioned != UNWARP_OK) return conditioned;

    // Colour output exists for nearest sampling only.
    if (ctx.interp_mode != limits::kInterpNearest) return UNWARP_OK;
    return for_each_band(
        &runner, plan.window.height, plan.window.width,
        [&](int32_t begin, int32_t end) { remap_mosaic_rows(ctx, plan, src, planes, begin, end); });
}

}  // namespace unwarp
