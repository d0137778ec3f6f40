// AVX2 row kernels of the grayscale remap. Eight cells per step (sixteen for
// bilinear, whose arithmetic fits 16-bit lanes); the taps
// are loaded with plain scalar loads and assembled in registers (gathers
// and stack round trips are slower on the cores this level targets), and
// the source is prefetched a fixed distance ahead along the map.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/index_range.h"
#include "kernels/shared/lanes.h"
#include "kernels/shared/sampler_rules.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx2/vector_helpers.h"

namespace unwarp::x86_avx2 {
namespace {

constexpr int32_t kGroup = 8;
constexpr int32_t kPrefetchCells = 128;

inline void prefetch(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

inline __m256i load_index(const int32_t* index) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index));
}

// The bounds of an index range in every lane.
struct VectorBounds {
    __m256i lowest;
    __m256i highest;
};

inline VectorBounds vector_bounds(const LaneBounds& b) {
    return {_mm256_set1_epi32(b.lowest), _mm256_set1_epi32(b.highest)};
}

// True when any of the eight indices, taken as unsigned, exceeds `limit`.
inline bool any_above(__m256i index, uint32_t limit) {
    const __m256i flip = _mm256_set1_epi32(INT32_MIN);
    const __m256i biased_limit = _mm256_set1_epi32(static_cast<int32_t>(limit ^ 0x80000000u));
    return any_lane(_mm256_cmpgt_epi32(_mm256_xor_si256(index, flip), biased_limit));
}

// True when any of the eight indices lies outside the bounds.
inline bool any_outside(__m256i index, const VectorBounds& b) {
    return any_lane(
        _mm256_or_si256(_mm256_cmpgt_epi32(b.lowest, index), _mm256_cmpgt_epi32(index, b.highest)));
}

// a + (b - a) * f / 256 with the division truncating toward zero, per
// 16-bit lane, for a, b in 0 ... 255 and f in 0 ... 255: a * (256 - f) + b * f
// is 256 a + (b - a) f and stays below 65281, and adding 255 when b < a
// turns the shift's rounding down into the truncation toward zero (with
// f = 0 the bias vanishes in the shift).
inline __m256i lerp16(__m256i a, __m256i b, __m256i f) {
    const __m256i weighted = _mm256_add_epi16(
        _mm256_mullo_epi16(a, _mm256_sub_epi16(_mm256_set1_epi16(kFractionOne), f)),
        _mm256_mullo_epi16(b, f));
    const __m256i bias =
        _mm256_and_si256(_mm256_cmpgt_epi16(a, b), _mm256_set1_epi16(kFractionOne - 1));
    return _mm256_srli_epi16(_mm256_add_epi16(weighted, bias), kFractionShift);
}

inline __m256i load_16_fractions(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

void nearest(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    const uint8_t* pixels = s.pixels;
    const int32_t* index = cells.index;
    const int32_t count = cells.count;
    const uint64_t mask8 = mask * 0x0101010101010101ull;
    auto vector = [&](int32_t j) {
        if (j + kPrefetchCells < count)
            prefetch(pixels + static_cast<uint32_t>(index[j + kPrefetchCells]));
        uint64_t packed = 0;
        for (int k = 0; k < kGroup; ++k) {
            packed |= uint64_t{pixels[static_cast<uint32_t>(index[j + k])]} << (8 * k);
        }
        packed ^= mask8;
        std::memcpy(out + j, &packed, sizeof packed);
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::nearest(s, CellRun{index + j, nullptr, nullptr, n, cells.interior}, weights, mask,
                        out + j);
    };
    for_each_group<kGroup>(0, count, vector, scalar);
}

void bilinear(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
              uint8_t mask, uint8_t* out) {
    const uint8_t* pixels = s.pixels;
    const std::size_t width = s.width;
    const int32_t* index = cells.index;
    const uint8_t* frac_x = cells.frac_x;
    const uint8_t* frac_y = cells.frac_y;
    const int32_t count = cells.count;
    const __m256i mask_v = _mm256_set1_epi16(mask);
    const __m256i low_byte = _mm256_set1_epi16(0xFF);
    // The range starts at 0: an unsigned comparison tests both ends.
    LaneBounds inside{};
    if (!lane_bounds(bilinear_range(s), inside)) {
        scalar::bilinear(s, cells, weights, mask, out);
        return;
    }
    const uint32_t limit = static_cast<uint32_t>(inside.highest);
    // Every index of an interior run lies in the range.
    const bool interior = cells.interior;
    constexpr int32_t kCells = 2 * kGroup;
    auto vector = [&](int32_t j) {
        if (!interior && (any_above(load_index(index + j), limit) ||
                          any_above(load_index(index + j + kGroup), limit))) {
            return false;
        }
        if (j + kPrefetchCells < count) {
            const uint8_t* ahead = pixels + static_cast<uint32_t>(index[j + kPrefetchCells]);
            prefetch(ahead);
            prefetch(ahead + width);
        }
        // Per cell the pairs (p00, p10) and (p01, p11) as 16-bit loads.
        __m128i top_low = _mm_setzero_si128(), top_high = _mm_setzero_si128();
        __m128i bottom_low = _mm_setzero_si128(), bottom_high = _mm_setzero_si128();
        auto load_pairs = [&](__m128i& top, __m128i& bottom, const int32_t* group) {
            for_each_lane<kGroup>([&](auto lane) {
                constexpr int k = decltype(lane)::value;
                const uint8_t* p = pixels + static_cast<uint32_t>(group[k]);
                top = _mm_insert_epi16(top, load_u16(p), k);
                bottom = _mm_insert_epi16(bottom, load_u16(p + width), k);
            });
        };
        load_pairs(top_low, bottom_low, index + j);
        load_pairs(top_high, bottom_high, index + j + kGroup);
        const __m256i top = _mm256_set_m128i(top_high, top_low);
        const __m256i bottom = _mm256_set_m128i(bottom_high, bottom_low);
        const __m256i fx = load_16_fractions(frac_x + j);
        const __m256i fy = load_16_fractions(frac_y + j);
        const __m256i upper =
            lerp16(_mm256_and_si256(top, low_byte), _mm256_srli_epi16(top, 8), fx);
        const __m256i lower =
            lerp16(_mm256_and_si256(bottom, low_byte), _mm256_srli_epi16(bottom, 8), fx);
        const __m256i value = _mm256_xor_si256(lerp16(upper, lower, fy), mask_v);
        const __m128i packed =
            _mm_packus_epi16(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), packed);
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::bilinear(s, CellRun{index + j, frac_x + j, frac_y + j, n, cells.interior}, weights,
                         mask, out + j);
    };
    for_each_group<kCells>(0, count, vector, scalar);
}

namespace {

// The 16 taps of one cell's 4 x 4 neighbourhood, rows y - 1 ... y + 2,
// widened to 16-bit lanes.
inline __m256i cubic_taps(const uint8_t* first, std::size_t width) {
    __m128i rows = _mm_cvtsi32_si128(load_i32(first));
    rows = _mm_insert_epi32(rows, load_i32(first + width), 1);
    rows = _mm_insert_epi32(rows, load_i32(first + 2 * width), 2);
    rows = _mm_insert_epi32(rows, load_i32(first + 3 * width), 3);
    return _mm256_cvtepu8_epi16(rows);
}

// The four column-weighted sums c0 p0 + c1 p1 + c2 p2 + c3 p3 of one cell
// as pairs: lanes (2k, 2k + 1) add up to row k's sum. Each weight is split
// as 256 * high + low, so both multiply-adds stay within 16-bit factors.
inline __m256i cubic_row_pairs(__m256i taps, const CubicWeights& weights, uint8_t fx) {
    int64_t high, low;
    std::memcpy(&high, weights.high[fx], sizeof high);
    std::memcpy(&low, weights.low[fx], sizeof low);
    const __m256i from_high = _mm256_madd_epi16(taps, _mm256_set1_epi64x(high));
    const __m256i from_low = _mm256_madd_epi16(taps, _mm256_set1_epi64x(low));
    return _mm256_add_epi32(_mm256_slli_epi32(from_high, 8), from_low);
}

// Row weights of two cells, ordered like the row sums of cubic_pair_sums.
inline __m256i cubic_row_weights(const CubicWeights& weights, uint8_t fy_a, uint8_t fy_b) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights.w[fy_a]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights.w[fy_b]));
    return _mm256_set_m128i(_mm_unpackhi_epi64(a, b), _mm_unpacklo_epi64(a, b));
}

// Totals of two cells a and b before the final division: lanes of the
// result are (a's rows 0 + 2, a's rows 1 + 3, b's rows 0 + 2, b's 1 + 3).
inline __m128i cubic_pair_sums(const uint8_t* pixels, std::size_t width, const int32_t* index,
                               const uint8_t* frac_x, const uint8_t* frac_y,
                               const CubicWeights& weights, int k) {
    const uint8_t* first_a = pixels + (static_cast<std::size_t>(index[k]) - 1 - width);
    const uint8_t* first_b = pixels + (static_cast<std::size_t>(index[k + 1]) - 1 - width);
    const __m256i pairs_a = cubic_row_pairs(cubic_taps(first_a, width), weights, frac_x[k]);
    const __m256i pairs_b = cubic_row_pairs(cubic_taps(first_b, width), weights, frac_x[k + 1]);
    // (a0, a1, b0, b1 | a2, a3, b2, b3): the four row sums of both cells.
    const __m256i sums = divide_truncating<kCubicRowShift>(_mm256_hadd_epi32(pairs_a, pairs_b));
    const __m256i weighted =
        _mm256_mullo_epi32(sums, cubic_row_weights(weights, frac_y[k], frac_y[k + 1]));
    return _mm_add_epi32(_mm256_castsi256_si128(weighted), _mm256_extracti128_si256(weighted, 1));
}

}  // namespace

void bicubic(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    const uint8_t* pixels = s.pixels;
    const std::size_t width = s.width;
    const int32_t* index = cells.index;
    const uint8_t* frac_x = cells.frac_x;
    const uint8_t* frac_y = cells.frac_y;
    const int32_t count = cells.count;
    const __m256i mask_v = _mm256_set1_epi32(mask);
    LaneBounds inside{};
    if (!lane_bounds(bicubic_range(s), inside)) {
        scalar::bicubic(s, cells, weights, mask, out);
        return;
    }
    const VectorBounds bounds = vector_bounds(inside);
    // Every index of an interior run lies in the range.
    const bool interior = cells.interior;
    auto vector = [&](int32_t j) {
        if (!interior && any_outside(load_index(index + j), bounds)) return false;
        if (j + kPrefetchCells < count) {
            // Rows y - 1 ... y + 2 of a cell ahead, kept inside the buffer.
            const std::size_t ahead = static_cast<uint32_t>(index[j + kPrefetchCells]);
            for (std::size_t r = 0; r < 4; ++r) {
                const std::size_t row = ahead + r * width;
                if (row >= width && row - width <= s.last) prefetch(pixels + (row - width));
            }
        }
        const int32_t* idx = index + j;
        const uint8_t* fx = frac_x + j;
        const uint8_t* fy = frac_y + j;
        const __m128i first =
            _mm_hadd_epi32(cubic_pair_sums(pixels, width, idx, fx, fy, weights, 0),
                           cubic_pair_sums(pixels, width, idx, fx, fy, weights, 2));
        const __m128i second =
            _mm_hadd_epi32(cubic_pair_sums(pixels, width, idx, fx, fy, weights, 4),
                           cubic_pair_sums(pixels, width, idx, fx, fy, weights, 6));
        const __m256i value = divide_truncating<kCubicTotalShift>(_mm256_set_m128i(second, first));
        const __m256i bounded = _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()),
                                                 _mm256_set1_epi32(255));
        store_low_bytes(_mm256_xor_si256(bounded, mask_v), out + j);
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::bicubic(s, CellRun{index + j, frac_x + j, frac_y + j, n, cells.interior}, weights,
                        mask, out + j);
    };
    for_each_group<kGroup>(0, count, vector, scalar);
}

}  // namespace unwarp::x86_avx2
