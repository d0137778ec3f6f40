// Interleaving colour planes sixteen pixels per step with NEON's
// interleaving stores; the tail goes to the scalar rules.
#include <arm_neon.h>

#include "kernels/arm_neon/neon_kernels.h"
#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::arm_neon {

void interleave3(const PlaneSamples& planes, int32_t count, uint8_t* out) {
    int32_t j = 0;
    // Testing j + 16 rather than j keeps every load and store within the count pixels, so a count
    // below 16 skips the loop.
    for (; j + 16 <= count; j += 16) {
        uint8x16x3_t v;
        v.val[0] = vld1q_u8(planes.red + j);
        v.val[1] = vld1q_u8(planes.green + j);
        v.val[2] = vld1q_u8(planes.blue + j);
        // The cast comes before the multiplication, so the byte offset is computed in std::size_t
        // and not in int32_t.
        vst3q_u8(out + 3 * static_cast<std::size_t>(j), v);
    }
    // With count 37 the loop stops at j = 32, leaving 5 pixels that start at output byte 96.
    scalar::interleave3(PlaneSamples{planes.red + j, planes.green + j, planes.blue + j}, count - j,
                        out + 3 * static_cast<std::size_t>(j));
}

void interleave4(const PlaneSamples& planes, int32_t count, uint8_t* out) {
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        uint8x16x4_t v;
        v.val[0] = vld1q_u8(planes.red + j);
        v.val[1] = vld1q_u8(planes.green + j);
        v.val[2] = vld1q_u8(planes.blue + j);
        // The planes hold no fourth channel, so each pixel's last byte is the constant 255.
        v.val[3] = vdupq_n_u8(255);
        vst4q_u8(out + 4 * static_cast<std::size_t>(j), v);
    }
    scalar::interleave4(PlaneSamples{planes.red + j, planes.green + j, planes.blue + j}, count - j,
                        out + 4 * static_cast<std::size_t>(j));
}

}  // namespace unwarp::arm_neon
