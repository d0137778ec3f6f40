// The sampling map: column profiles, then every map cell and its fractions,
// row by row.
#include "tables/sampling_map.h"

#include <cstddef>

#include "context/limits.h"
#include "kernels/shared/index_range.h"

namespace unwarp {
namespace {

// Position k of `count` samples along an edge, from 0 to 1. A single sample
// sits at the edge's start, as the first sample of a longer edge does.
float edge_parameter(int32_t k, int32_t count) {
    // The last sample divides count - 1 by itself and lands exactly on 1: with 5 samples, k = 2
    // gives 0.5 and k = 4 gives 1. The test for one sample also avoids 0 / 0.
    return count > 1 ? static_cast<float>(k) / static_cast<float>(count - 1) : 0.0f;
}

// The grid is four x, y pairs in the order top left, top right, bottom left, bottom right: row by
// row, not around the outline. Widening before the shift is added keeps the sum from overflowing
// 32 bits.
Corners shifted_corners(const UnwarpContext& ctx, const SourceFrame& source) {
    const int32_t* g = ctx.grid;
    auto at = [&](int k) {
        return Point{int64_t{g[k]} + source.shift_x, int64_t{g[k + 1]} + source.shift_y};
    };
    return {at(0), at(2), at(4), at(6)};
}

// The difference is taken in 64 bits and only then rounded to float. From 100 to 300 with profile
// 0.25 this gives 150.
float lerp_edge(int64_t from, int64_t to, float profile) {
    return static_cast<float>(to - from) * profile + static_cast<float>(from);
}

}  // namespace

// Both edges of one direction share the arctangent of each parameter t.
void fill_column_profiles(const UnwarpContext& ctx, float* top, float* bottom, int32_t begin,
                          int32_t end) {
    const EdgeTilt top_edge = edge_tilt(ctx.persp_top);
    const EdgeTilt bottom_edge = edge_tilt(ctx.persp_bottom);
    const double quarter_sine = quarter_pi_sine();
    // Results go to the absolute column k, so bands that don't overlap never write the same
    // element.
    for (int32_t k = begin; k < end; ++k) {
        const ProfileAngle angle = profile_angle(edge_parameter(k, ctx.target_width));
        top[k] = edge_profile(top_edge, angle, quarter_sine);
        bottom[k] = edge_profile(bottom_edge, angle, quarter_sine);
    }
}

MapPlan plan_sampling_map(const UnwarpContext& ctx, const SourceFrame& source, const float* top,
                          const float* bottom) {
    MapPlan plan{};
    plan.corners = shifted_corners(ctx, source);
    // With swapped axes the mirrors trade roles, and mirror_x also acts inverted: without any
    // mirroring, the processing rows are stored last to first.
    if (ctx.swap_axes != 0) {
        plan.rows_backwards = ctx.mirror_x == 0;
        plan.columns_backwards = ctx.mirror_y != 0;
    } else {
        plan.rows_backwards = ctx.mirror_y != 0;
        plan.columns_backwards = ctx.mirror_x != 0;
    }
    plan.left = edge_tilt(ctx.persp_left);
    plan.right = edge_tilt(ctx.persp_right);
    plan.quarter_sine = quarter_pi_sine();

    // The mode's numeric value serves as the row count, so renumbering the modes would move the
    // clamp range.
    const int32_t reserved_rows = ctx.interp_mode;  // rows needed below the centre row
    plan.clamp_lower = ctx.interp_mode == limits::kInterpBicubic ? source.width : 0;
    // For a 640 x 480 source with one reserved row this is 640 * 479 - 1 = 306559; the tap one row
    // below it is 307199, the last byte.
    plan.clamp_upper = int64_t{source.width} * (int64_t{source.height} - reserved_rows) - 1;
    plan.rules =
        CellRules{source.width, source.height, ctx.filter_mode == limits::kFilterMosaicLock,
                  static_cast<int32_t>(plan.clamp_lower), static_cast<int32_t>(plan.clamp_upper)};
    // Borrowed, not copied: both arrays must stay alive and unchanged until the last row is
    // filled.
    plan.top = top;
    plan.bottom = bottom;
    const SampledSource extent{nullptr, static_cast<std::size_t>(source.width),
                               static_cast<std::size_t>(int64_t{source.width} * source.height - 1)};
    plan.marks_rows = ctx.swap_axes == 0;
    plan.every_row_interior = ctx.interp_mode == limits::kInterpNearest;
    LaneBounds interior{};
    // The size test comes first because an empty source would wrap the extent's last index.
    // Nearest sampling also takes the bilinear range here, but its rows are marked without
    // consulting it.
    plan.any_interior =
        source.width > 0 && source.height > 0 &&
        lane_bounds(ctx.interp_mode == limits::kInterpBicubic ? bicubic_range(extent)
                                                              : bilinear_range(extent),
                    interior);
    plan.interior_lowest = interior.lowest;
    plan.interior_highest = interior.highest;
    return plan;
}

void fill_map_rows(const UnwarpContext& ctx, const MapPlan& plan, int32_t begin, int32_t end) {
    const int32_t rows = ctx.target_height;
    const int32_t columns = ctx.target_width;
    const Corners& c = plan.corners;
    for (int32_t r = begin; r < end; ++r) {
        // The left and right profiles share the row's arctangent.
        const ProfileAngle angle = profile_angle(edge_parameter(r, rows));
        const float left = edge_profile(plan.left, angle, plan.quarter_sine);
        const float right = edge_profile(plan.right, angle, plan.quarter_sine);
        // The row's two end points in the source, each found on its own edge with that edge's
        // profile.
        const float lx = lerp_edge(c.tl.x, c.bl.x, left);
        const float ly = lerp_edge(c.tl.y, c.bl.y, left);
        const float rx = lerp_edge(c.tr.x, c.br.x, right);
        const float ry = lerp_edge(c.tr.y, c.br.y, right);
        // Only the storage row is flipped; the geometry above uses r. Of 4 rows stored backwards,
        // r = 0 goes to row 3.
        const int32_t map_row = plan.rows_backwards ? rows - 1 - r : r;
        const std::size_t row_start =
            static_cast<std::size_t>(map_row) * static_cast<std::size_t>(columns);
        const MapRow row{lx,
                         ly,
                         rx - lx,
                         ry - ly,
                         edge_parameter(r, rows),
                         plan.top,
                         plan.bottom,
                         columns,
                         plan.columns_backwards,
                         ctx.map + row_start,
                         ctx.frac_x + row_start,
                         ctx.frac_y + row_start};
        // The cells must be written before the interior test, which reads the row's indices back.
        ctx.kernels.map_row(row, plan.rules, 0, columns);
        if (!plan.marks_rows) continue;
        ctx.row_interior[map_row] =
            static_cast<uint8_t>(plan.every_row_interior ||
                                 (plan.any_interior && ctx.kernels.indices_within(
                                                           row.index, columns, plan.interior_lowest,
                                                           plan.interior_highest)));
    }
}

}  // namespace unwarp
