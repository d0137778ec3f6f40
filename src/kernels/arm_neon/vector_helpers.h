// Small NEON helpers shared by this level's files, all with internal
// linkage (see kernels/shared/linkage.h).
#ifndef UNWARP_NEON_VECTOR_HELPERS_H
#define UNWARP_NEON_VECTOR_HELPERS_H

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

namespace unwarp::arm_neon {
namespace {

// Unaligned little-endian loads of adjacent taps, without aliasing concerns.
inline uint16_t load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight bytes widened to eight signed 16-bit lanes.
inline int16x8_t widen(uint8x8_t bytes) { return vreinterpretq_s16_u16(vmovl_u8(bytes)); }

// Sixteen signed 16-bit lanes (two vectors) widened to four vectors of
// 32-bit lanes, in order.
inline void widen(int16x8_t low, int16x8_t high, int32x4_t out[4]) {
    out[0] = vmovl_s16(vget_low_s16(low));
    out[1] = vmovl_high_s16(low);
    out[2] = vmovl_s16(vget_low_s16(high));
    out[3] = vmovl_high_s16(high);
}

// Signed division by 2^shift, truncating toward zero as C's / does: a
// negative value is raised by 2^shift - 1 before the arithmetic shift.
template <int shift>
inline int32x4_t divide_truncating(int32x4_t v) {
    const int32x4_t bias =
        vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(vshrq_n_s32(v, 31)), 32 - shift));
    return vshrq_n_s32(vaddq_s32(v, bias), shift);
}

}  // namespace
}  // namespace unwarp::arm_neon

#endif
