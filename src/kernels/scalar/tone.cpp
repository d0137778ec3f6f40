// The tone pass, scalar: every source byte through the tone table.
#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::scalar {

void tone(const uint8_t* tone_table, uint8_t* pixels_in, std::size_t count) {
    uint8_t* __restrict pixels = pixels_in;
    const uint8_t* __restrict table = tone_table;
    // Four lookups per step keep the loop overhead off the per-sample cost.
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint8_t a = table[pixels[k]], b = table[pixels[k + 1]];
        const uint8_t c = table[pixels[k + 2]], d = table[pixels[k + 3]];
        pixels[k] = a;
        pixels[k + 1] = b;
        pixels[k + 2] = c;
        pixels[k + 3] = d;
    }
    for (; k < count; ++k) pixels[k] = table[pixels[k]];
}

}  // namespace unwarp::scalar
