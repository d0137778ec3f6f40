// The tone pass as a 256-entry byte lookup in four registers: a two-source
// byte permute (VBMI) looks each sample up in both 128-entry halves of the
// table by its low seven bits, and the sample's top bit picks the half.
// Sixty-four samples per step in three instructions and one store.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/x86_avx512/avx512_kernels.h"
#include "kernels/x86_avx512/vector_helpers.h"

namespace unwarp::x86_avx512 {

void tone(const uint8_t* table, uint8_t* pixels, std::size_t count) {
    const __m512i first_quarter = _mm512_loadu_si512(table);
    const __m512i second_quarter = _mm512_loadu_si512(table + 64);
    const __m512i third_quarter = _mm512_loadu_si512(table + 128);
    const __m512i fourth_quarter = _mm512_loadu_si512(table + 192);
    std::size_t k = 0;
    for (; k + 64 <= count; k += 64) {
        const __m512i samples = _mm512_loadu_si512(pixels + k);
        const __m512i low_half = _mm512_permutex2var_epi8(first_quarter, samples, second_quarter);
        const __m512i high_half = _mm512_permutex2var_epi8(third_quarter, samples, fourth_quarter);
        const __m512i toned =
            _mm512_mask_blend_epi8(_mm512_movepi8_mask(samples), low_half, high_half);
        _mm512_storeu_si512(pixels + k, toned);
    }
    scalar::tone(table, pixels + k, count - k);
}

}  // namespace unwarp::x86_avx512
