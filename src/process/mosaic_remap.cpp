// Walking the sampling map over window rows through the mosaic kernel, into
// planes or, through a short run of planes on the stack, into interleaved
// pixels.
#include "process/mosaic_remap.h"

#include <algorithm>

namespace unwarp {

void remap_mosaic_rows(const UnwarpContext& ctx, const FramePlan& plan, const uint8_t* src,
                       const PlaneRow& planes, int32_t first_row, int32_t end_row) {
    const SampledSource source{src, static_cast<std::size_t>(plan.source.width),
                               plan.source_pixels - 1};
    const uint8_t mask = ctx.invert != 0 ? 0xFF : 0x00;
    const std::size_t out_width = static_cast<std::size_t>(plan.window.width);
    for (int32_t i = first_row; i < end_row; ++i) {
        const std::size_t out = static_cast<std::size_t>(i) * out_width;
        ctx.kernels.mosaic(source, ctx.map + window_row_cell(plan, i), plan.window.width, mask,
                           PlaneRow{planes.red + out, planes.green + out, planes.blue + out});
    }
}

namespace {

// Pixels per run: the run's three planes stay in the first-level cache.
constexpr int32_t kRunPixels = 512;

}  // namespace

void remap_mosaic_interleaved_rows(const UnwarpContext& ctx, const FramePlan& plan,
                                   const uint8_t* src, ColourLayout layout, uint8_t* dst,
                                   std::size_t dst_stride, int32_t first_row, int32_t end_row) {
    const SampledSource source{src, static_cast<std::size_t>(plan.source.width),
                               plan.source_pixels - 1};
    const uint8_t mask = ctx.invert != 0 ? 0xFF : 0x00;
    const InterleaveFn interleave =
        layout == ColourLayout::rgbx ? ctx.kernels.interleave4 : ctx.kernels.interleave3;
    const std::size_t pixel_bytes = layout_bytes(layout);
    uint8_t red[kRunPixels];
    uint8_t green[kRunPixels];
    uint8_t blue[kRunPixels];
    // BGR is RGB with the outer planes exchanged.
    const PlaneSamples order = layout == ColourLayout::bgr ? PlaneSamples{blue, green, red}
                                                           : PlaneSamples{red, green, blue};
    for (int32_t i = first_row; i < end_row; ++i) {
        const int32_t* cells = ctx.map + window_row_cell(plan, i);
        uint8_t* row = dst + static_cast<std::size_t>(i) * dst_stride;
        for (int32_t j = 0; j < plan.window.width; j += kRunPixels) {
            const int32_t run = std::min(kRunPixels, plan.window.width - j);
            ctx.kernels.mosaic(source, cells + j, run, mask, PlaneRow{red, green, blue});
            interleave(order, run, row + static_cast<std::size_t>(j) * pixel_bytes);
        }
    }
}

}  // namespace unwarp
