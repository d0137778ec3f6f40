// Walking the sampling map over window rows through the mosaic kernels,
// into planes or into interleaved pixels.
#include "process/mosaic_remap.h"

namespace unwarp {

// The planes are tight, with one byte per window pixel and no stride of their own. Each pointer
// names the window's first row, not the band's.
void remap_mosaic_rows(const UnwarpContext& ctx, const FramePlan& plan, const uint8_t* src,
                       const PlaneRow& planes, int32_t first_row, int32_t end_row) {
    const SampledSource source{src, static_cast<std::size_t>(plan.source.width),
                               plan.source_pixels - 1};
    const uint8_t mask = ctx.invert != 0 ? 0xFF : 0x00;
    const std::size_t out_width = static_cast<std::size_t>(plan.window.width);
    for (int32_t i = first_row; i < end_row; ++i) {
        // The same offset applies to all three planes: row 3 of a 200-pixel window starts at byte
        // 600 in each.
        const std::size_t out = static_cast<std::size_t>(i) * out_width;
        // Only the map is passed, without the fraction tables, because the colour path samples
        // nearest.
        ctx.kernels.mosaic(source, ctx.map + window_row_cell(plan, i), plan.window.width, mask,
                           PlaneRow{planes.red + out, planes.green + out, planes.blue + out});
    }
}

void remap_mosaic_interleaved_rows(const UnwarpContext& ctx, const FramePlan& plan,
                                   const uint8_t* src, PixelOrder order, uint8_t* dst,
                                   std::size_t dst_stride, int32_t first_row, int32_t end_row) {
    const SampledSource source{src, static_cast<std::size_t>(plan.source.width),
                               plan.source_pixels - 1};
    const uint8_t mask = ctx.invert != 0 ? 0xFF : 0x00;
    for (int32_t i = first_row; i < end_row; ++i) {
        // The width is counted in pixels but the row offset in bytes, so dst_stride must already
        // cover the pixel size of the order; image_to_interleaved_in_bands checks this before it
        // calls here.
        ctx.kernels.mosaic_interleaved(source, ctx.map + window_row_cell(plan, i),
                                       plan.window.width, mask, order,
                                       dst + static_cast<std::size_t>(i) * dst_stride);
    }
}

}  // namespace unwarp
