// The 3 x 3 filters with the scalar level's separable structure: a vertical
// pass of 16-bit column sums and a horizontal pass over three of them, both
// 16 pixels per step; the last few pixels of a row are scalar.
#include <arm_neon.h>

#include <cstring>

#include "kernels/arm_neon/neon_kernels.h"
#include "kernels/shared/filter_rules.h"

namespace unwarp::arm_neon {
namespace {

// The shared rules' lane forms; the scalar forms serve the row tails.
struct Smoothing : SmoothingRule {
    using SmoothingRule::apply;
    using SmoothingRule::column;
    static uint16x8_t column(uint8x8_t above, uint8x8_t centre, uint8x8_t below) {
        return vaddq_u16(vaddl_u8(above, below), vshll_n_u8(centre, 1));
    }
    static uint8x8_t apply(uint16x8_t left, uint16x8_t middle, uint16x8_t right, uint8x8_t) {
        const uint16x8_t sum = vaddq_u16(vaddq_u16(left, right), vshlq_n_u16(middle, 1));
        return vshrn_n_u16(sum, kShift);
    }
};

struct ImpulseSuppression : ImpulseRule {
    using ImpulseRule::apply;
    using ImpulseRule::column;
    static uint16x8_t column(uint8x8_t above, uint8x8_t centre, uint8x8_t below) {
        return vaddw_u8(vaddl_u8(above, below), centre);
    }
    static uint8x8_t apply(uint16x8_t left, uint16x8_t middle, uint16x8_t right, uint8x8_t centre) {
        const uint16x8_t c = vmovl_u8(centre);
        const uint16x8_t mean =
            vshrq_n_u16(vsubq_u16(vaddq_u16(vaddq_u16(left, middle), right), c), kMeanShift);
        // c < mean - 16 and c > mean + 16, without leaving unsigned lanes.
        const uint16x8_t sixteen = vdupq_n_u16(kThreshold);
        const uint16x8_t far = vorrq_u16(vcltq_u16(vaddq_u16(c, sixteen), mean),
                                         vcgtq_u16(c, vaddq_u16(mean, sixteen)));
        return vmovn_u16(vbslq_u16(far, mean, c));
    }
};

template <typename Kernel>
void filter_frame(uint8_t* pixels, int32_t frame_width, int32_t height, uint8_t* scratch) {
    const std::size_t width = static_cast<std::size_t>(frame_width);
    uint16_t* __restrict columns = reinterpret_cast<uint16_t*>(scratch);
    uint8_t* __restrict above = scratch + 2 * width;  // the unfiltered row above
    std::memcpy(above, pixels, width);
    for (int32_t y = 1; y + 1 < height; ++y) {
        uint8_t* __restrict row = pixels + static_cast<std::size_t>(y) * width;
        const uint8_t* __restrict below = row + width;
        std::size_t x = 0;
        for (; x + 16 <= width; x += 16) {
            const uint8x16_t a = vld1q_u8(above + x), c = vld1q_u8(row + x),
                             b = vld1q_u8(below + x);
            vst1q_u16(columns + x, Kernel::column(vget_low_u8(a), vget_low_u8(c), vget_low_u8(b)));
            vst1q_u16(columns + x + 8,
                      Kernel::column(vget_high_u8(a), vget_high_u8(c), vget_high_u8(b)));
        }
        for (; x < width; ++x) columns[x] = Kernel::column(above[x], row[x], below[x]);
        // The unfiltered centre row: read by this row's kernel, and the row
        // above for the next one.
        std::memcpy(above, row, width);
        x = 1;
        for (; x + 17 <= width; x += 16) {
            const uint8x16_t centre = vld1q_u8(above + x);
            const uint8x8_t low = Kernel::apply(vld1q_u16(columns + x - 1), vld1q_u16(columns + x),
                                                vld1q_u16(columns + x + 1), vget_low_u8(centre));
            const uint8x8_t high =
                Kernel::apply(vld1q_u16(columns + x + 7), vld1q_u16(columns + x + 8),
                              vld1q_u16(columns + x + 9), vget_high_u8(centre));
            vst1q_u8(row + x, vcombine_u8(low, high));
        }
        for (; x + 1 < width; ++x) {
            row[x] = Kernel::apply(columns[x - 1], columns[x], columns[x + 1], above[x]);
        }
    }
}

}  // namespace

void smoothing(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    filter_frame<Smoothing>(pixels, width, height, scratch);
}

void impulse_suppression(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    filter_frame<ImpulseSuppression>(pixels, width, height, scratch);
}

}  // namespace unwarp::arm_neon
