// Small AVX-512 helpers shared by this level's files, all with internal
// linkage (see avx512_kernels.h).
#ifndef UNWARP_AVX512_VECTOR_HELPERS_H
#define UNWARP_AVX512_VECTOR_HELPERS_H

// GCC 12's AVX-512 headers start some intrinsics from an undefined
// register value, which its own -Wmaybe-uninitialized then reports at
// every use; the value never reaches a result.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

#include <cstdint>

namespace unwarp::x86_avx512 {
namespace {

inline __m512i load_16_indices(const int32_t* p) { return _mm512_loadu_si512(p); }

// True when any of the sixteen indices, taken as unsigned, exceeds `limit`.
inline bool any_above(__m512i index, uint32_t limit) {
    return _mm512_cmpgt_epu32_mask(index, _mm512_set1_epi32(static_cast<int32_t>(limit))) != 0;
}

// The low bytes of sixteen 32-bit lanes, stored as sixteen bytes.
inline void store_16_low_bytes(__m512i v, uint8_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(v));
}

// Thirty-two 16-bit lanes, each 0 ... 255, stored as thirty-two bytes.
inline void store_32_low_bytes(__m512i v, uint8_t* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi16_epi8(v));
}

inline __m512i load_16_bytes_as_epi32(const uint8_t* p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m512i load_32_bytes_as_epi16(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// v / 2^shift truncated toward zero, per signed 32-bit lane.
template <int shift>
inline __m512i divide_truncating(__m512i v) {
    const __m512i bias = _mm512_srli_epi32(_mm512_srai_epi32(v, 31), 32 - shift);
    return _mm512_srai_epi32(_mm512_add_epi32(v, bias), shift);
}

inline void prefetch(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

}  // namespace
}  // namespace unwarp::x86_avx512

#endif
