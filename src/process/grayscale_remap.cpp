// Walking the sampling map over window rows with the selected sampler.
#include "process/grayscale_remap.h"

#include <cstddef>

#include "context/limits.h"
#include "kernels/kernel_table.h"

namespace unwarp {

void remap_grayscale_rows(const UnwarpContext& ctx, const FramePlan& plan, const uint8_t* src,
                          uint8_t* dst, std::size_t dst_stride, int32_t first_row,
                          int32_t end_row) {
    const KernelTable& k = ctx.kernels;
    // Any mode other than bilinear or bicubic samples nearest.
    const SampleRowFn row = ctx.interp_mode == limits::kInterpBilinear  ? k.bilinear
                            : ctx.interp_mode == limits::kInterpBicubic ? k.bicubic
                                                                        : k.nearest;
    const CubicWeights& weights = *ctx.cubic_weights;
    // The last field is the index of the final source pixel: 307199 for 640 x 480.
    const SampledSource source{src, static_cast<std::size_t>(plan.source.width),
                               plan.source_pixels - 1};
    const uint8_t mask = ctx.invert != 0 ? 0xFF : 0x00;
    for (int32_t i = first_row; i < end_row; ++i) {
        // One index serves all three tables, which must share the frame's layout. With a frame
        // width of 100 and the window at x 10, y 5, row 2 starts at cell (5 + 2) * 100 + 10 = 710.
        const std::size_t e = window_row_cell(plan, i);
        const CellRun cells{ctx.map + e, ctx.frac_x + e, ctx.frac_y + e, plan.window.width};
        // i counts from the window's top, not the band's, so bands write separate rows.
        row(source, cells, weights, mask, dst + static_cast<std::size_t>(i) * dst_stride);
    }
}

}  // namespace unwarp
