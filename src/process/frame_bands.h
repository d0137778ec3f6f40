// The frame functions' work after their argument checks: the frame's plan,
// its conditioning and the sampling of the window, on the calling thread
// (no runner) or in row bands run by the host's runner.
#ifndef UNWARP_FRAME_BANDS_H
#define UNWARP_FRAME_BANDS_H

#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "kernels/kernel_table.h"
#include "parallel/bands.h"
#include "process/conditioning.h"
#include "process/mosaic_remap.h"

namespace unwarp {

// Output rows `stride` bytes apart.
struct OutputRows {
    uint8_t* rows;
    std::size_t stride;
};

// unwarp_image after its handle and buffer checks: UNWARP_E_PARAM (nothing
// touched) without usable tables or with a window outside the output frame,
// then the statuses of condition_source and run_bands. src is conditioned
// in place. A null runner runs everything on the calling thread.
int32_t image_in_bands(UnwarpContext& ctx, uint8_t* src, uint8_t* dst, const BandRunner* runner);

// unwarp_image_to_rgb after its checks, likewise.
int32_t image_to_rgb_in_bands(UnwarpContext& ctx, uint8_t* src, const PlaneRow& planes,
                              const BandRunner* runner);

// The frame calls that leave the host's frame as it is: src is read with its
// row stride and conditioned into a copy. Besides the statuses above,
// UNWARP_E_PARAM when a stride is too short for a row, or so long that the
// rows' offsets do not fit an address, and UNWARP_E_NOMEM when there is no
// memory for the copy; in both cases nothing is written.
int32_t image_strided_in_bands(UnwarpContext& ctx, const SourceRows& src, const OutputRows& dst,
                               const BandRunner* runner);

// The colour path's variant: the window's pixels interleaved in `layout`.
// The copy is made only when a pass changes the frame or its rows are not
// tight; with a quality other than nearest nothing is read or written.
int32_t image_to_interleaved_in_bands(UnwarpContext& ctx, const SourceRows& src,
                                      const OutputRows& dst, PixelOrder layout,
                                      const BandRunner* runner);

}  // namespace unwarp

#endif
