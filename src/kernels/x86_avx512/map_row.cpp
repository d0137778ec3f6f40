// AVX-512 per-row step of the rebuild: sixteen processing columns at a time
// in single precision, each multiply and add rounded separately (no FMA),
// the truncations by cvttps (INT32_MIN for values that don't fit and for
// NaN, as the scalar rules define). Groups with a point at or beyond the
// frame's last column or row take the scalar rules, which own the
// background and far-edge cases.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/index_range.h"
#include "kernels/x86_avx512/avx512_kernels.h"
#include "kernels/x86_avx512/vector_helpers.h"

namespace unwarp::x86_avx512 {
namespace {

constexpr int32_t kGroup = 16;

// Low byte of (coordinate - truncated) * 256, truncated.
inline __m512i fraction_bytes(__m512 coordinate, __m512i truncated) {
    const __m512 offset = _mm512_sub_ps(coordinate, _mm512_cvtepi32_ps(truncated));
    return _mm512_cvttps_epi32(_mm512_mul_ps(offset, _mm512_set1_ps(256.0f)));
}

}  // namespace

void map_row(const MapRow& row, const CellRules& rules, int32_t begin, int32_t end) {
    const __m512 row_fraction = _mm512_set1_ps(row.row_fraction);
    const __m512 lx = _mm512_set1_ps(row.lx), ly = _mm512_set1_ps(row.ly);
    const __m512 span_x = _mm512_set1_ps(row.span_x), span_y = _mm512_set1_ps(row.span_y);
    const __m512i width = _mm512_set1_epi32(rules.width);
    // Points with xi >= width - 1 or yi >= height - 1 go to the scalar rules.
    const __m512i last_column = _mm512_set1_epi32(rules.width - 2);
    const __m512i last_row = _mm512_set1_epi32(rules.height - 2);
    const __m512i lower = _mm512_set1_epi32(rules.lower);
    const __m512i upper = _mm512_set1_epi32(rules.upper);
    const __m512i even = _mm512_set1_epi32(~1);
    const __m512i odd = _mm512_set1_epi32(1);
    const __m512i reversed =
        _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    auto vector = [&](int32_t j) {
        const __m512 top = _mm512_loadu_ps(row.top + j);
        const __m512 bottom = _mm512_loadu_ps(row.bottom + j);
        const __m512 s =
            _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(bottom, top), row_fraction), top);
        const __m512 x = _mm512_add_ps(_mm512_mul_ps(span_x, s), lx);
        const __m512 y = _mm512_add_ps(_mm512_mul_ps(span_y, s), ly);
        __m512i xi = _mm512_cvttps_epi32(x);
        const __m512i yi = _mm512_cvttps_epi32(y);
        if ((_mm512_cmpgt_epi32_mask(xi, last_column) | _mm512_cmpgt_epi32_mask(yi, last_row)) != 0)
            return false;
        if (rules.mosaic_lock) {
            xi = _mm512_or_si512(_mm512_and_si512(xi, even), _mm512_and_si512(yi, odd));
        }
        __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(yi, width), xi);
        // Below the range takes lower; otherwise above it takes upper (both
        // tests on the unclamped index, as an empty range needs).
        const __mmask16 below = _mm512_cmpgt_epi32_mask(lower, index);
        const __mmask16 above = _mm512_cmpgt_epi32_mask(index, upper);
        index = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(index, above, upper), below, lower);
        __m512i fx = fraction_bytes(x, xi);
        __m512i fy = fraction_bytes(y, yi);
        int32_t column = j;
        if (row.columns_backwards) {
            index = _mm512_permutexvar_epi32(reversed, index);
            fx = _mm512_permutexvar_epi32(reversed, fx);
            fy = _mm512_permutexvar_epi32(reversed, fy);
            column = row.columns - j - kGroup;
        }
        const std::size_t e = static_cast<std::size_t>(column);
        _mm512_storeu_si512(row.index + e, index);
        // The truncating narrowing keeps each fraction's low byte.
        store_16_low_bytes(fx, row.frac_x + e);
        store_16_low_bytes(fy, row.frac_y + e);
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

}  // namespace unwarp::x86_avx512
