// The frame functions' work after their checks, split into row bands run by
// the host's runner: conditioning first, then the sampling of the window.
#ifndef UNWARP_FRAME_BANDS_H
#define UNWARP_FRAME_BANDS_H

#include <cstdint>

#include "context/context.h"
#include "kernels/kernel_table.h"
#include "parallel/bands.h"

namespace unwarp {

// unwarp_image after its handle and buffer checks: UNWARP_E_PARAM (nothing
// touched) without usable tables or with a window outside the output frame,
// then the statuses of condition_source_bands and run_bands.
int32_t image_in_bands(UnwarpContext& ctx, uint8_t* src, uint8_t* dst, const BandRunner& runner);

// unwarp_image_to_rgb after its checks, likewise.
int32_t image_to_rgb_in_bands(UnwarpContext& ctx, uint8_t* src, const PlaneRow& planes,
                              const BandRunner& runner);

}  // namespace unwarp

#endif
