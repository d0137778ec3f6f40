// Sampling a conditioned grayscale source into the output window.
#ifndef UNWARP_GRAYSCALE_REMAP_H
#define UNWARP_GRAYSCALE_REMAP_H

#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "process/frame_plan.h"

namespace unwarp {

// Writes window rows first_row .. end_row - 1 of dst (rows of the window's
// width, dst_stride bytes apart from the window's first row) with the
// sampler the context's quality selects.
void remap_grayscale_rows(const UnwarpContext& ctx, const FramePlan& plan, const uint8_t* src,
                          uint8_t* dst, std::size_t dst_stride, int32_t first_row, int32_t end_row);

}  // namespace unwarp

#endif
