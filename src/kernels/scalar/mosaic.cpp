// One output row of the colour-mosaic path: every cell takes the colours of
// the GRBG mosaic cell its mapped point lies in.
#include "kernels/scalar/scalar_kernels.h"

namespace unwarp::scalar {
namespace {

// Cell starting at (xc, yc), both even: green, red on the first row; blue,
// green on the second. In the last column or row of an odd-sized frame a
// colour whose site lies outside comes from the nearest site of that colour
// in the same row or column (red from the left, blue from above), and green
// from the cell's one green inside. A one-column or one-row frame has no
// such site and gives the cell's own pixel.
struct CellSites {
    std::size_t red;
    std::size_t green_second;
    std::size_t blue;
};

CellSites cell_sites(std::size_t p, uint32_t xc, uint32_t yc, uint32_t width, uint32_t height) {
    const bool last_column = xc + 1 == width;
    const bool last_row = yc + 1 == height;
    const std::size_t stride = width;
    CellSites sites{p + 1, p + stride + 1, p + stride};
    if (last_column) sites.red = xc >= 1 ? p - 1 : p;
    if (last_row) sites.blue = yc >= 1 ? p - stride : p;
    if (last_column || last_row) sites.green_second = p;
    return sites;
}

}  // namespace

void mosaic(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out) {
    const uint8_t* src = s.pixels;
    const uint32_t width = static_cast<uint32_t>(s.width);
    const uint32_t height = static_cast<uint32_t>((s.last + 1) / s.width);
    const std::size_t stride = s.width;
    for (int32_t j = 0; j < count; ++j) {
        const uint32_t v = static_cast<uint32_t>(index[j]);
        const uint32_t y = v / width;
        const uint32_t x = v - y * width;
        const uint32_t xc = x & ~1u;
        const uint32_t yc = y & ~1u;
        const std::size_t p = std::size_t{yc} * stride + xc;
        const CellSites sites = cell_sites(p, xc, yc, width, height);
        const int32_t green = (src[p] + src[sites.green_second]) / 2;
        out.red[j] = static_cast<uint8_t>(src[sites.red] ^ mask);
        out.green[j] = static_cast<uint8_t>(green ^ mask);
        out.blue[j] = static_cast<uint8_t>(src[sites.blue] ^ mask);
    }
}

}  // namespace unwarp::scalar
