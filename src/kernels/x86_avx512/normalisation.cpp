// AVX-512 reference normalisation, sixteen samples per step, with the AVX2
// level's arithmetic (see x86_avx2/normalisation.cpp for why single
// precision gives the integer quotient too). Invalid divisors are replaced
// by 1 and their results by 0, as in the scalar kernel.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/normalisation_rules.h"
#include "kernels/x86_avx512/avx512_kernels.h"
#include "kernels/x86_avx512/vector_helpers.h"

namespace unwarp::x86_avx512 {
namespace {

constexpr std::size_t kGroup = 16;

// Both enums serve only as template arguments, so each instantiation keeps one rounding order and
// one set of references, and the tests on them inside the loop compare constants.
enum class Path { single_precision, integer };
enum class References { both, dark, bright };

// Divides per lane, adds kBlackLevel and limits the result to 0 ... 255. The divisor must not be
// zero; the caller puts 1 in lanes it will discard.
template <Path path>
inline __m512i level(__m512i numerator, __m512i divisor) {
    const __m512 quotient =
        _mm512_div_ps(_mm512_cvtepi32_ps(numerator), _mm512_cvtepi32_ps(divisor));
    if (path == Path::single_precision) {
        // Clamping before the truncation gives the same byte: the value
        // stays far inside the int32 range.
        const __m512 value =
            _mm512_add_ps(quotient, _mm512_set1_ps(static_cast<float>(kBlackLevel)));
        const __m512 bounded =
            _mm512_min_ps(_mm512_max_ps(value, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
        return _mm512_cvttps_epi32(bounded);
    }
    // Here the quotient is truncated before the black level is added, and the two orders differ
    // for negative fractions: a quotient of -2.5 becomes -2 and gives kBlackLevel - 2, while the
    // single-precision path truncates kBlackLevel - 2.5.
    const __m512i value =
        _mm512_add_epi32(_mm512_cvttps_epi32(quotient), _mm512_set1_epi32(kBlackLevel));
    return _mm512_min_epi32(_mm512_max_epi32(value, _mm512_setzero_si512()),
                            _mm512_set1_epi32(255));
}

// Works in place. Each reference that `refs` names must be non-null and hold `count` bytes; the
// other is never loaded here, only passed on to the scalar tail.
template <Path path, References refs>
void normalise(uint8_t* pixels, std::size_t count, const uint8_t* dark, const uint8_t* bright) {
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i span = _mm512_set1_epi32(kSpan);
    const __m512i gain = _mm512_set1_epi32(kBrightGain);
    std::size_t k = 0;
    for (; k + kGroup <= count; k += kGroup) {
        const __m512i p = load_16_bytes_as_epi32(pixels + k);
        __m512i numerator, divisor;
        __mmask16 valid;
        if (refs == References::both) {
            const __m512i d = load_16_bytes_as_epi32(dark + k);
            const __m512i range = _mm512_sub_epi32(load_16_bytes_as_epi32(bright + k), d);
            // A bright level equal to or below the dark one is invalid: dark 40 with bright 40 or
            // 30 gives 0, whatever the pixel.
            valid = _mm512_cmpgt_epi32_mask(range, _mm512_setzero_si512());
            numerator = _mm512_mullo_epi32(_mm512_sub_epi32(p, d), span);
            divisor = range;
        } else if (refs == References::dark) {
            // Dark levels of 245 (a zero divisor) and 255 give 0.
            const __m512i d = load_16_bytes_as_epi32(dark + k);
            valid = _mm512_cmpneq_epi32_mask(d, gain) &
                    _mm512_cmpneq_epi32_mask(d, _mm512_set1_epi32(kUnusableDark));
            numerator = _mm512_mullo_epi32(_mm512_sub_epi32(p, d), span);
            // Negative for dark levels above the gain, yet still valid: dark 250 divides by -5, so
            // pixel 255 yields a quotient of -kSpan.
            divisor = _mm512_sub_epi32(gain, d);
        } else {
            const __m512i b = load_16_bytes_as_epi32(bright + k);
            // Only a bright level of 0 is invalid. A pixel equal to its bright level has a
            // quotient of exactly kBrightGain.
            valid = _mm512_test_epi32_mask(b, b);
            numerator = _mm512_mullo_epi32(p, gain);
            divisor = b;
        }
        const __m512i result = level<path>(numerator, _mm512_mask_blend_epi32(valid, one, divisor));
        store_16_low_bytes(_mm512_maskz_mov_epi32(valid, result), pixels + k);
    }
    // The scalar kernel finishes the last 0 ... 15 samples, 8 of them for a count of 40. A missing
    // reference must stay null here, since an offset added to it would make it look present.
    const uint8_t* dark_tail = dark != nullptr ? dark + k : nullptr;
    const uint8_t* bright_tail = bright != nullptr ? bright + k : nullptr;
    if (path == Path::single_precision) {
        scalar::normalise_single_precision(pixels + k, count - k, dark_tail, bright_tail);
    } else {
        scalar::normalise_integer(pixels + k, count - k, dark_tail, bright_tail);
    }
}

template <Path path>
void normalise_with(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                    const uint8_t* bright) {
    // With neither reference no branch is taken and the pixels stay as they are.
    if (dark != nullptr && bright != nullptr) {
        normalise<path, References::both>(pixels, count, dark, bright);
    } else if (dark != nullptr) {
        normalise<path, References::dark>(pixels, count, dark, bright);
    } else if (bright != nullptr) {
        normalise<path, References::bright>(pixels, count, dark, bright);
    }
}

}  // namespace

void normalise_single_precision(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                                const uint8_t* bright) {
    normalise_with<Path::single_precision>(pixels, count, dark, bright);
}

void normalise_integer(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                       const uint8_t* bright) {
    normalise_with<Path::integer>(pixels, count, dark, bright);
}

}  // namespace unwarp::x86_avx512
