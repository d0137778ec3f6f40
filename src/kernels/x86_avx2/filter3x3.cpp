// AVX2 3 x 3 filters: the scalar kernel's separable scheme (per-column sums
// of three rows, then three sums combined) on sixteen 16-bit lanes. Every
// intermediate fits 16 bits unsigned (at most 16 x 255), and the divisions
// by 16 and 8 act on non-negative values, so shifts give the same results.
#include "kernels/shared/filter_rules.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx2/vector_helpers.h"

namespace unwarp::x86_avx2 {
namespace {

constexpr std::size_t kGroup = 16;

inline __m256i load_16_bytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m256i load_16_sums(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen 16-bit lanes, each 0 ... 255, stored as sixteen bytes.
inline void store_16_bytes(__m256i v, uint8_t* out) {
    const __m128i packed =
        _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

// The shared rules' lane forms; the scalar forms serve the row tails.
struct Smoothing : SmoothingRule {
    using SmoothingRule::apply;
    using SmoothingRule::column;
    static __m256i column(__m256i above, __m256i centre, __m256i below) {
        return _mm256_add_epi16(_mm256_add_epi16(above, below), _mm256_slli_epi16(centre, 1));
    }
    static __m256i apply(__m256i left, __m256i middle, __m256i right, __m256i) {
        const __m256i sum =
            _mm256_add_epi16(_mm256_add_epi16(left, right), _mm256_slli_epi16(middle, 1));
        return _mm256_srli_epi16(sum, kShift);
    }
};

struct ImpulseSuppression : ImpulseRule {
    using ImpulseRule::apply;
    using ImpulseRule::column;
    static __m256i column(__m256i above, __m256i centre, __m256i below) {
        return _mm256_add_epi16(_mm256_add_epi16(above, below), centre);
    }
    static __m256i apply(__m256i left, __m256i middle, __m256i right, __m256i centre) {
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(left, right), middle);
        const __m256i mean = _mm256_srli_epi16(_mm256_sub_epi16(sum, centre), kMeanShift);
        // |C - m| > 16, in signed 16-bit lanes (both values are 0 ... 255).
        const __m256i distance = _mm256_abs_epi16(_mm256_sub_epi16(centre, mean));
        const __m256i replace = _mm256_cmpgt_epi16(distance, _mm256_set1_epi16(kThreshold));
        return _mm256_blendv_epi8(centre, mean, replace);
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
            const __m256i sums = Kernel::column(load_16_bytes(above + x), load_16_bytes(row + x),
                                                load_16_bytes(below + x));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns + x), sums);
        }
        for (; x < width; ++x) columns[x] = Kernel::column(above[x], row[x], below[x]);
        std::memcpy(above, row, width);
        x = 1;
        for (; x + kGroup + 1 <= width; x += kGroup) {
            const __m256i value =
                Kernel::apply(load_16_sums(columns + x - 1), load_16_sums(columns + x),
                              load_16_sums(columns + x + 1), load_16_bytes(above + x));
            store_16_bytes(value, row + x);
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

}  // namespace unwarp::x86_avx2
