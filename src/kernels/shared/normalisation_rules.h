// Flat-field normalisation's levels, shared by every level: the dark
// reference maps to 10 and the bright one to 245, so a sample is scaled by
// the span 235 over its reference range. With the dark reference alone the
// bright level is taken as 245 (a dark level of 245 would divide by zero,
// and one of 255 is unusable: both give 0); with the bright one alone a
// sample is scaled by 245 over it.
#ifndef UNWARP_KERNELS_SHARED_NORMALISATION_RULES_H
#define UNWARP_KERNELS_SHARED_NORMALISATION_RULES_H

#include <cstdint>

namespace unwarp {
namespace {

constexpr int32_t kBlackLevel = 10;
constexpr int32_t kBrightGain = 245;  // the assumed bright level, and bright-only gain
constexpr int32_t kSpan = kBrightGain - kBlackLevel;  // 235
constexpr int32_t kUnusableDark = 255;
static_assert(kSpan == 235, "levels 10 ... 245");

}  // namespace
}  // namespace unwarp

#endif
