// The cubic convolution weight table and the weights derived from it.
#include <cmath>

#include "kernels/float_convert.h"
#include "tables/lookup_tables.h"

namespace unwarp {

// Single precision throughout, each operation rounded in the order written:
// evaluated more precisely, hundreds of entries would differ by one unit.
void fill_cubic_table(int32_t* table) {
    float u = -2.0f;
    for (int k = 0; k < kCubicEntries; ++k) {
        const float d = std::fabs(u);
        const float d2 = d * d;
        const float d3 = d2 * d;
        float weight = 0.0f;
        if (d <= 1.0f) {
            weight = ((d3 * 1.25f - d2 * 2.25f) + 1.0f) * 65536.0f;
        } else if (d <= 2.0f) {
            weight = ((d * -6.0f - (d3 * 0.75f - d2 * 3.75f)) + 3.0f) * 65536.0f;
        }
        table[k] = truncate_to_int32(weight);
        u += 0.00006103515625f;  // 2^-14, exact over the whole range
    }
}

// Entry k holds the weight at distance -2 + k / 16384, so distance d has key
// (d + 2) * 16384, and one fraction step of 1/256 is 64 keys. For the
// fraction t = f / 256 the taps at -1, 0, +1, +2 lie at |d| = 1 + t, t,
// 1 - t and 2 - t from the point; the weight is even in d, so each is read
// where its key grows with f: d = 1 + t, t, t - 1 and t - 2.
void fill_cubic_weights(const int32_t* cubic_table, CubicWeights& out) {
    constexpr int kTapMinusOne = 49152;   // key of d = 1
    constexpr int kTapZero = 32768;       // key of d = 0
    constexpr int kTapPlusOne = 16384;    // key of d = -1
    constexpr int kTapPlusTwo = 0;        // key of d = -2
    constexpr int kKeysPerFraction = 64;  // 16384 keys per unit of d
    for (int f = 0; f < 256; ++f) {
        const int step = f * kKeysPerFraction;
        out.w[f][0] = cubic_table[step + kTapMinusOne];
        out.w[f][1] = cubic_table[step + kTapZero];
        out.w[f][2] = cubic_table[step + kTapPlusOne];
        out.w[f][3] = cubic_table[step + kTapPlusTwo];
        for (int k = 0; k < 4; ++k) {
            // Floor division by 256 and the remainder: w = 256 * high + low.
            const int32_t w = out.w[f][k];
            const int32_t low = w & 0xFF;
            out.high[f][k] = static_cast<int16_t>((w - low) / 256);
            out.low[f][k] = static_cast<int16_t>(low);
        }
    }
}

}  // namespace unwarp
