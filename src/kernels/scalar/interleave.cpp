// Interleaving one row of the three colour planes into 3- or 4-byte pixels.
#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::scalar {

void interleave3(const PlaneSamples& planes, int32_t count, uint8_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        uint8_t* pixel = out + 3 * static_cast<std::size_t>(j);
        pixel[0] = planes.red[j];
        pixel[1] = planes.green[j];
        pixel[2] = planes.blue[j];
    }
}

void interleave4(const PlaneSamples& planes, int32_t count, uint8_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        uint8_t* pixel = out + 4 * static_cast<std::size_t>(j);
        pixel[0] = planes.red[j];
        pixel[1] = planes.green[j];
        pixel[2] = planes.blue[j];
        pixel[3] = 255;
    }
}

}  // namespace unwarp::scalar
