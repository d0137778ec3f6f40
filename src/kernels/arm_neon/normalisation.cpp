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
#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::arm_neon {
namespace {

constexpr int32_t kSpan = 235;
constexpr int32_t kBrightGain = 245;

struct Lanes {
    int32x4_t v[4];
};

Lanes widen(uint8x16_t bytes) {
    const int16x8_t low = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(bytes)));
    const int16x8_t high = vreinterpretq_s16_u16(vmovl_high_u8(bytes));
    return {{vmovl_s16(vget_low_s16(low)), vmovl_high_s16(low), vmovl_s16(vget_low_s16(high)),
             vmovl_high_s16(high)}};
}

// Saturates each lane to 0 ... 255.
uint8x16_t narrow(const Lanes& lanes) {
    const uint16x8_t low = vcombine_u16(vqmovun_s32(lanes.v[0]), vqmovun_s32(lanes.v[1]));
    const uint16x8_t high = vcombine_u16(vqmovun_s32(lanes.v[2]), vqmovun_s32(lanes.v[3]));
    return vcombine_u8(vqmovn_u16(low), vqmovn_u16(high));
}

// The divisor must be non-zero in every lane.
struct SinglePrecision {
    static int32x4_t level(int32x4_t numerator, int32x4_t divisor) {
        const float32x4_t q = vdivq_f32(vcvtq_f32_s32(numerator), vcvtq_f32_s32(divisor));
        return vcvtq_s32_f32(vaddq_f32(q, vdupq_n_f32(10.0f)));
    }
};

struct Integer {
    static int32x4_t level(int32x4_t numerator, int32x4_t divisor) {
        const float32x4_t q = vdivq_f32(vcvtq_f32_s32(numerator), vcvtq_f32_s32(divisor));
        return vaddq_s32(vcvtq_s32_f32(q), vdupq_n_s32(10));
    }
};

// Per lane: numerator, a divisor (replaced by 1 where invalid) and whether
// it was valid; invalid lanes give 0.
template <typename Arithmetic, typename Terms>
void normalise_block(uint8_t* pixels, std::size_t k, const uint8_t* dark, const uint8_t* bright,
                     Terms terms) {
    const Lanes p = widen(vld1q_u8(pixels + k));
    const Lanes d = dark != nullptr ? widen(vld1q_u8(dark + k)) : Lanes{};
    const Lanes b = bright != nullptr ? widen(vld1q_u8(bright + k)) : Lanes{};
    Lanes out;
    for (int q = 0; q < 4; ++q) {
        int32x4_t numerator, divisor;
        uint32x4_t valid;
        terms(p.v[q], d.v[q], b.v[q], numerator, divisor, valid);
        const int32x4_t safe = vbslq_s32(valid, divisor, vdupq_n_s32(1));
        const int32x4_t level = Arithmetic::level(numerator, safe);
        out.v[q] = vandq_s32(level, vreinterpretq_s32_u32(valid));
    }
    vst1q_u8(pixels + k, narrow(out));
}

template <typename Arithmetic>
std::size_t normalise_vector(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                             const uint8_t* bright) {
    const int32x4_t span = vdupq_n_s32(kSpan);
    const int32x4_t gain = vdupq_n_s32(kBrightGain);
    std::size_t k = 0;
    if (dark != nullptr && bright != nullptr) {
        for (; k + 16 <= count; k += 16) {
            normalise_block<Arithmetic>(pixels, k, dark, bright,
                                        [&](int32x4_t p, int32x4_t d, int32x4_t b, int32x4_t& n,
                                            int32x4_t& divisor, uint32x4_t& valid) {
                                            n = vmulq_s32(vsubq_s32(p, d), span);
                                            divisor = vsubq_s32(b, d);
                                            valid = vcgtzq_s32(divisor);
                                        });
        }
    } else if (dark != nullptr) {
        // A dark level of 245 divides by zero and one of 255 is invalid.
        for (; k + 16 <= count; k += 16) {
            normalise_block<Arithmetic>(pixels, k, dark, nullptr,
                                        [&](int32x4_t p, int32x4_t d, int32x4_t, int32x4_t& n,
                                            int32x4_t& divisor, uint32x4_t& valid) {
                                            n = vmulq_s32(vsubq_s32(p, d), span);
                                            divisor = vsubq_s32(gain, d);
                                            valid = vandq_u32(vcltq_s32(d, vdupq_n_s32(255)),
                                                              vmvnq_u32(vceqzq_s32(divisor)));
                                        });
        }
    } else if (bright != nullptr) {
        for (; k + 16 <= count; k += 16) {
            normalise_block<Arithmetic>(pixels, k, nullptr, bright,
                                        [&](int32x4_t p, int32x4_t, int32x4_t b, int32x4_t& n,
                                            int32x4_t& divisor, uint32x4_t& valid) {
                                            n = vmulq_s32(p, gain);
                                            divisor = b;
                                            valid = vmvnq_u32(vceqzq_s32(b));
                                        });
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
