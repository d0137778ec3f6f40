// The tone table: the sine-shaped curve for one strength.
#include <cmath>

#include "tables/lookup_tables.h"

namespace unwarp {

void fill_tone_table(uint8_t* table, int32_t strength) {
    for (int i = 0; i < kToneEntries; ++i) {
        const double level = static_cast<double>(i);
        const double toned = level + static_cast<double>(strength) * std::sin(level * 3.14 / 255.0);
        // Within the accepted strengths the value stays inside [0, 256).
        table[i] = static_cast<uint8_t>(static_cast<int32_t>(toned) & 0xFF);
    }
}

}  // namespace unwarp
