// AVX2 per-row step of the rebuild: eight processing columns at a time in
// single precision, each multiply and add rounded separately (no FMA), the
// truncations by cvttps (INT32_MIN for values that don't fit and for NaN,
// as the scalar rules define). Groups with a point at or beyond the frame's
// last column or row take the scalar rules, which own the background and
// far-edge cases.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/index_range.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx2/vector_helpers.h"

namespace unwarp::x86_avx2 {
namespace {

constexpr int32_t kGroup = 8;

// Low byte of (coordinate - truncated) * 256, truncated.
inline __m256i fraction_bytes(__m256 coordinate, __m256i truncated) {
    const __m256 offset = _mm256_sub_ps(coordinate, _mm256_cvtepi32_ps(truncated));
    const __m256i scaled = _mm256_cvttps_epi32(_mm256_mul_ps(offset, _mm256_set1_ps(256.0f)));
    return _mm256_and_si256(scaled, _mm256_set1_epi32(0xFF));
}

}  // namespace

void map_row(const MapRow& row, const CellRules& rules, int32_t begin, int32_t end) {
    const __m256 row_fraction = _mm256_set1_ps(row.row_fraction);
    const __m256 lx = _mm256_set1_ps(row.lx), ly = _mm256_set1_ps(row.ly);
    const __m256 span_x = _mm256_set1_ps(row.span_x), span_y = _mm256_set1_ps(row.span_y);
    const __m256i width = _mm256_set1_epi32(rules.width);
    // Points with xi >= width - 1 or yi >= height - 1 go to the scalar rules.
    const __m256i last_column = _mm256_set1_epi32(rules.width - 2);
    const __m256i last_row = _mm256_set1_epi32(rules.height - 2);
    const __m256i lower = _mm256_set1_epi32(rules.lower);
    const __m256i upper = _mm256_set1_epi32(rules.upper);
    const __m256i even = _mm256_set1_epi32(~1);
    const __m256i odd = _mm256_set1_epi32(1);
    const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    auto vector = [&](int32_t j) {
        const __m256 top = _mm256_loadu_ps(row.top + j);
        const __m256 bottom = _mm256_loadu_ps(row.bottom + j);
        const __m256 s =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(bottom, top), row_fraction), top);
        const __m256 x = _mm256_add_ps(_mm256_mul_ps(span_x, s), lx);
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(span_y, s), ly);
        __m256i xi = _mm256_cvttps_epi32(x);
        const __m256i yi = _mm256_cvttps_epi32(y);
        const __m256i special =
            _mm256_or_si256(_mm256_cmpgt_epi32(xi, last_column), _mm256_cmpgt_epi32(yi, last_row));
        if (any_lane(special)) return false;
        if (rules.mosaic_lock) {
            xi = _mm256_or_si256(_mm256_and_si256(xi, even), _mm256_and_si256(yi, odd));
        }
        __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(yi, width), xi);
        // Below the range takes lower; otherwise above it takes upper (both
        // tests on the unclamped index, as an empty range needs).
        const __m256i below = _mm256_cmpgt_epi32(lower, index);
        const __m256i above = _mm256_cmpgt_epi32(index, upper);
        index = _mm256_blendv_epi8(_mm256_blendv_epi8(index, upper, above), lower, below);
        __m256i fx = fraction_bytes(x, xi);
        __m256i fy = fraction_bytes(y, yi);
        int32_t column = j;
        if (row.columns_backwards) {
            index = _mm256_permutevar8x32_epi32(index, reversed);
            fx = _mm256_permutevar8x32_epi32(fx, reversed);
            fy = _mm256_permutevar8x32_epi32(fy, reversed);
            column = row.columns - j - kGroup;
        }
        const std::size_t e = static_cast<std::size_t>(column);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.index + e), index);
        store_low_bytes(fx, row.frac_x + e);
        store_low_bytes(fy, row.frac_y + e);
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

}  // namespace unwarp::x86_avx2
