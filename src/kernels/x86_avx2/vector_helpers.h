// Small AVX2 helpers shared by this level's files, all with internal
// linkage (see avx2_kernels.h).
#ifndef UNWARP_AVX2_VECTOR_HELPERS_H
#define UNWARP_AVX2_VECTOR_HELPERS_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace unwarp::x86_avx2 {
namespace {

// Unaligned scalar loads without aliasing concerns.
inline uint16_t load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline int32_t load_i32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight 32-bit lanes, each 0 ... 255, packed into eight bytes at `out`.
inline void store_low_bytes(__m256i v, uint8_t* out) {
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Eight bytes widened to eight 32-bit lanes.
inline __m256i load_8_bytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// v / 2^shift truncated toward zero, per signed 32-bit lane.
template <int shift>
inline __m256i divide_truncating(__m256i v) {
    const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 32 - shift);
    return _mm256_srai_epi32(_mm256_add_epi32(v, bias), shift);
}

// True when any lane of a signed 32-bit compare is set.
inline bool any_lane(__m256i flags) { return _mm256_movemask_epi8(flags) != 0; }

}  // namespace
}  // namespace unwarp::x86_avx2

#endif
