// The colour-mosaic row interleaved: the planes of the mosaic row, a short
// run at a time on the stack, written side by side.
#include <algorithm>

#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::scalar {
namespace {

constexpr int32_t kRun = 256;

}  // namespace

void mosaic_interleaved(const SampledSource& source, const int32_t* index, int32_t count,
                        uint8_t mask, PixelOrder order, uint8_t* out) {
    uint8_t red[kRun], green[kRun], blue[kRun];
    const uint8_t* first = order == PixelOrder::bgr ? blue : red;
    const uint8_t* third = order == PixelOrder::bgr ? red : blue;
    const std::size_t bytes = pixel_bytes(order);
    for (int32_t j = 0; j < count; j += kRun) {
        const int32_t run = std::min(kRun, count - j);
        mosaic(source, index + j, run, mask, PlaneRow{red, green, blue});
        uint8_t* pixel = out + static_cast<std::size_t>(j) * bytes;
        for (int32_t k = 0; k < run; ++k, pixel += bytes) {
            pixel[0] = first[k];
            pixel[1] = green[k];
            pixel[2] = third[k];
            if (order == PixelOrder::rgbx) pixel[3] = 255;
        }
    }
}

}  // namespace unwarp::scalar
