// Row kernels of the grayscale remap, one per sampler. Each walks a run of
// map cells and writes one output row; no option is tested per pixel.
// Integer arithmetic only: fractions are 1/256, weights are scaled by 65536.
//
// The kernels copy everything they read into locals and take restrict
// pointers: the output is bytes, which may alias anything, and would
// otherwise force every input to be reloaded after each store.
#include <algorithm>

#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/index_range.h"
#include "kernels/shared/sampler_rules.h"

namespace unwarp::scalar {
namespace {

int32_t row_sum(const uint8_t* p, const int32_t* c) {
    return (c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + c[3] * p[3]) / kCubicRowDivisor;
}

uint8_t clamped_tap(const uint8_t* pixels, int64_t k, int64_t last) {
    return pixels[static_cast<std::size_t>(std::min(std::max<int64_t>(k, 0), last))];
}

int32_t row_sum_clamped(const uint8_t* pixels, int64_t start, int64_t last, const int32_t* c) {
    return (c[0] * clamped_tap(pixels, start, last) + c[1] * clamped_tap(pixels, start + 1, last) +
            c[2] * clamped_tap(pixels, start + 2, last) +
            c[3] * clamped_tap(pixels, start + 3, last)) /
           kCubicRowDivisor;
}

}  // namespace

void nearest(const SampledSource& s, const CellRun& cells, const CubicWeights&, uint8_t mask,
             uint8_t* __restrict out) {
    const uint8_t* __restrict pixels = s.pixels;
    const int32_t* __restrict index = cells.index;
    const int32_t count = cells.count;
    for (int32_t j = 0; j < count; ++j) {
        out[j] = static_cast<uint8_t>(pixels[static_cast<uint32_t>(index[j])] ^ mask);
    }
}

namespace {

// One run of bilinear cells; in an interior run no tap can fall past the
// end, and the test is left out.
template <bool interior>
void bilinear_run(const SampledSource& s, const CellRun& cells, uint8_t mask,
                  uint8_t* __restrict out) {
    const uint8_t* __restrict pixels = s.pixels;
    const std::size_t width = s.width;
    const std::size_t last = s.last;
    const int32_t* __restrict index = cells.index;
    const uint8_t* __restrict frac_x = cells.frac_x;
    const uint8_t* __restrict frac_y = cells.frac_y;
    const int32_t count = cells.count;
    for (int32_t j = 0; j < count; ++j) {
        // The clamp range keeps a whole row below i0, so only the
        // bottom-right tap of the last index can fall past the end.
        const std::size_t i0 = static_cast<uint32_t>(index[j]);
        const int32_t p00 = pixels[i0];
        const int32_t p10 = pixels[i0 + 1];
        const int32_t p01 = pixels[i0 + width];
        const int32_t p11 = pixels[interior ? i0 + width + 1 : std::min(i0 + width + 1, last)];
        const int32_t fx = frac_x[j];
        const int32_t fy = frac_y[j];
        // Divisions truncate toward zero, also for negative products.
        const int32_t top = p00 + (p10 - p00) * fx / kFractionOne;
        const int32_t bottom = p01 + (p11 - p01) * fx / kFractionOne;
        out[j] = static_cast<uint8_t>((top + (bottom - top) * fy / kFractionOne) ^ mask);
    }
}

// One run of bicubic cells; in an interior run every neighbourhood lies
// inside the buffer, and the test is left out.
template <bool interior>
void bicubic_run(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
                 uint8_t mask, uint8_t* __restrict out) {
    const uint8_t* __restrict pixels = s.pixels;
    const int64_t width = static_cast<int64_t>(s.width);
    const int64_t last = static_cast<int64_t>(s.last);
    const IndexRange inside = bicubic_range(s);
    const int32_t* __restrict index = cells.index;
    const uint8_t* __restrict frac_x = cells.frac_x;
    const uint8_t* __restrict frac_y = cells.frac_y;
    const int32_t count = cells.count;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t* cx = weights.w[frac_x[j]];
        const int32_t* cy = weights.w[frac_y[j]];
        // Top-left tap of the 4 x 4 neighbourhood: one row up, one column
        // left. Only the clamp range's two ends reach outside the buffer.
        const int64_t first = int64_t{index[j]} - 1 - width;
        int32_t sums[4];
        if (interior || inside.contains(index[j])) {
            const uint8_t* p = pixels + first;
            for (int k = 0; k < 4; ++k) sums[k] = row_sum(p + k * width, cx);
        } else {
            for (int k = 0; k < 4; ++k)
                sums[k] = row_sum_clamped(pixels, first + k * width, last, cx);
        }
        const int32_t total = sums[0] * cy[0] + sums[1] * cy[1] + sums[2] * cy[2] + sums[3] * cy[3];
        const int32_t value = total / kCubicTotalDivisor;
        const int32_t bounded = value > 255 ? 255 : (value < 0 ? 0 : value);
        out[j] = static_cast<uint8_t>(bounded ^ mask);
    }
}

}  // namespace

void bilinear(const SampledSource& s, const CellRun& cells, const CubicWeights&, uint8_t mask,
              uint8_t* out) {
    if (cells.interior) {
        bilinear_run<true>(s, cells, mask, out);
    } else {
        bilinear_run<false>(s, cells, mask, out);
    }
}

void bicubic(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    if (cells.interior) {
        bicubic_run<true>(s, cells, weights, mask, out);
    } else {
        bicubic_run<false>(s, cells, weights, mask, out);
    }
}

}  // namespace unwarp::scalar
