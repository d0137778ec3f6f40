// Flat-field normalisation against the dark and bright reference images:
// the dark level becomes 10 and the bright level 245 (or the missing one is
// assumed). The grayscale path divides in single precision, the colour path
// in integers; both truncate.
#include <cstddef>

#include "process/conditioning.h"
#include "tables/float_convert.h"

namespace unwarp {
namespace {

constexpr int32_t kBlackLevel = 10;
constexpr int32_t kSpan = 235;        // from 10 to 245
constexpr int32_t kBrightGain = 245;  // bright-only: the bright level becomes 255

uint8_t clamp_level(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// numerator / divisor + 10, truncated and clamped. A zero divisor gives an
// infinite or undefined quotient, which counts as out of range: 0.
struct SinglePrecision {
    static uint8_t level(int32_t numerator, int32_t divisor) {
        if (divisor == 0) return 0;
        const float quotient = static_cast<float>(numerator) / static_cast<float>(divisor);
        return clamp_level(truncate_to_int32(quotient + 10.0f));
    }
};

// The quotient is truncated before 10 is added.
struct Integer {
    static uint8_t level(int32_t numerator, int32_t divisor) {
        if (divisor == 0) return 0;
        return clamp_level(numerator / divisor + kBlackLevel);
    }
};

template <typename Arithmetic>
void normalise_both(uint8_t* pixels, std::size_t count, const uint8_t* dark, const uint8_t* bright) {
    for (std::size_t k = 0; k < count; ++k) {
        const int32_t d = dark[k];
        const int32_t range = bright[k] - d;
        pixels[k] = range <= 0 ? 0 : Arithmetic::level((pixels[k] - d) * kSpan, range);
    }
}

template <typename Arithmetic>
void normalise_dark(uint8_t* pixels, std::size_t count, const uint8_t* dark) {
    for (std::size_t k = 0; k < count; ++k) {
        const int32_t d = dark[k];
        pixels[k] = d >= 255 ? 0 : Arithmetic::level((pixels[k] - d) * kSpan, kBrightGain - d);
    }
}

template <typename Arithmetic>
void normalise_bright(uint8_t* pixels, std::size_t count, const uint8_t* bright) {
    for (std::size_t k = 0; k < count; ++k) {
        const int32_t b = bright[k];
        pixels[k] = b == 0 ? 0 : Arithmetic::level(pixels[k] * kBrightGain, b);
    }
}

template <typename Arithmetic>
void normalise_with(const UnwarpContext& ctx, uint8_t* pixels, std::size_t count) {
    const uint8_t* dark = ctx.uniform_dark;
    const uint8_t* bright = ctx.uniform_bright;
    if (dark != nullptr && bright != nullptr) {
        normalise_both<Arithmetic>(pixels, count, dark, bright);
    } else if (dark != nullptr) {
        normalise_dark<Arithmetic>(pixels, count, dark);
    } else if (bright != nullptr) {
        normalise_bright<Arithmetic>(pixels, count, bright);
    }
}

}  // namespace

void normalise(const UnwarpContext& ctx, Normalisation kind, const SourceBuffer& source) {
    const std::size_t count =
        static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
    if (kind == Normalisation::single_precision) {
        normalise_with<SinglePrecision>(ctx, source.pixels, count);
    } else {
        normalise_with<Integer>(ctx, source.pixels, count);
    }
}

}  // namespace unwarp
