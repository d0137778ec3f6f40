// The two 3 x 3 filters as separable sums, shared by every level: a column
// step combines a pixel with the ones above and below it, an apply step
// combines three neighbouring column sums (and the unfiltered centre) into
// the result. Every sum fits 16 bits unsigned (at most 16 x 255). These
// are the scalar forms; vector levels derive from them, adding their lane
// forms, and use the scalar ones for row tails.
#ifndef UNWARP_KERNELS_SHARED_FILTER_RULES_H
#define UNWARP_KERNELS_SHARED_FILTER_RULES_H

#include <cstdint>

namespace unwarp {
namespace {

// Binomial 1-2-1 kernel in both directions: (4 C + 2 (N + S + E + W) +
// (NW + NE + SW + SE)) / 16.
struct SmoothingRule {
    static constexpr int kShift = 4;  // the division by 16
    static uint16_t column(uint8_t above, uint8_t centre, uint8_t below) {
        return static_cast<uint16_t>(above + 2 * centre + below);
    }
    static uint8_t apply(uint16_t left, uint16_t middle, uint16_t right, uint8_t) {
        return static_cast<uint8_t>((left + 2 * middle + right) >> kShift);
    }
};

// A pixel more than 16 levels away from the mean of its eight neighbours
// (their sum divided by 8, truncated) is replaced by that mean.
struct ImpulseRule {
    static constexpr int kMeanShift = 3;  // the division by 8
    static constexpr int32_t kThreshold = 16;
    static uint16_t column(uint8_t above, uint8_t centre, uint8_t below) {
        return static_cast<uint16_t>(above + centre + below);
    }
    static uint8_t apply(uint16_t left, uint16_t middle, uint16_t right, uint8_t centre) {
        const int32_t mean = (left + middle + right - centre) >> kMeanShift;
        const int32_t c = centre;
        return static_cast<uint8_t>((c < mean - kThreshold || c > mean + kThreshold) ? mean : c);
    }
};

}  // namespace
}  // namespace unwarp

#endif
