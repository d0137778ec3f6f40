// The per-frame passes and the rebuild's per-row step as a table of
// function pointers. Every context holds its own copy, chosen when it is
// created from what the CPU offers; each CPU level fills the table from
// its own folder, and every level gives exactly the scalar level's bytes.
#ifndef UNWARP_KERNEL_TABLE_H
#define UNWARP_KERNEL_TABLE_H

#include <cstddef>
#include <cstdint>

namespace unwarp {

// 64 bits wide so that the table below has no padding: a copied table then
// holds no undefined bytes, and the context record stays byte-comparable.
enum class KernelLevel : int64_t {
    scalar = 0,
    x86_avx2 = 1,
    arm_neon = 2,
};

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

// Bicubic weights for the four taps at -1, 0, +1, +2, per fraction, and the
// same weights split into w = 256 * high + low (low in 0 ... 255) so that
// each half fits a signed 16-bit lane. Built with the tables at a rebuild
// (tables/lookup_tables.h) and read by every bicubic kernel.
struct CubicWeights {
    int32_t w[256][4];
    int16_t high[256][4];
    int16_t low[256][4];
};

// One output row of the colour-mosaic path.
struct PlaneRow {
    uint8_t* red;
    uint8_t* green;
    uint8_t* blue;
};

// The byte order of interleaved colour pixels: R G B, B G R, or R G B 255.
enum class PixelOrder : int32_t { rgb, bgr, rgbx };

inline std::size_t pixel_bytes(PixelOrder order) { return order == PixelOrder::rgbx ? 4 : 3; }

// What the rebuild's per-cell rules need besides the sampling point.
struct CellRules {
    int32_t width;  // source frame
    int32_t height;
    bool mosaic_lock;
    int32_t lower;  // clamp range; both bounds fit 32 bits
    int32_t upper;
};

// One processing row of the rebuild: the row's left point and span, the
// row fraction, the column profiles, and where the row's cells go.
struct MapRow {
    float lx, ly;
    float span_x, span_y;
    float row_fraction;
    const float* top;  // per processing column
    const float* bottom;
    int32_t columns;
    bool columns_backwards;
    int32_t* index;  // first cell of the map row
    uint8_t* frac_x;
    uint8_t* frac_y;
};

using NormaliseFn = void (*)(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                             const uint8_t* bright);
using ToneFn = void (*)(const uint8_t* table, uint8_t* pixels, std::size_t count);
// scratch holds filter_scratch_bytes(width) bytes; width and height >= 3.
using FilterFn = void (*)(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch);
using SampleRowFn = void (*)(const SampledSource& source, const CellRun& cells,
                             const CubicWeights& weights, uint8_t mask, uint8_t* out);
using MosaicRowFn = void (*)(const SampledSource& source, const int32_t* index, int32_t count,
                             uint8_t mask, const PlaneRow& out);
// The mosaic row with each cell's colours side by side in `order`, the
// fourth byte of rgbx 255 (not inverted): exactly the planes of MosaicRowFn
// interleaved. Writes pixel_bytes(order) x count bytes.
using MosaicInterleavedFn = void (*)(const SampledSource& source, const int32_t* index,
                                     int32_t count, uint8_t mask, PixelOrder order, uint8_t* out);
// Processing columns [begin, end) of one row.
using MapRowFn = void (*)(const MapRow& row, const CellRules& rules, int32_t begin, int32_t end);

struct KernelTable {
    KernelLevel level;
    // Reference normalisation; either reference may be null (not both).
    NormaliseFn normalise_single_precision;
    NormaliseFn normalise_integer;
    ToneFn tone;
    FilterFn smoothing;
    FilterFn impulse_suppression;
    SampleRowFn nearest;
    SampleRowFn bilinear;
    SampleRowFn bicubic;
    MosaicRowFn mosaic;
    MosaicInterleavedFn mosaic_interleaved;
    MapRowFn map_row;
};

// Bytes of working memory a filter kernel needs for a frame of this width.
inline std::size_t filter_scratch_bytes(int32_t width) {
    // One row of 16-bit column sums and one row of samples.
    return 3 * static_cast<std::size_t>(width);
}

// One table per level, each defined in its level's folder.
KernelTable scalar_kernel_table();
KernelTable x86_avx2_kernel_table();
KernelTable arm_neon_kernel_table();

}  // namespace unwarp

#endif
