// The colour-mosaic row interleaved: the level's mosaic row into planes on
// the stack, a short run at a time, then NEON's interleaving stores sixteen
// pixels per step (the tail through the scalar rules).
#include <arm_neon.h>

#include <algorithm>

#include "kernels/arm_neon/neon_kernels.h"

namespace unwarp::arm_neon {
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
        uint8_t* row = out + static_cast<std::size_t>(j) * bytes;
        int32_t k = 0;
        for (; k + 16 <= run; k += 16) {
            uint8_t* pixel = row + static_cast<std::size_t>(k) * bytes;
            if (order == PixelOrder::rgbx) {
                uint8x16x4_t v;
                v.val[0] = vld1q_u8(first + k);
                v.val[1] = vld1q_u8(green + k);
                v.val[2] = vld1q_u8(third + k);
                v.val[3] = vdupq_n_u8(255);
                vst4q_u8(pixel, v);
            } else {
                uint8x16x3_t v;
                v.val[0] = vld1q_u8(first + k);
                v.val[1] = vld1q_u8(green + k);
                v.val[2] = vld1q_u8(third + k);
                vst3q_u8(pixel, v);
            }
        }
        for (uint8_t* pixel = row + static_cast<std::size_t>(k) * bytes; k < run;
             ++k, pixel += bytes) {
            pixel[0] = first[k];
            pixel[1] = green[k];
            pixel[2] = third[k];
            if (order == PixelOrder::rgbx) pixel[3] = 255;
        }
    }
}

}  // namespace unwarp::arm_neon
