#include "tables/sampling_map.h"

#include "context/limits.h"
#include "tables/edge_profile.h"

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
    auto at = [&](int k) {
        return Point{int64_t{g[k]} + source.shift_x, int64_t{g[k + 1]} + source.shift_y};
    };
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
    const CellRules rules{source.width, source.height, ctx.filter_mode == limits::kFilterMosaicLock,
                          static_cast<int32_t>(ctx.clamp_lower),
                          static_cast<int32_t>(ctx.clamp_upper)};

    for (int32_t r = 0; r < rows; ++r) {
        const float lx = lerp_edge(c.tl.x, c.bl.x, p.left[r]);
        const float ly = lerp_edge(c.tl.y, c.bl.y, p.left[r]);
        const float rx = lerp_edge(c.tr.x, c.br.x, p.right[r]);
        const float ry = lerp_edge(c.tr.y, c.br.y, p.right[r]);
        const int32_t map_row = order.rows_backwards ? rows - 1 - r : r;
        const std::size_t row_start =
            static_cast<std::size_t>(map_row) * static_cast<std::size_t>(columns);
        const MapRow row{lx,
                         ly,
                         rx - lx,
                         ry - ly,
                         edge_parameter(r, rows),
                         p.top,
                         p.bottom,
                         columns,
                         order.columns_backwards,
                         ctx.map + row_start,
                         ctx.frac_x + row_start,
                         ctx.frac_y + row_start};
        ctx.kernels.map_row(row, rules, 0, columns);
    }
}

}  // namespace unwarp
