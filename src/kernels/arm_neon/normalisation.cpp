// Flat-field normalisation, 16 samples per step in four float lanes each.
//
// Both arithmetics divide in single precision here. The grayscale one does
// so by definition; for the colour one the truncated float quotient equals
// the truncated integer quotient: |numerator| <= 255 * 245 and 1 <= |divisor|
// <= 255, so the quotient's rounding error (at most |q| * 2^-24 < 0.004 /
// |divisor|) is smaller than its distance 1 / |divisor| from any integer it
// does not equal. Clamping happens after the truncation, through saturating
// narrows, which gives the scalar bytes in both cases.
#include <arm_neon.h>

#include "kernels/arm_neon/neon_kernels.h"
#include "kernels/arm_neon/vector_helpers.h"
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/normalisation_rules.h"

namespace unwarp::arm_neon {
namespace {

// The factors as the 16-bit multiplies take them.
constexpr int16_t kSpan16 = static_cast<int16_t>(kSpan);
constexpr int16_t kBrightGain16 = static_cast<int16_t>(kBrightGain);

// Sixteen lanes of numerators and divisors, four int32 vectors each. Lanes
// whose case gives 0 are marked in `valid` (one byte per lane) and cleared
// at the end. Their divisors are made non-zero all the same: an infinite
// quotient would overflow the integer path's + 10.
struct Terms {
    int32x4_t numerator[4];
    int32x4_t divisor[4];
    uint8x16_t valid;
};

// (a - b) per lane; the difference of two bytes fits a signed 16-bit lane.
int16x8_t difference_low(uint8x16_t a, uint8x16_t b) {
    return vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a), vget_low_u8(b)));
}
int16x8_t difference_high(uint8x16_t a, uint8x16_t b) {
    return vreinterpretq_s16_u16(vsubl_high_u8(a, b));
}

void scaled(int16x8_t low, int16x8_t high, int16_t factor, int32x4_t out[4]) {
    out[0] = vmull_n_s16(vget_low_s16(low), factor);
    out[1] = vmull_high_n_s16(low, factor);
    out[2] = vmull_n_s16(vget_low_s16(high), factor);
    out[3] = vmull_high_n_s16(high, factor);
}

// Both references: (p - d) * 235 / (b - d), valid where b > d.
Terms both_terms(uint8x16_t p, uint8x16_t d, uint8x16_t b) {
    Terms t;
    scaled(difference_low(p, d), difference_high(p, d), kSpan16, t.numerator);
    const int16x8_t one = vdupq_n_s16(1);
    widen(vmaxq_s16(difference_low(b, d), one), vmaxq_s16(difference_high(b, d), one), t.divisor);
    t.valid = vcgtq_u8(b, d);
    return t;
}

// Dark reference only: (p - d) * 235 / (245 - d), valid where d < 255 and
// d != 245. A dark level above 245 gives a negative divisor, used as it is;
// one of 245 a zero divisor, whose lane divides by 1 instead.
Terms dark_terms(uint8x16_t p, uint8x16_t d) {
    Terms t;
    scaled(difference_low(p, d), difference_high(p, d), kSpan16, t.numerator);
    const uint8x16_t gain = vdupq_n_u8(static_cast<uint8_t>(kBrightGain));
    const uint8x16_t zero_divisor = vceqq_u8(d, gain);
    const uint8x16_t raise = vandq_u8(zero_divisor, vdupq_n_u8(1));
    widen(vaddq_s16(difference_low(gain, d), vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(raise)))),
          vaddq_s16(difference_high(gain, d), vreinterpretq_s16_u16(vmovl_high_u8(raise))),
          t.divisor);
    t.valid = vbicq_u8(vcltq_u8(d, vdupq_n_u8(static_cast<uint8_t>(kUnusableDark))), zero_divisor);
    return t;
}

// Bright reference only: p * 245 / b, valid where b != 0.
Terms bright_terms(uint8x16_t p, uint8x16_t b) {
    Terms t;
    scaled(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(p))), vreinterpretq_s16_u16(vmovl_high_u8(p)),
           kBrightGain16, t.numerator);
    const uint8x16_t safe = vmaxq_u8(b, vdupq_n_u8(1));
    widen(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(safe))),
          vreinterpretq_s16_u16(vmovl_high_u8(safe)), t.divisor);
    t.valid = vtstq_u8(b, b);
    return t;
}

struct SinglePrecision {
    static int32x4_t level(int32x4_t numerator, int32x4_t divisor) {
        const float32x4_t q = vdivq_f32(vcvtq_f32_s32(numerator), vcvtq_f32_s32(divisor));
        return vcvtq_s32_f32(vaddq_f32(q, vdupq_n_f32(static_cast<float>(kBlackLevel))));
    }
};

struct Integer {
    static int32x4_t level(int32x4_t numerator, int32x4_t divisor) {
        const float32x4_t q = vdivq_f32(vcvtq_f32_s32(numerator), vcvtq_f32_s32(divisor));
        return vaddq_s32(vcvtq_s32_f32(q), vdupq_n_s32(kBlackLevel));
    }
};

// The levels clamped to 0 ... 255 by saturating narrows; invalid lanes 0.
template <typename Arithmetic>
void store_levels(const Terms& t, uint8_t* out) {
    int32x4_t level[4];
    for (int q = 0; q < 4; ++q) level[q] = Arithmetic::level(t.numerator[q], t.divisor[q]);
    const uint16x8_t low = vcombine_u16(vqmovun_s32(level[0]), vqmovun_s32(level[1]));
    const uint16x8_t high = vcombine_u16(vqmovun_s32(level[2]), vqmovun_s32(level[3]));
    vst1q_u8(out, vandq_u8(vcombine_u8(vqmovn_u16(low), vqmovn_u16(high)), t.valid));
}

template <typename Arithmetic>
std::size_t normalise_vector(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                             const uint8_t* bright) {
    std::size_t k = 0;
    if (dark != nullptr && bright != nullptr) {
        for (; k + 16 <= count; k += 16) {
            store_levels<Arithmetic>(
                both_terms(vld1q_u8(pixels + k), vld1q_u8(dark + k), vld1q_u8(bright + k)),
                pixels + k);
        }
    } else if (dark != nullptr) {
        for (; k + 16 <= count; k += 16) {
            store_levels<Arithmetic>(dark_terms(vld1q_u8(pixels + k), vld1q_u8(dark + k)),
                                     pixels + k);
        }
    } else if (bright != nullptr) {
        for (; k + 16 <= count; k += 16) {
            store_levels<Arithmetic>(bright_terms(vld1q_u8(pixels + k), vld1q_u8(bright + k)),
                                     pixels + k);
        }
    }
    return k;
}

template <typename Arithmetic, typename ScalarTail>
void normalise(uint8_t* pixels, std::size_t count, const uint8_t* dark, const uint8_t* bright,
               ScalarTail tail) {
    const std::size_t k = normalise_vector<Arithmetic>(pixels, count, dark, bright);
    tail(pixels + k, count - k, dark != nullptr ? dark + k : nullptr,
         bright != nullptr ? bright + k : nullptr);
}

}  // namespace

void normalise_single_precision(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                                const uint8_t* bright) {
    normalise<SinglePrecision>(pixels, count, dark, bright, scalar::normalise_single_precision);
}

void normalise_integer(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                       const uint8_t* bright) {
    normalise<Integer>(pixels, count, dark, bright, scalar::normalise_integer);
}

}  // namespace unwarp::arm_neon
