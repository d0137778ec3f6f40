// The tone pass as a 256-entry byte lookup in registers: the table's sixteen
// 16-entry rows are looked up by the low nibble (vpshufb), and a tree of
// blends picks the row by the four high bits. Thirty-two samples per step
// and one store, where the byte loop is bound by one store per sample.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx2/vector_helpers.h"

namespace unwarp::x86_avx2 {

void tone(const uint8_t* table, uint8_t* pixels, std::size_t count) {
    __m256i rows[16];
    for (std::size_t r = 0; r < 16; ++r) {
        rows[r] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * r)));
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    std::size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + k));
        const __m256i column = _mm256_and_si256(samples, low_nibble);
        // Blends test bit 7 of each byte: bring bits 4, 5 and 6 there (a
        // 16-bit shift moves a byte's bits up within that byte's top bit).
        const __m256i bit4 = _mm256_slli_epi16(samples, 3);
        const __m256i bit5 = _mm256_slli_epi16(samples, 2);
        const __m256i bit6 = _mm256_slli_epi16(samples, 1);
        __m256i pairs[8];
        for (std::size_t m = 0; m < 8; ++m) {
            pairs[m] = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows[2 * m], column),
                                          _mm256_shuffle_epi8(rows[2 * m + 1], column), bit4);
        }
        __m256i quads[4];
        for (std::size_t m = 0; m < 4; ++m)
            quads[m] = _mm256_blendv_epi8(pairs[2 * m], pairs[2 * m + 1], bit5);
        const __m256i low_half = _mm256_blendv_epi8(quads[0], quads[1], bit6);
        const __m256i high_half = _mm256_blendv_epi8(quads[2], quads[3], bit6);
        const __m256i toned = _mm256_blendv_epi8(low_half, high_half, samples);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + k), toned);
    }
    scalar::tone(table, pixels + k, count - k);
}

}  // namespace unwarp::x86_avx2
