// AVX-512 3 x 3 filters: the scalar kernel's separable scheme (per-column
// sums of three rows, then three sums combined) on thirty-two 16-bit lanes.
// Every intermediate fits 16 bits unsigned (at most 16 x 255), and the
// divisions by 16 and 8 act on non-negative values, so shifts give the
// same results.
#include <cstring>

#include "kernels/shared/filter_rules.h"
#include "kernels/x86_avx512/avx512_kernels.h"
#include "kernels/x86_avx512/vector_helpers.h"

namespace unwarp::x86_avx512 {
namespace {

constexpr std::size_t kGroup = 32;

inline __m512i load_32_sums(const uint16_t* p) { return _mm512_loadu_si512(p); }

// The shared rules' lane forms; the scalar forms serve the row tails.
struct Smoothing : SmoothingRule {
    using SmoothingRule::apply;
    using SmoothingRule::column;
    static __m512i column(__m512i above, __m512i centre, __m512i below) {
        return _mm512_add_epi16(_mm512_add_epi16(above, below), _mm512_slli_epi16(centre, 1));
    }
    static __m512i apply(__m512i left, __m512i middle, __m512i right, __m512i) {
        const __m512i sum =
            _mm512_add_epi16(_mm512_add_epi16(left, right), _mm512_slli_epi16(middle, 1));
        return _mm512_srli_epi16(sum, kShift);
    }
};

struct ImpulseSuppression : ImpulseRule {
    using ImpulseRule::apply;
    using ImpulseRule::column;
    static __m512i column(__m512i above, __m512i centre, __m512i below) {
        return _mm512_add_epi16(_mm512_add_epi16(above, below), centre);
    }
    static __m512i apply(__m512i left, __m512i middle, __m512i right, __m512i centre) {
        const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(left, right), middle);
        const __m512i mean = _mm512_srli_epi16(_mm512_sub_epi16(sum, centre), kMeanShift);
        // |C - m| > 16, in signed 16-bit lanes (both values are 0 ... 255).
        const __m512i distance = _mm512_abs_epi16(_mm512_sub_epi16(centre, mean));
        const __mmask32 replace = _mm512_cmpgt_epi16_mask(distance, _mm512_set1_epi16(kThreshold));
        return _mm512_mask_blend_epi16(replace, centre, mean);
    }
};

template <typename Kernel>
void filter_frame(uint8_t* pixels, int32_t frame_width, int32_t height, uint8_t* scratch) {
    const std::size_t width = static_cast<std::size_t>(frame_width);
    uint16_t* columns = reinterpret_cast<uint16_t*>(scratch);
    uint8_t* above = scratch + 2 * width;  // the unfiltered row above
    std::memcpy(above, pixels, width);
    for (int32_t y = 1; y + 1 < height; ++y) {
        uint8_t* row = pixels + static_cast<std::size_t>(y) * width;
        const uint8_t* below = row + width;
        std::size_t x = 0;
        for (; x + kGroup <= width; x += kGroup) {
            const __m512i sums =
                Kernel::column(load_32_bytes_as_epi16(above + x), load_32_bytes_as_epi16(row + x),
                               load_32_bytes_as_epi16(below + x));
            _mm512_storeu_si512(columns + x, sums);
        }
        for (; x < width; ++x) columns[x] = Kernel::column(above[x], row[x], below[x]);
        std::memcpy(above, row, width);
        x = 1;
        for (; x + kGroup + 1 <= width; x += kGroup) {
            const __m512i value =
                Kernel::apply(load_32_sums(columns + x - 1), load_32_sums(columns + x),
                              load_32_sums(columns + x + 1), load_32_bytes_as_epi16(above + x));
            store_32_low_bytes(value, row + x);
        }
        for (; x + 1 < width; ++x)
            row[x] = Kernel::apply(columns[x - 1], columns[x], columns[x + 1], above[x]);
    }
}

}  // namespace

void smoothing(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    filter_frame<Smoothing>(pixels, width, height, scratch);
}

void impulse_suppression(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    filter_frame<ImpulseSuppression>(pixels, width, height, scratch);
}

}  // namespace unwarp::x86_avx512
