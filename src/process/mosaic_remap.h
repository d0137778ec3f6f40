// Giving window pixels the colours of the mosaic cells their points lie in.
#ifndef UNWARP_MOSAIC_REMAP_H
#define UNWARP_MOSAIC_REMAP_H

#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "kernels/kernel_table.h"
#include "process/frame_plan.h"

namespace unwarp {

// Writes window rows first_row .. end_row - 1 of the three planes (each of
// the window's size) from the conditioned mosaic source.
void remap_mosaic_rows(const UnwarpContext& ctx, const FramePlan& plan, const uint8_t* src,
                       const PlaneRow& planes, int32_t first_row, int32_t end_row);

// The same colours interleaved: window rows first_row .. end_row - 1 of dst,
// dst_stride bytes apart, each pixel R G B, B G R or R G B 255.
void remap_mosaic_interleaved_rows(const UnwarpContext& ctx, const FramePlan& plan,
                                   const uint8_t* src, PixelOrder order, uint8_t* dst,
                                   std::size_t dst_stride, int32_t first_row, int32_t end_row);

}  // namespace unwarp

#endif
