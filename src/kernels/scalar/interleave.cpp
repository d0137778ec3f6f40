// Interleaving one row of the three colour planes into 3- or 4-byte pixels.
#include <cstring>

#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::scalar {

void interleave3(const PlaneSamples& planes, int32_t count, uint8_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        out[3 * j] = planes.red[j];
        out[3 * j + 1] = planes.green[j];
        out[3 * j + 2] = planes.blue[j];
    }
}

void interleave4(const PlaneSamples& planes, int32_t count, uint8_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        out[4 * j] = planes.red[j];
        out[4 * j + 1] = planes.green[j];
        out[4 * j + 2] = planes.blue[j];
        out[4 * j + 3] = 255;
    }
}

}  // namespace unwarp::scalar
