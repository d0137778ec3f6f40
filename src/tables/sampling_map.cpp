#include "tables/sampling_map.h"

#include "context/limits.h"
#include "tables/edge_profile.h"
#include "tables/float_convert.h"

namespace unwarp {
namespace {

// Position k of `count` samples along an edge, from 0 to 1. A single sample
// sits at the edge's start, as the first sample of a longer edge does.
float edge_parameter(int32_t k, int32_t count) {
    return count > 1 ? static_cast<float>(k) / static_cast<float>(count - 1) : 0.0f;
}

// Both edges of one direction share the arctangent of each parameter t.
void fill_profile_pair(int32_t count, int32_t first_tilt, int32_t second_tilt, float* first,
                       float* second) {
    const EdgeTilt first_edge = edge_tilt(first_tilt);
    const EdgeTilt second_edge = edge_tilt(second_tilt);
    const double quarter_sine = quarter_pi_sine();
    for (int32_t k = 0; k < count; ++k) {
        const ProfileAngle angle = profile_angle(edge_parameter(k, count));
        first[k] = edge_profile(first_edge, angle, quarter_sine);
        second[k] = edge_profile(second_edge, angle, quarter_sine);
    }
}

struct Point {
    int64_t x;
    int64_t y;
};

// Corners as exact integers: the shift into full-frame coordinates and the
// corner differences can exceed 32 bits for extreme (accepted) corners.
struct Corners {
    Point tl, tr, bl, br;
};

Corners shifted_corners(const UnwarpContext& ctx, const SourceFrame& source) {
    const int32_t* g = ctx.grid;
    auto at = [&](int k) { return Point{int64_t{g[k]} + source.shift_x, int64_t{g[k + 1]} + source.shift_y}; };
    return {at(0), at(2), at(4), at(6)};
}

// Where results are stored; the geometry of a processing cell never depends
// on the flips.
struct Traversal {
    bool rows_backwards;
    bool columns_backwards;
};

Traversal traversal(const UnwarpContext& ctx) {
    if (ctx.swap_axes != 0) return {ctx.mirror_x == 0, ctx.mirror_y != 0};
    return {ctx.mirror_y != 0, ctx.mirror_x != 0};
}

float lerp_edge(int64_t from, int64_t to, float profile) {
    return static_cast<float>(to - from) * profile + static_cast<float>(from);
}

struct CellRules {
    int32_t width;
    int32_t height;
    bool mosaic_lock;
    int64_t lower;
    int64_t upper;
};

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
    int64_t index = wrap_to_int32(static_cast<uint32_t>(yi) * static_cast<uint32_t>(rules.width) +
                                  static_cast<uint32_t>(xi));
    if (index < rules.lower) {
        index = rules.lower;
    } else if (index > rules.upper) {
        index = rules.upper;
    }
    return {static_cast<int32_t>(index), fraction_byte(x, xi), fraction_byte(y, yi)};
}

}  // namespace

void fill_edge_profiles(const UnwarpContext& ctx, const EdgeProfiles& profiles) {
    fill_profile_pair(ctx.target_height, ctx.persp_left, ctx.persp_right, profiles.left,
                      profiles.right);
    fill_profile_pair(ctx.target_width, ctx.persp_top, ctx.persp_bottom, profiles.top,
                      profiles.bottom);
}

void fill_sampling_map(UnwarpContext& ctx, const SourceFrame& source, const EdgeProfiles& p) {
    const int32_t rows = ctx.target_height;
    const int32_t columns = ctx.target_width;
    const Corners c = shifted_corners(ctx, source);
    const Traversal order = traversal(ctx);

    const int32_t reserved_rows = ctx.interp_mode;  // rows needed below the centre row
    ctx.clamp_lower = ctx.interp_mode == limits::kInterpBicubic ? source.width : 0;
    ctx.clamp_upper = int64_t{source.width} * (int64_t{source.height} - reserved_rows) - 1;
    const CellRules rules{source.width, source.height,
                          ctx.filter_mode == limits::kFilterMosaicLock, ctx.clamp_lower,
                          ctx.clamp_upper};

    for (int32_t r = 0; r < rows; ++r) {
        const float lx = lerp_edge(c.tl.x, c.bl.x, p.left[r]);
        const float ly = lerp_edge(c.tl.y, c.bl.y, p.left[r]);
        const float rx = lerp_edge(c.tr.x, c.br.x, p.right[r]);
        const float ry = lerp_edge(c.tr.y, c.br.y, p.right[r]);
        const float span_x = rx - lx;
        const float span_y = ry - ly;
        const float row_fraction = edge_parameter(r, rows);

        const int32_t map_row = order.rows_backwards ? rows - 1 - r : r;
        const std::size_t row_start = static_cast<std::size_t>(map_row) * static_cast<std::size_t>(columns);
        for (int32_t j = 0; j < columns; ++j) {
            const float s = (p.bottom[j] - p.top[j]) * row_fraction + p.top[j];
            const Cell cell = make_cell(span_x * s + lx, span_y * s + ly, rules);
            const int32_t map_column = order.columns_backwards ? columns - 1 - j : j;
            const std::size_t e = row_start + static_cast<std::size_t>(map_column);
            ctx.map[e] = cell.index;
            ctx.frac_x[e] = cell.frac_x;
            ctx.frac_y[e] = cell.frac_y;
        }
    }
}

}  // namespace unwarp
