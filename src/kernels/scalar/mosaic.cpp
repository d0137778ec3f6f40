// One output row of the colour-mosaic path: every cell takes the colours of
// the GRBG mosaic cell its mapped point lies in.
#include <algorithm>

#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::scalar {

// Cell starting at (xc, yc), both even: green, red on the first row; blue,
// green on the second. A site past the end of an odd-sized frame reads the
// final byte.
void mosaic(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out) {
    const uint8_t* src = s.pixels;
    const uint32_t width = static_cast<uint32_t>(s.width);
    const std::size_t stride = s.width;
    const std::size_t last = s.last;
    for (int32_t j = 0; j < count; ++j) {
        const uint32_t v = static_cast<uint32_t>(index[j]);
        const uint32_t y = v / width;
        const uint32_t x = v - y * width;
        const std::size_t p = std::size_t{y & ~1u} * stride + (x & ~1u);
        const int32_t green = (src[p] + src[std::min(p + stride + 1, last)]) / 2;
        out.red[j] = static_cast<uint8_t>(src[std::min(p + 1, last)] ^ mask);
        out.green[j] = static_cast<uint8_t>(green ^ mask);
        out.blue[j] = static_cast<uint8_t>(src[std::min(p + stride, last)] ^ mask);
    }
}

}  // namespace unwarp::scalar
