// The rebuild's per-cell rules, one processing row at a time: the sampling
// point, the out-of-frame rule, the mosaic phase lock, the clamp and the
// fractions.
#include "kernels/float_convert.h"
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/index_range.h"

namespace unwarp::scalar {
namespace {

struct Cell {
    int32_t index;
    uint8_t frac_x;
    uint8_t frac_y;
};

uint8_t fraction_byte(float coordinate, int32_t truncated) {
    const float scaled = (coordinate - static_cast<float>(truncated)) * 256.0f;
    return static_cast<uint8_t>(static_cast<uint32_t>(truncate_to_int32(scaled)) & 0xFFu);
}

Cell make_cell(float x, float y, const CellRules& rules) {
    int32_t xi = truncate_to_int32(x);
    int32_t yi = truncate_to_int32(y);
    // Right of or below the frame: the background point inside the patch.
    if (xi > rules.width || yi > rules.height) {
        xi = 1;
        yi = 1;
        x = 1.5f;
        y = 1.5f;
    }
    // A point exactly on the far edge samples the last column or row, where
    // its index would otherwise name the next row's first pixel.
    if (xi == rules.width) {
        xi = rules.width - 1;
        x = static_cast<float>(xi);
    }
    if (yi == rules.height) {
        yi = rules.height - 1;
        y = static_cast<float>(yi);
    }
    // Same parity in x and y: the green sites of the GRBG mosaic. A lock
    // past the last column (odd widths only) takes the same-parity site
    // inside the row; a one-column frame has none and keeps its column.
    if (rules.mosaic_lock) {
        xi = wrap_to_int32((static_cast<uint32_t>(xi) & ~1u) | (static_cast<uint32_t>(yi) & 1u));
        if (xi == rules.width) xi = rules.width >= 2 ? rules.width - 2 : 0;
    }
    int32_t index = wrap_to_int32(static_cast<uint32_t>(yi) * static_cast<uint32_t>(rules.width) +
                                  static_cast<uint32_t>(xi));
    if (index < rules.lower) {
        index = rules.lower;
    } else if (index > rules.upper) {
        index = rules.upper;
    }
    return {index, fraction_byte(x, xi), fraction_byte(y, yi)};
}

}  // namespace

void map_row(const MapRow& row, const CellRules& rules, int32_t begin, int32_t end) {
    for (int32_t j = begin; j < end; ++j) {
        const float s = (row.bottom[j] - row.top[j]) * row.row_fraction + row.top[j];
        const Cell cell = make_cell(row.span_x * s + row.lx, row.span_y * s + row.ly, rules);
        const int32_t column = row.columns_backwards ? row.columns - 1 - j : j;
        const std::size_t e = static_cast<std::size_t>(column);
        row.index[e] = cell.index;
        row.frac_x[e] = cell.frac_x;
        row.frac_y[e] = cell.frac_y;
    }
}

// The test of a map row the rebuild has just written (still in the cache),
// compiled with this level's flags.
bool indices_within(const int32_t* index, int32_t count, int32_t lowest, int32_t highest) {
    return all_within(index, count, lowest, highest);
}

}  // namespace unwarp::scalar
