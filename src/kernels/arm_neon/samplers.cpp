// Row kernels of the grayscale remap. AArch64 has no gather, so taps are
// loaded straight into vector lanes (LD1 to one lane) and the arithmetic
// runs in vectors: nearest and bilinear across output pixels, bicubic
// across the four taps of each row.
#include <arm_neon.h>

#include <cstring>

#include "kernels/arm_neon/neon_kernels.h"
#include "kernels/arm_neon/vector_helpers.h"
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/index_range.h"
#include "kernels/shared/lanes.h"
#include "kernels/shared/sampler_rules.h"

namespace unwarp::arm_neon {
namespace {

// a + (b - a) * f / 256 per lane, for a, b in 0 ... 255 and f in 0 ... 255.
int16x8_t interpolate(int16x8_t a, int16x8_t b, int16x8_t f) {
    const int16x8_t delta = vsubq_s16(b, a);
    const int32x4_t low =
        divide_truncating<kFractionShift>(vmull_s16(vget_low_s16(delta), vget_low_s16(f)));
    const int32x4_t high = divide_truncating<kFractionShift>(vmull_high_s16(delta, f));
    return vaddq_s16(a, vcombine_s16(vmovn_s32(low), vmovn_s32(high)));
}

}  // namespace

void nearest(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* __restrict out) {
    const uint8_t* __restrict pixels = s.pixels;
    const int32_t* __restrict index = cells.index;
    const int32_t count = cells.count;
    const uint8x16_t masks = vdupq_n_u8(mask);
    auto vector = [&](int32_t j) {
        uint8x16_t v = vdupq_n_u8(0);
        for_each_lane<16>([&](auto lane) {
            constexpr int n = decltype(lane)::value;
            v = vld1q_lane_u8(pixels + static_cast<uint32_t>(index[j + n]), v, n);
        });
        vst1q_u8(out + j, veorq_u8(v, masks));
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::nearest(
            s, CellRun{cells.index + j, cells.frac_x + j, cells.frac_y + j, n, cells.interior},
            weights, mask, out + j);
    };
    for_each_group<16>(0, count, vector, scalar);
}

void bilinear(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
              uint8_t mask, uint8_t* __restrict out) {
    const uint8_t* __restrict pixels = s.pixels;
    const std::size_t width = s.width;
    const int32_t* __restrict index = cells.index;
    const uint8_t* __restrict frac_x = cells.frac_x;
    const uint8_t* __restrict frac_y = cells.frac_y;
    const int32_t count = cells.count;
    const uint8x8_t masks = vdup_n_u8(mask);
    // Each row's two taps are read as one 16-bit pair, so the bottom pair's
    // second byte is the last tap. The range starts at 0: the largest index
    // taken as unsigned tests both ends.
    LaneBounds inside{};
    if (!lane_bounds(bilinear_range(s), inside)) {
        scalar::bilinear(s, cells, weights, mask, out);
        return;
    }
    const uint32_t highest = static_cast<uint32_t>(inside.highest);
    const bool interior = cells.interior;
    auto vector = [&](int32_t j) {
        const uint32x4_t first = vreinterpretq_u32_s32(vld1q_s32(index + j));
        const uint32x4_t second = vreinterpretq_u32_s32(vld1q_s32(index + j + 4));
        // Every index of an interior run lies in the range.
        if (!interior && vmaxvq_u32(vmaxq_u32(first, second)) > highest) return false;
        uint16x8_t top = vdupq_n_u16(0);
        uint16x8_t bottom = vdupq_n_u16(0);
        for_each_lane<8>([&](auto lane) {
            constexpr int n = decltype(lane)::value;
            const uint8_t* p = pixels + static_cast<uint32_t>(index[j + n]);
            top = vsetq_lane_u16(load_u16(p), top, n);
            bottom = vsetq_lane_u16(load_u16(p + width), bottom, n);
        });
        // Even bytes are the left taps, odd bytes the right ones.
        const uint8x16_t top_bytes = vreinterpretq_u8_u16(top);
        const uint8x16_t bottom_bytes = vreinterpretq_u8_u16(bottom);
        const uint8x16_t left = vuzp1q_u8(top_bytes, bottom_bytes);
        const uint8x16_t right = vuzp2q_u8(top_bytes, bottom_bytes);
        const int16x8_t fx = widen(vld1_u8(frac_x + j));
        const int16x8_t fy = widen(vld1_u8(frac_y + j));
        const int16x8_t upper =
            interpolate(widen(vget_low_u8(left)), widen(vget_low_u8(right)), fx);
        const int16x8_t lower =
            interpolate(widen(vget_high_u8(left)), widen(vget_high_u8(right)), fx);
        const int16x8_t value = interpolate(upper, lower, fy);
        vst1_u8(out + j, veor_u8(vmovn_u16(vreinterpretq_u16_s16(value)), masks));
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::bilinear(
            s, CellRun{cells.index + j, cells.frac_x + j, cells.frac_y + j, n, cells.interior},
            weights, mask, out + j);
    };
    for_each_group<8>(0, count, vector, scalar);
}

void bicubic(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* __restrict out) {
    const uint8_t* __restrict pixels = s.pixels;
    const std::size_t width = s.width;
    const int32_t* __restrict index = cells.index;
    const uint8_t* __restrict frac_x = cells.frac_x;
    const uint8_t* __restrict frac_y = cells.frac_y;
    const int32_t count = cells.count;
    // Only the clamp range's two ends reach outside the buffer; a group of
    // cells holding one goes the scalar way.
    LaneBounds inside{};
    if (!lane_bounds(bicubic_range(s), inside)) {
        scalar::bicubic(s, cells, weights, mask, out);
        return;
    }
    const int32x4_t low_bound = vdupq_n_s32(inside.lowest);
    const int32x4_t high_bound = vdupq_n_s32(inside.highest);
    const uint8x8_t masks = vdup_n_u8(mask);
    // Every index of an interior run lies in the range.
    const bool interior = cells.interior;
    auto vector = [&](int32_t j) {
        const int32x4_t group = vld1q_s32(index + j);
        const uint32x4_t outside =
            vorrq_u32(vcltq_s32(group, low_bound), vcgtq_s32(group, high_bound));
        if (!interior && vmaxvq_u32(outside) != 0) return false;
        int32x4_t weighted[4];
        for (int n = 0; n < 4; ++n) {
            // The four rows' four taps, one 32-bit lane per row.
            const uint8_t* p = pixels + static_cast<uint32_t>(index[j + n]) - 1 - width;
            uint32x4_t rows = vdupq_n_u32(load_u32(p));
            rows = vsetq_lane_u32(load_u32(p + width), rows, 1);
            rows = vsetq_lane_u32(load_u32(p + 2 * width), rows, 2);
            rows = vsetq_lane_u32(load_u32(p + 3 * width), rows, 3);
            const uint8x16_t taps = vreinterpretq_u8_u32(rows);
            const uint16x8_t rows01 = vmovl_u8(vget_low_u8(taps));
            const uint16x8_t rows23 = vmovl_high_u8(taps);
            const int32x4_t cx = vld1q_s32(weights.w[frac_x[j + n]]);
            const int32x4_t r0 =
                vmulq_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(rows01))), cx);
            const int32x4_t r1 = vmulq_s32(vreinterpretq_s32_u32(vmovl_high_u16(rows01)), cx);
            const int32x4_t r2 =
                vmulq_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(rows23))), cx);
            const int32x4_t r3 = vmulq_s32(vreinterpretq_s32_u32(vmovl_high_u16(rows23)), cx);
            // Pairwise adds leave the four row sums in row order.
            const int32x4_t sums = vpaddq_s32(vpaddq_s32(r0, r1), vpaddq_s32(r2, r3));
            weighted[n] = vmulq_s32(divide_truncating<kCubicRowShift>(sums),
                                    vld1q_s32(weights.w[frac_y[j + n]]));
        }
        // The four cells' totals, then value / 524288 clamped to 0 ... 255
        // by saturating narrows.
        const int32x4_t totals =
            vpaddq_s32(vpaddq_s32(weighted[0], weighted[1]), vpaddq_s32(weighted[2], weighted[3]));
        const uint16x4_t values = vqmovun_s32(divide_truncating<kCubicTotalShift>(totals));
        const uint8x8_t bytes = veor_u8(vqmovn_u16(vcombine_u16(values, values)), masks);
        const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
        std::memcpy(out + j, &four, sizeof four);
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::bicubic(
            s, CellRun{cells.index + j, cells.frac_x + j, cells.frac_y + j, n, cells.interior},
            weights, mask, out + j);
    };
    for_each_group<4>(0, count, vector, scalar);
}

}  // namespace unwarp::arm_neon
