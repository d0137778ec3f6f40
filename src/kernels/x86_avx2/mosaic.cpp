// AVX2 colour-mosaic row: the division of each map value by the source
// width runs in double precision, eight cells at a time, and the mosaic
// sites are read with two 16-bit loads per cell.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx2/vector_helpers.h"

namespace unwarp::x86_avx2 {
namespace {

constexpr int32_t kGroup = 8;
constexpr int32_t kPrefetchCells = 128;

// v / width for four non-negative 32-bit values. The product with the
// rounded reciprocal is within one part in 2^51 of the quotient, so its
// truncation is the quotient or one less (exact multiples can land just
// below); the remainder test corrects the latter.
inline __m128i quotient4(__m128i v, __m256d reciprocal, __m128i width) {
    const __m128i q = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(v), reciprocal));
    const __m128i remainder = _mm_sub_epi32(v, _mm_mullo_epi32(q, width));
    // remainder lies in [0, 2 width): unsigned compare against width - 1.
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i too_small = _mm_cmpgt_epi32(_mm_xor_si128(remainder, flip),
                                              _mm_xor_si128(_mm_sub_epi32(width, _mm_set1_epi32(1)), flip));
    return _mm_sub_epi32(q, too_small);
}

}  // namespace

void mosaic(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out) {
    const uint8_t* src = s.pixels;
    const std::size_t stride = s.width;
    const __m128i width4 = _mm_set1_epi32(static_cast<int32_t>(s.width));
    const __m256i width8 = _mm256_set1_epi32(static_cast<int32_t>(s.width));
    const __m256d reciprocal = _mm256_set1_pd(1.0 / static_cast<double>(s.width));
    const __m256i even = _mm256_set1_epi32(~1);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i mask_v = _mm256_set1_epi32(mask);
    // Cells whose four sites lie inside the frame: xc <= width - 2 and
    // yc <= height - 2 (the last column or row of an odd-sized frame takes
    // the scalar rules).
    const int64_t height = static_cast<int64_t>((s.last + 1) / s.width);
    const bool any_inside = s.width >= 2 && height >= 2;
    const __m256i last_cell_column = _mm256_set1_epi32(static_cast<int32_t>(s.width) - 2);
    const __m256i last_cell_row = _mm256_set1_epi32(static_cast<int32_t>(height) - 2);
    int32_t j = 0;
    for (; j + kGroup <= count; j += kGroup) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + j));
        const PlaneRow group{out.red + j, out.green + j, out.blue + j};
        // Negative values are huge as unsigned: the scalar kernel takes them.
        if (!any_inside || any_lane(_mm256_cmpgt_epi32(_mm256_setzero_si256(), v))) {
            scalar::mosaic(s, index + j, kGroup, mask, group);
            continue;
        }
        if (j + kPrefetchCells < count) {
            // The cell's own pixel and the one below it (both in the frame).
            const std::size_t ahead = static_cast<uint32_t>(index[j + kPrefetchCells]);
            if (ahead + stride <= s.last) {
                _mm_prefetch(reinterpret_cast<const char*>(src + ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(src + ahead + stride), _MM_HINT_T0);
            }
        }
        const __m256i y = _mm256_set_m128i(quotient4(_mm256_extracti128_si256(v, 1), reciprocal, width4),
                                           quotient4(_mm256_castsi256_si128(v), reciprocal, width4));
        const __m256i x = _mm256_sub_epi32(v, _mm256_mullo_epi32(y, width8));
        const __m256i xc = _mm256_and_si256(x, even);
        const __m256i yc = _mm256_and_si256(y, even);
        const __m256i p = _mm256_add_epi32(_mm256_mullo_epi32(yc, width8), xc);
        if (any_lane(_mm256_or_si256(_mm256_cmpgt_epi32(xc, last_cell_column),
                                     _mm256_cmpgt_epi32(yc, last_cell_row)))) {
            scalar::mosaic(s, index + j, kGroup, mask, group);
            continue;
        }
        const __m128i p_low = _mm256_castsi256_si128(p);
        const __m128i p_high = _mm256_extracti128_si256(p, 1);
        const uint32_t origin[kGroup] = {
            static_cast<uint32_t>(_mm_cvtsi128_si32(p_low)),  static_cast<uint32_t>(_mm_extract_epi32(p_low, 1)),
            static_cast<uint32_t>(_mm_extract_epi32(p_low, 2)), static_cast<uint32_t>(_mm_extract_epi32(p_low, 3)),
            static_cast<uint32_t>(_mm_cvtsi128_si32(p_high)), static_cast<uint32_t>(_mm_extract_epi32(p_high, 1)),
            static_cast<uint32_t>(_mm_extract_epi32(p_high, 2)), static_cast<uint32_t>(_mm_extract_epi32(p_high, 3))};
        __m128i first_row = _mm_setzero_si128();   // green, red
        __m128i second_row = _mm_setzero_si128();  // blue, green
#define UNWARP_MOSAIC_SITES(k)                                                               \
    {                                                                                        \
        const uint8_t* cell = src + origin[k];                        \
        first_row = _mm_insert_epi16(first_row, load_u16(cell), (k));                        \
        second_row = _mm_insert_epi16(second_row, load_u16(cell + stride), (k));             \
    }
        UNWARP_MOSAIC_SITES(0)
        UNWARP_MOSAIC_SITES(1)
        UNWARP_MOSAIC_SITES(2)
        UNWARP_MOSAIC_SITES(3)
        UNWARP_MOSAIC_SITES(4)
        UNWARP_MOSAIC_SITES(5)
        UNWARP_MOSAIC_SITES(6)
        UNWARP_MOSAIC_SITES(7)
#undef UNWARP_MOSAIC_SITES
        const __m256i top = _mm256_cvtepu16_epi32(first_row);
        const __m256i bottom = _mm256_cvtepu16_epi32(second_row);
        const __m256i red = _mm256_srli_epi32(top, 8);
        const __m256i blue = _mm256_and_si256(bottom, low_byte);
        const __m256i green =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_and_si256(top, low_byte), _mm256_srli_epi32(bottom, 8)), 1);
        store_low_bytes(_mm256_xor_si256(red, mask_v), group.red);
        store_low_bytes(_mm256_xor_si256(green, mask_v), group.green);
        store_low_bytes(_mm256_xor_si256(blue, mask_v), group.blue);
    }
    scalar::mosaic(s, index + j, count - j, mask, PlaneRow{out.red + j, out.green + j, out.blue + j});
}

}  // namespace unwarp::x86_avx2
