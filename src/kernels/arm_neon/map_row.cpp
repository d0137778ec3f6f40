// The rebuild's per-row step, eight processing columns at a time in single
// precision, each multiply and add rounded separately (no FMA). A group
// with a point at or beyond the frame's last column or row, or a coordinate
// that is not a number, takes the scalar rules, which own the background,
// far-edge and not-a-number cases. In the remaining lanes the saturating
// conversion gives what the scalar truncation gives: a value below the
// int32 range becomes INT32_MIN either way, one above it is a special
// group.
#include <arm_neon.h>

#include "kernels/arm_neon/neon_kernels.h"
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/index_range.h"

namespace unwarp::arm_neon {
namespace {

constexpr int32_t kGroup = 8;

struct Point {
    float32x4_t x, y;
};

// Low byte of (coordinate - truncated) * 256, truncated. The offset is
// never large and positive here, so saturation can only produce INT32_MIN,
// whose low byte 0 the scalar rule gives too.
int32x4_t fraction_bytes(float32x4_t coordinate, int32x4_t truncated) {
    const float32x4_t offset = vsubq_f32(coordinate, vcvtq_f32_s32(truncated));
    return vcvtq_s32_f32(vmulq_f32(offset, vdupq_n_f32(256.0f)));
}

uint8x8_t low_bytes(int32x4_t first, int32x4_t second) {
    return vmovn_u16(vreinterpretq_u16_s16(vcombine_s16(vmovn_s32(first), vmovn_s32(second))));
}

int32x4_t reversed(int32x4_t v) {
    const int32x4_t pairs = vrev64q_s32(v);
    return vextq_s32(pairs, pairs, 2);
}

}  // namespace

void map_row(const MapRow& row, const CellRules& rules, int32_t begin, int32_t end) {
    const float32x4_t row_fraction = vdupq_n_f32(row.row_fraction);
    const float32x4_t lx = vdupq_n_f32(row.lx), ly = vdupq_n_f32(row.ly);
    const float32x4_t span_x = vdupq_n_f32(row.span_x), span_y = vdupq_n_f32(row.span_y);
    const uint32x4_t width = vdupq_n_u32(static_cast<uint32_t>(rules.width));
    // Points with xi >= width - 1 or yi >= height - 1 go to the scalar rules.
    const int32x4_t last_column = vdupq_n_s32(rules.width - 2);
    const int32x4_t last_row = vdupq_n_s32(rules.height - 2);
    const int32x4_t lower = vdupq_n_s32(rules.lower);
    const int32x4_t upper = vdupq_n_s32(rules.upper);
    const int32x4_t even = vdupq_n_s32(~1);
    const int32x4_t odd = vdupq_n_s32(1);
    auto vector = [&](int32_t j) {
        Point p[2];
        int32x4_t xi[2], yi[2];
        uint32x4_t special = vdupq_n_u32(0);
        for (int h = 0; h < 2; ++h) {
            const float32x4_t top = vld1q_f32(row.top + (j + 4 * h));
            const float32x4_t bottom = vld1q_f32(row.bottom + (j + 4 * h));
            const float32x4_t s = vaddq_f32(vmulq_f32(vsubq_f32(bottom, top), row_fraction), top);
            p[h] = {vaddq_f32(vmulq_f32(span_x, s), lx), vaddq_f32(vmulq_f32(span_y, s), ly)};
            xi[h] = vcvtq_s32_f32(p[h].x);
            yi[h] = vcvtq_s32_f32(p[h].y);
            const uint32x4_t numbers =
                vandq_u32(vceqq_f32(p[h].x, p[h].x), vceqq_f32(p[h].y, p[h].y));
            special = vorrq_u32(special, vmvnq_u32(numbers));
            special = vorrq_u32(
                special, vorrq_u32(vcgtq_s32(xi[h], last_column), vcgtq_s32(yi[h], last_row)));
        }
        if (vmaxvq_u32(special) != 0) return false;
        int32x4_t index[2], fx[2], fy[2];
        for (int h = 0; h < 2; ++h) {
            int32x4_t x = xi[h];
            if (rules.mosaic_lock) x = vorrq_s32(vandq_s32(x, even), vandq_s32(yi[h], odd));
            // Wrapping 32-bit arithmetic, as the scalar rule defines: unsigned
            // lanes, where wrapping is defined.
            const int32x4_t i = vreinterpretq_s32_u32(
                vmlaq_u32(vreinterpretq_u32_s32(x), vreinterpretq_u32_s32(yi[h]), width));
            // Below the range takes lower; otherwise above it takes upper (both
            // tests on the unclamped index, as an empty range needs).
            const int32x4_t clamped_high = vbslq_s32(vcgtq_s32(i, upper), upper, i);
            index[h] = vbslq_s32(vcltq_s32(i, lower), lower, clamped_high);
            fx[h] = fraction_bytes(p[h].x, x);
            fy[h] = fraction_bytes(p[h].y, yi[h]);
        }
        uint8x8_t frac_x = low_bytes(fx[0], fx[1]);
        uint8x8_t frac_y = low_bytes(fy[0], fy[1]);
        int32_t column = j;
        if (row.columns_backwards) {
            const int32x4_t first = reversed(index[1]);
            index[1] = reversed(index[0]);
            index[0] = first;
            frac_x = vrev64_u8(frac_x);
            frac_y = vrev64_u8(frac_y);
            column = row.columns - j - kGroup;
        }
        const std::size_t e = static_cast<std::size_t>(column);
        vst1q_s32(row.index + e, index[0]);
        vst1q_s32(row.index + e + 4, index[1]);
        vst1_u8(row.frac_x + e, frac_x);
        vst1_u8(row.frac_y + e, frac_y);
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) { scalar::map_row(row, rules, j, j + n); };
    for_each_group<kGroup>(begin, end, vector, scalar);
}

// The test of a map row the rebuild has just written (still in the cache),
// compiled with this level's flags.
bool indices_within(const int32_t* index, int32_t count, int32_t lowest, int32_t highest) {
    return all_within(index, count, lowest, highest);
}

}  // namespace unwarp::arm_neon
