// unwarp_image: condition a grayscale frame in place, then write the output
// window by walking the sampling map with the selected sampler.
#include <cstddef>

#include "context/context.h"
#include "context/limits.h"
#include "process/conditioning.h"
#include "process/frame_plan.h"
#include "kernels/kernel_table.h"
#include "unwarp.h"

namespace unwarp {
namespace {

void remap_window(const UnwarpContext& ctx, SampleRowFn row, const FramePlan& plan,
                  const SampledSource& source, uint8_t* dst) {
    CubicWeights weights;
    if (ctx.interp_mode == limits::kInterpBicubic) gather_cubic_weights(ctx.cubic_table, weights);
    const uint8_t mask = ctx.invert != 0 ? 0xFF : 0x00;
    const std::size_t out_width = static_cast<std::size_t>(plan.window.width);
    for (int32_t i = 0; i < plan.window.height; ++i) {
        const std::size_t e = window_row_cell(plan, i);
        const CellRun cells{ctx.map + e, ctx.frac_x + e, ctx.frac_y + e, plan.window.width};
        row(source, cells, weights, mask, dst + static_cast<std::size_t>(i) * out_width);
    }
}

}  // namespace
}  // namespace unwarp

extern "C" int32_t unwarp_image(void* handle, uint8_t* src, uint8_t* dst) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (dst == nullptr) return UNWARP_E_BUFFER;
    FramePlan plan;
    if (plan_frame(*ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;

    const int32_t conditioned =
        condition_source(*ctx, FramePath::grayscale, SourceBuffer{src, plan.source.width, plan.source.height});
    if (conditioned != UNWARP_OK) return conditioned;

    const SampledSource sampled{src, static_cast<std::size_t>(plan.source.width), plan.source_pixels - 1};
    const KernelTable& k = ctx->kernels;
    const SampleRowFn row = ctx->interp_mode == limits::kInterpBilinear  ? k.bilinear
                            : ctx->interp_mode == limits::kInterpBicubic ? k.bicubic
                                                                         : k.nearest;
    remap_window(*ctx, row, plan, sampled, dst);
    return UNWARP_OK;
}
