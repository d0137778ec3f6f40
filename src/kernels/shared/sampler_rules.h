// The fixed-point scales of the grayscale samplers, shared by every level.
// Fractions are in 1/256. Bicubic weights are scaled by 65536 on each axis;
// a row's sum of four weighted taps is divided by 8192 = 2^13 and the total
// of four weighted row sums by 524288 = 2^19, both truncating toward zero,
// which undoes the 2^32 of the two weights (13 + 19 = 32). Vector levels
// divide by the shifts, the scalar level by the divisors.
#ifndef UNWARP_KERNELS_SHARED_SAMPLER_RULES_H
#define UNWARP_KERNELS_SHARED_SAMPLER_RULES_H

#include <cstdint>

namespace unwarp {
namespace {

constexpr int kFractionShift = 8;
constexpr int32_t kFractionOne = 1 << kFractionShift;  // 256

constexpr int kCubicRowShift = 13;
constexpr int32_t kCubicRowDivisor = 1 << kCubicRowShift;  // 8192
constexpr int kCubicTotalShift = 19;
constexpr int32_t kCubicTotalDivisor = 1 << kCubicTotalShift;  // 524288
static_assert(kCubicRowShift + kCubicTotalShift == 32, "the two divisions undo both weight scales");

}  // namespace
}  // namespace unwarp

#endif
