// Flat-field normalisation against the dark and bright reference images:
// the dark level becomes 10 and the bright level 245 (or the missing one is
// assumed). The grayscale path divides in single precision, the colour path
// in integers; both truncate.
#include <algorithm>

#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/normalisation_rules.h"

namespace unwarp::scalar {
namespace {

uint8_t clamp_level(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// numerator / divisor + 10, truncated and clamped, for a divisor known to
// be valid (non-zero, and positive where the case requires it). The callers
// turn an invalid divisor into the result 0 without branching, so the loops
// stay vectorisable.
struct SinglePrecision {
    static uint8_t level(int32_t numerator, int32_t divisor) {
        const float value = static_cast<float>(numerator) / static_cast<float>(divisor) +
                            static_cast<float>(kBlackLevel);
        // |value| stays far inside the int32 range here, so clamping before
        // the truncation gives the same byte as truncating first.
        return static_cast<uint8_t>(static_cast<int32_t>(std::min(std::max(value, 0.0f), 255.0f)));
    }
};

// The quotient is truncated before 10 is added.
struct Integer {
    static uint8_t level(int32_t numerator, int32_t divisor) {
        return clamp_level(numerator / divisor + kBlackLevel);
    }
};

template <typename Arithmetic>
void normalise_both(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                    const uint8_t* bright) {
    for (std::size_t k = 0; k < count; ++k) {
        const int32_t d = dark[k];
        const int32_t range = bright[k] - d;
        const bool valid = range > 0;
        const uint8_t v = Arithmetic::level((pixels[k] - d) * kSpan, valid ? range : 1);
        pixels[k] = valid ? v : 0;
    }
}

template <typename Arithmetic>
void normalise_dark(uint8_t* pixels, std::size_t count, const uint8_t* dark) {
    for (std::size_t k = 0; k < count; ++k) {
        // A dark level of 245 divides by zero: an undefined quotient, so 0.
        const int32_t d = dark[k];
        const bool valid = d != kUnusableDark && d != kBrightGain;
        const uint8_t v = Arithmetic::level((pixels[k] - d) * kSpan, valid ? kBrightGain - d : 1);
        pixels[k] = valid ? v : 0;
    }
}

template <typename Arithmetic>
void normalise_bright(uint8_t* pixels, std::size_t count, const uint8_t* bright) {
    for (std::size_t k = 0; k < count; ++k) {
        const int32_t b = bright[k];
        const bool valid = b != 0;
        const uint8_t v = Arithmetic::level(pixels[k] * kBrightGain, valid ? b : 1);
        pixels[k] = valid ? v : 0;
    }
}

template <typename Arithmetic>
void normalise_with(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                    const uint8_t* bright) {
    if (dark != nullptr && bright != nullptr) {
        normalise_both<Arithmetic>(pixels, count, dark, bright);
    } else if (dark != nullptr) {
        normalise_dark<Arithmetic>(pixels, count, dark);
    } else if (bright != nullptr) {
        normalise_bright<Arithmetic>(pixels, count, bright);
    }
}

}  // namespace

void normalise_single_precision(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                                const uint8_t* bright) {
    normalise_with<SinglePrecision>(pixels, count, dark, bright);
}

void normalise_integer(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                       const uint8_t* bright) {
    normalise_with<Integer>(pixels, count, dark, bright);
}

}  // namespace unwarp::scalar
