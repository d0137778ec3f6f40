// Row kernels of the grayscale remap, one per sampler. Each walks a run of
// map cells and writes one output row; no option is tested per pixel.
// Integer arithmetic only: fractions are 1/256, weights are scaled by 65536.
#ifndef UNWARP_SAMPLERS_H
#define UNWARP_SAMPLERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace unwarp {

// A source frame as the samplers read it. Taps are addressed linearly, so a
// neighbour past the end of a row is the start of the next one; a tap past
// either end of the buffer reads the nearest byte inside it.
struct SampledSource {
    const uint8_t* pixels;
    std::size_t width;
    std::size_t last;  // index of the final byte
};

// The run of map cells one output row reads.
struct CellRun {
    const int32_t* index;
    const uint8_t* frac_x;
    const uint8_t* frac_y;
    int32_t count;
};

// Bicubic weights for the four taps at -1, 0, +1, +2, per fraction.
struct CubicWeights {
    int32_t w[256][4];
};

inline void gather_cubic_weights(const int32_t* cubic_table, CubicWeights& out) {
    for (int f = 0; f < 256; ++f) {
        out.w[f][0] = cubic_table[f * 64 + 49152];
        out.w[f][1] = cubic_table[f * 64 + 32768];
        out.w[f][2] = cubic_table[f * 64 + 16384];
        out.w[f][3] = cubic_table[f * 64];
    }
}

// The kernels copy everything they read into locals and take restrict
// pointers: the output is bytes, which may alias anything, and would
// otherwise force every input to be reloaded after each store.

struct NearestRow {
    static void run(const SampledSource& s, const CellRun& cells, const CubicWeights&, uint8_t mask,
                    uint8_t* __restrict out) {
        const uint8_t* __restrict pixels = s.pixels;
        const int32_t* __restrict index = cells.index;
        const int32_t count = cells.count;
        for (int32_t j = 0; j < count; ++j) {
            out[j] = static_cast<uint8_t>(pixels[static_cast<uint32_t>(index[j])] ^ mask);
        }
    }
};

struct BilinearRow {
    static void run(const SampledSource& s, const CellRun& cells, const CubicWeights&, uint8_t mask,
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
            const int32_t p11 = pixels[std::min(i0 + width + 1, last)];
            const int32_t fx = frac_x[j];
            const int32_t fy = frac_y[j];
            // Divisions truncate toward zero, also for negative products.
            const int32_t top = p00 + (p10 - p00) * fx / 256;
            const int32_t bottom = p01 + (p11 - p01) * fx / 256;
            out[j] = static_cast<uint8_t>((top + (bottom - top) * fy / 256) ^ mask);
        }
    }
};

struct BicubicRow {
    static int32_t row_sum(const uint8_t* p, const int32_t* c) {
        return (c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + c[3] * p[3]) / 8192;
    }

    static uint8_t clamped_tap(const uint8_t* pixels, int64_t k, int64_t last) {
        return pixels[static_cast<std::size_t>(std::min(std::max<int64_t>(k, 0), last))];
    }

    static int32_t row_sum_clamped(const uint8_t* pixels, int64_t start, int64_t last, const int32_t* c) {
        return (c[0] * clamped_tap(pixels, start, last) + c[1] * clamped_tap(pixels, start + 1, last) +
                c[2] * clamped_tap(pixels, start + 2, last) + c[3] * clamped_tap(pixels, start + 3, last)) /
               8192;
    }

    static void run(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
                    uint8_t mask, uint8_t* __restrict out) {
        const uint8_t* __restrict pixels = s.pixels;
        const int64_t width = static_cast<int64_t>(s.width);
        const int64_t last = static_cast<int64_t>(s.last);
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
            if (first >= 0 && first + 3 * width + 3 <= last) {
                const uint8_t* p = pixels + first;
                for (int k = 0; k < 4; ++k) sums[k] = row_sum(p + k * width, cx);
            } else {
                for (int k = 0; k < 4; ++k) sums[k] = row_sum_clamped(pixels, first + k * width, last, cx);
            }
            const int32_t total = sums[0] * cy[0] + sums[1] * cy[1] + sums[2] * cy[2] + sums[3] * cy[3];
            const int32_t value = total / 524288;
            const int32_t bounded = value > 255 ? 255 : (value < 0 ? 0 : value);
            out[j] = static_cast<uint8_t>(bounded ^ mask);
        }
    }
};

}  // namespace unwarp

#endif
