/*
 * Picks every 64th entry from four 16384-entry stretches of the table, the last stretch serving
 * the first tap, and splits each weight into 16-bit halves.
 */
#include "kernels/kernel_table.h"

namespace unwarp {

void gather_cubic_weights(const int32_t* cubic_table, CubicWeights& out) {
    for (int f = 0; f < 256; ++f) {
        out.w[f][0] = cubic_table[f * 64 + 49152];
        out.w[f][1] = cubic_table[f * 64 + 32768];
        out.w[f][2] = cubic_table[f * 64 + 16384];
        out.w[f][3] = cubic_table[f * 64];
        for (int k = 0; k < 4; ++k) {
            // Floor division by 256 and the remainder: w = 256 * high + low.
            const int32_t w = out.w[f][k];
            const int32_t low = w & 0xFF;
            // Removing low first makes the division exact for negatives: -300 gives low 212, high
            // -2.
            out.high[f][k] = static_cast<int16_t>((w - low) / 256);
            out.low[f][k] = static_cast<int16_t>(low);
        }
    }
}

}  // namespace unwarp
