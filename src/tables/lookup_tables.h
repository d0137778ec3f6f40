// The fixed-size tables the frame path reads besides the map.
#ifndef UNWARP_LOOKUP_TABLES_H
#define UNWARP_LOOKUP_TABLES_H

#include <cstdint>

#include "kernels/kernel_table.h"

namespace unwarp {

constexpr int kToneEntries = 256;
constexpr int kCubicEntries = 65536;

// Entry i is the toned value of level i: i + strength * sin(i * 3.14 / 255).
void fill_tone_table(uint8_t* table, int32_t strength);

// Keys cubic-convolution weights (a = -0.75) scaled by 65536, entry k for the
// distance -2 + k / 16384.
void fill_cubic_table(int32_t* table);

// The bicubic kernels' weights: per fraction f (1/256), the four taps' entries
// of a filled cubic table, each split into high and low halves.
void fill_cubic_weights(const int32_t* cubic_table, CubicWeights& out);

}  // namespace unwarp

#endif
