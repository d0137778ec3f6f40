// AVX2 reference normalisation, eight samples per step. Both paths divide
// in single precision: the grayscale path as its definition says, the
// colour path because for these operands (|numerator| < 2^16, divisor
// 1 ... 255) the correctly rounded quotient never crosses an integer, so
// its truncation is the integer quotient. Invalid divisors are replaced by
// 1 and their results by 0, as in the scalar kernel.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/normalisation_rules.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx2/vector_helpers.h"

namespace unwarp::x86_avx2 {
namespace {

constexpr std::size_t kGroup = 8;

enum class Path { single_precision, integer };
enum class References { both, dark, bright };

template <Path path>
inline __m256i level(__m256i numerator, __m256i divisor) {
    const __m256 quotient =
        _mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(divisor));
    if (path == Path::single_precision) {
        // Clamping before the truncation gives the same byte: the value
        // stays far inside the int32 range.
        const __m256 value =
            _mm256_add_ps(quotient, _mm256_set1_ps(static_cast<float>(kBlackLevel)));
        const __m256 bounded =
            _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
        return _mm256_cvttps_epi32(bounded);
    }
    const __m256i value =
        _mm256_add_epi32(_mm256_cvttps_epi32(quotient), _mm256_set1_epi32(kBlackLevel));
    return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()),
                            _mm256_set1_epi32(255));
}

template <Path path, References refs>
void normalise(uint8_t* pixels, std::size_t count, const uint8_t* dark, const uint8_t* bright) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i span = _mm256_set1_epi32(kSpan);
    const __m256i gain = _mm256_set1_epi32(kBrightGain);
    std::size_t k = 0;
    for (; k + kGroup <= count; k += kGroup) {
        const __m256i p = load_8_bytes(pixels + k);
        __m256i numerator, divisor, valid;
        if (refs == References::both) {
            const __m256i d = load_8_bytes(dark + k);
            const __m256i range = _mm256_sub_epi32(load_8_bytes(bright + k), d);
            valid = _mm256_cmpgt_epi32(range, _mm256_setzero_si256());
            numerator = _mm256_mullo_epi32(_mm256_sub_epi32(p, d), span);
            divisor = range;
        } else if (refs == References::dark) {
            // Dark levels of 245 (a zero divisor) and 255 give 0.
            const __m256i d = load_8_bytes(dark + k);
            valid = _mm256_andnot_si256(
                _mm256_or_si256(_mm256_cmpeq_epi32(d, gain),
                                _mm256_cmpeq_epi32(d, _mm256_set1_epi32(kUnusableDark))),
                _mm256_set1_epi32(-1));
            numerator = _mm256_mullo_epi32(_mm256_sub_epi32(p, d), span);
            divisor = _mm256_sub_epi32(gain, d);
        } else {
            const __m256i b = load_8_bytes(bright + k);
            valid = _mm256_xor_si256(_mm256_cmpeq_epi32(b, _mm256_setzero_si256()),
                                     _mm256_set1_epi32(-1));
            numerator = _mm256_mullo_epi32(p, gain);
            divisor = b;
        }
        const __m256i result = level<path>(numerator, _mm256_blendv_epi8(one, divisor, valid));
        store_low_bytes(_mm256_and_si256(result, valid), pixels + k);
    }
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

}  // namespace unwarp::x86_avx2
