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

}  // namespace unwarp
