// Row kernels of the grayscale remap. AArch64 has no gather, so taps are
// loaded straight into vector lanes (LD1 to one lane) and the arithmetic
// runs in vectors: nearest and bilinear across output pixels, bicubic
// across the four taps of each row.
#include <arm_neon.h>

#include <cstring>

#include "kernels/arm_neon/neon_kernels.h"
#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::arm_neon {
namespace {

// Signed division by 2^shift, truncating toward zero as C's / does: a
// negative value is raised by 2^shift - 1 before the arithmetic shift.
template <int shift>
int32x4_t divide_truncating(int32x4_t v) {
    const int32x4_t bias =
        vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(vshrq_n_s32(v, 31)), 32 - shift));
    return vshrq_n_s32(vaddq_s32(v, bias), shift);
}

// a + (b - a) * f / 256 per lane, for a, b in 0 ... 255 and f in 0 ... 255.
int16x8_t interpolate(int16x8_t a, int16x8_t b, int16x8_t f) {
    const int16x8_t delta = vsubq_s16(b, a);
    const int32x4_t low = divide_truncating<8>(vmull_s16(vget_low_s16(delta), vget_low_s16(f)));
    const int32x4_t high = divide_truncating<8>(vmull_high_s16(delta, f));
    return vaddq_s16(a, vcombine_s16(vmovn_s32(low), vmovn_s32(high)));
}

int16x8_t widen(uint8x8_t bytes) { return vreinterpretq_s16_u16(vmovl_u8(bytes)); }

// Unaligned little-endian loads of adjacent taps.
uint16_t load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

void nearest(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* __restrict out) {
    const uint8_t* __restrict pixels = s.pixels;
    const int32_t* __restrict index = cells.index;
    const int32_t count = cells.count;
    const uint8x16_t masks = vdupq_n_u8(mask);
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        uint8x16_t v = vdupq_n_u8(0);
#define UNWARP_NEAREST_LANE(n) v = vld1q_lane_u8(pixels + static_cast<uint32_t>(index[j + n]), v, n)
        UNWARP_NEAREST_LANE(0);
        UNWARP_NEAREST_LANE(1);
        UNWARP_NEAREST_LANE(2);
        UNWARP_NEAREST_LANE(3);
        UNWARP_NEAREST_LANE(4);
        UNWARP_NEAREST_LANE(5);
        UNWARP_NEAREST_LANE(6);
        UNWARP_NEAREST_LANE(7);
        UNWARP_NEAREST_LANE(8);
        UNWARP_NEAREST_LANE(9);
        UNWARP_NEAREST_LANE(10);
        UNWARP_NEAREST_LANE(11);
        UNWARP_NEAREST_LANE(12);
        UNWARP_NEAREST_LANE(13);
        UNWARP_NEAREST_LANE(14);
        UNWARP_NEAREST_LANE(15);
#undef UNWARP_NEAREST_LANE
        vst1q_u8(out + j, veorq_u8(v, masks));
    }
    const CellRun tail{cells.index + j, cells.frac_x + j, cells.frac_y + j, count - j};
    scalar::nearest(s, tail, weights, mask, out + j);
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
    // Each row's two taps are read as one 16-bit pair; the bottom pair of an
    // index at or past this bound would end past the buffer, so a block
    // holding one goes the scalar way.
    const uint32_t pair_limit = static_cast<uint32_t>(s.last - width);
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const uint32x4_t first = vreinterpretq_u32_s32(vld1q_s32(index + j));
        const uint32x4_t second = vreinterpretq_u32_s32(vld1q_s32(index + j + 4));
        if (vmaxvq_u32(vmaxq_u32(first, second)) >= pair_limit) {
            const CellRun block{cells.index + j, cells.frac_x + j, cells.frac_y + j, 8};
            scalar::bilinear(s, block, weights, mask, out + j);
            continue;
        }
        uint16x8_t top = vdupq_n_u16(0);
        uint16x8_t bottom = vdupq_n_u16(0);
#define UNWARP_BILINEAR_LANE(n)                                              \
    do {                                                                     \
        const uint8_t* p = pixels + static_cast<uint32_t>(index[j + n]);    \
        top = vsetq_lane_u16(load_u16(p), top, n);                           \
        bottom = vsetq_lane_u16(load_u16(p + width), bottom, n);             \
    } while (0)
        UNWARP_BILINEAR_LANE(0);
        UNWARP_BILINEAR_LANE(1);
        UNWARP_BILINEAR_LANE(2);
        UNWARP_BILINEAR_LANE(3);
        UNWARP_BILINEAR_LANE(4);
        UNWARP_BILINEAR_LANE(5);
        UNWARP_BILINEAR_LANE(6);
        UNWARP_BILINEAR_LANE(7);
#undef UNWARP_BILINEAR_LANE
        // Even bytes are the left taps, odd bytes the right ones.
        const uint8x16_t top_bytes = vreinterpretq_u8_u16(top);
        const uint8x16_t bottom_bytes = vreinterpretq_u8_u16(bottom);
        const uint8x16_t left = vuzp1q_u8(top_bytes, bottom_bytes);
        const uint8x16_t right = vuzp2q_u8(top_bytes, bottom_bytes);
        const int16x8_t fx = widen(vld1_u8(frac_x + j));
        const int16x8_t fy = widen(vld1_u8(frac_y + j));
        const int16x8_t upper = interpolate(widen(vget_low_u8(left)), widen(vget_low_u8(right)), fx);
        const int16x8_t lower = interpolate(widen(vget_high_u8(left)), widen(vget_high_u8(right)), fx);
        const int16x8_t value = interpolate(upper, lower, fy);
        vst1_u8(out + j, veor_u8(vmovn_u16(vreinterpretq_u16_s16(value)), masks));
    }
    const CellRun tail{cells.index + j, cells.frac_x + j, cells.frac_y + j, count - j};
    scalar::bilinear(s, tail, weights, mask, out + j);
}

void bicubic(const SampledSource& s, const CellRun& cells, const CubicWeights& weights, uint8_t mask,
             uint8_t* __restrict out) {
    const uint8_t* __restrict pixels = s.pixels;
    const std::size_t width = s.width;
    const int32_t* __restrict index = cells.index;
    const uint8_t* __restrict frac_x = cells.frac_x;
    const uint8_t* __restrict frac_y = cells.frac_y;
    const int32_t count = cells.count;
    // The 4 x 4 neighbourhood of index i spans i - 1 - width ... i + 2 +
    // 2 width. Only the clamp range's two ends reach outside the buffer; a
    // group of cells holding one goes the scalar way.
    const int64_t lowest = static_cast<int64_t>(width) + 1;
    const int64_t highest = static_cast<int64_t>(s.last) - 2 * static_cast<int64_t>(width) - 2;
    if (highest < lowest) {
        scalar::bicubic(s, cells, weights, mask, out);
        return;
    }
    const int32x4_t low_bound = vdupq_n_s32(static_cast<int32_t>(lowest));
    const int32x4_t high_bound = vdupq_n_s32(static_cast<int32_t>(highest));
    const uint8x8_t masks = vdup_n_u8(mask);
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const int32x4_t group = vld1q_s32(index + j);
        const uint32x4_t outside = vorrq_u32(vcltq_s32(group, low_bound), vcgtq_s32(group, high_bound));
        if (vmaxvq_u32(outside) != 0) {
            const CellRun part{cells.index + j, cells.frac_x + j, cells.frac_y + j, 4};
            scalar::bicubic(s, part, weights, mask, out + j);
            continue;
        }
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
            const int32x4_t r0 = vmulq_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(rows01))), cx);
            const int32x4_t r1 = vmulq_s32(vreinterpretq_s32_u32(vmovl_high_u16(rows01)), cx);
            const int32x4_t r2 = vmulq_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(rows23))), cx);
            const int32x4_t r3 = vmulq_s32(vreinterpretq_s32_u32(vmovl_high_u16(rows23)), cx);
            // Pairwise adds leave the four row sums in row order.
            const int32x4_t sums = vpaddq_s32(vpaddq_s32(r0, r1), vpaddq_s32(r2, r3));
            weighted[n] = vmulq_s32(divide_truncating<13>(sums), vld1q_s32(weights.w[frac_y[j + n]]));
        }
        // The four cells' totals, then value / 524288 clamped to 0 ... 255
        // by saturating narrows.
        const int32x4_t totals =
            vpaddq_s32(vpaddq_s32(weighted[0], weighted[1]), vpaddq_s32(weighted[2], weighted[3]));
        const uint16x4_t values = vqmovun_s32(divide_truncating<19>(totals));
        const uint8x8_t bytes = veor_u8(vqmovn_u16(vcombine_u16(values, values)), masks);
        const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
        std::memcpy(out + j, &four, sizeof four);
    }
    const CellRun tail{cells.index + j, cells.frac_x + j, cells.frac_y + j, count - j};
    scalar::bicubic(s, tail, weights, mask, out + j);
}

}  // namespace unwarp::arm_neon
