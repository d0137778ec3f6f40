// The tone curve as four 64-byte table lookups per 16 samples: TBL covers
// levels 0-63 (and gives 0 elsewhere), each TBX the next quarter.
#include <arm_neon.h>

#include "kernels/arm_neon/neon_kernels.h"
#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::arm_neon {

void tone(const uint8_t* table, uint8_t* pixels, std::size_t count) {
    const uint8x16x4_t q0 = vld1q_u8_x4(table);
    const uint8x16x4_t q1 = vld1q_u8_x4(table + 64);
    const uint8x16x4_t q2 = vld1q_u8_x4(table + 128);
    const uint8x16x4_t q3 = vld1q_u8_x4(table + 192);
    const uint8x16_t quarter = vdupq_n_u8(64);
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const uint8x16_t level = vld1q_u8(pixels + k);
        uint8x16_t toned = vqtbl4q_u8(q0, level);
        const uint8x16_t second = vsubq_u8(level, quarter);
        toned = vqtbx4q_u8(toned, q1, second);
        const uint8x16_t third = vsubq_u8(second, quarter);
        toned = vqtbx4q_u8(toned, q2, third);
        toned = vqtbx4q_u8(toned, q3, vsubq_u8(third, quarter));
        vst1q_u8(pixels + k, toned);
    }
    scalar::tone(table, pixels + k, count - k);
}

}  // namespace unwarp::arm_neon
