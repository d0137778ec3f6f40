// Colour-mosaic row: the division of each map value by the source width
// runs in double lanes, eight cells at a time, and each cell's four sites
// are read as two 16-bit pairs. Cells in the last column or row of an
// odd-sized frame take the scalar rules.
#include <arm_neon.h>

#include <cstring>

#include "kernels/arm_neon/neon_kernels.h"
#include "kernels/arm_neon/vector_helpers.h"
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/lanes.h"

namespace unwarp::arm_neon {
namespace {

constexpr int32_t kGroup = 8;

// v / width for two 32-bit values. The product with the rounded reciprocal
// is within a factor 1 +- 2^-52 of the quotient, less than the 1 / width
// that separates a non-integer quotient from the next integer (v < 2^32), so
// its truncation is the quotient, or one less where the quotient is exact.
uint32x2_t truncated_product(uint32x2_t v, float64x2_t reciprocal) {
    const float64x2_t product = vmulq_f64(vcvtq_f64_u64(vmovl_u32(v)), reciprocal);
    return vmovn_u64(vcvtq_u64_f64(product));
}

uint32x4_t quotient(uint32x4_t v, float64x2_t reciprocal, uint32x4_t width) {
    const uint32x4_t q = vcombine_u32(truncated_product(vget_low_u32(v), reciprocal),
                                      truncated_product(vget_high_u32(v), reciprocal));
    // The remainder lies in [0, 2 width); at width or above, q was one short.
    // Left uncorrected, such a cell would only look like one in the last
    // column and take the scalar rules; row starts are exact multiples.
    const uint32x4_t remainder = vmlsq_u32(v, q, width);
    return vsubq_u32(q, vcgeq_u32(remainder, width));
}

}  // namespace

void mosaic(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out) {
    const uint8_t* src = s.pixels;
    const std::size_t stride = s.width;
    const uint64_t height = (s.last + 1) / s.width;
    // Cells whose four sites lie inside the frame: xc <= width - 2 and
    // yc <= height - 2. Frames this narrow or short have none.
    if (s.width < 2 || height < 2) {
        scalar::mosaic(s, index, count, mask, out);
        return;
    }
    const uint32x4_t width = vdupq_n_u32(static_cast<uint32_t>(s.width));
    const float64x2_t reciprocal = vdupq_n_f64(1.0 / static_cast<double>(s.width));
    const uint32x4_t even = vdupq_n_u32(~1u);
    const uint32x4_t last_cell_column = vdupq_n_u32(static_cast<uint32_t>(s.width - 2));
    const uint32x4_t last_cell_row = vdupq_n_u32(static_cast<uint32_t>(height - 2));
    const uint8x8_t masks = vdup_n_u8(mask);
    auto vector = [&](int32_t j) {
        const PlaneRow group{out.red + j, out.green + j, out.blue + j};
        uint32x4_t origin[2];
        uint32x4_t outside = vdupq_n_u32(0);
        for (int h = 0; h < 2; ++h) {
            const uint32x4_t v = vreinterpretq_u32_s32(vld1q_s32(index + (j + 4 * h)));
            const uint32x4_t y = quotient(v, reciprocal, width);
            const uint32x4_t xc = vandq_u32(vmlsq_u32(v, y, width), even);
            const uint32x4_t yc = vandq_u32(y, even);
            outside = vorrq_u32(
                outside, vorrq_u32(vcgtq_u32(xc, last_cell_column), vcgtq_u32(yc, last_cell_row)));
            origin[h] = vmlaq_u32(xc, yc, width);
        }
        if (vmaxvq_u32(outside) != 0) return false;
        uint16x8_t first_row = vdupq_n_u16(0);   // green, red
        uint16x8_t second_row = vdupq_n_u16(0);  // blue, green
        for_each_lane<kGroup>([&](auto lane) {
            constexpr int n = decltype(lane)::value;
            const uint8_t* cell = src + vgetq_lane_u32(origin[n / 4], n % 4);
            first_row = vsetq_lane_u16(load_u16(cell), first_row, n);
            second_row = vsetq_lane_u16(load_u16(cell + stride), second_row, n);
        });
        // Even bytes: first green, blue; odd bytes: red, second green.
        const uint8x16_t even_sites =
            vuzp1q_u8(vreinterpretq_u8_u16(first_row), vreinterpretq_u8_u16(second_row));
        const uint8x16_t odd_sites =
            vuzp2q_u8(vreinterpretq_u8_u16(first_row), vreinterpretq_u8_u16(second_row));
        const uint8x8_t green = vhadd_u8(vget_low_u8(even_sites), vget_high_u8(odd_sites));
        vst1_u8(group.red, veor_u8(vget_low_u8(odd_sites), masks));
        vst1_u8(group.green, veor_u8(green, masks));
        vst1_u8(group.blue, veor_u8(vget_high_u8(even_sites), masks));
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::mosaic(s, index + j, n, mask, PlaneRow{out.red + j, out.green + j, out.blue + j});
    };
    for_each_group<kGroup>(0, count, vector, scalar);
}

}  // namespace unwarp::arm_neon
