// Filling the sampling map and its fractions from the geometry parameters.
// The map's processing rows are independent of one another, and so are the
// column profiles, so both are filled in ranges that may run in any order.
#ifndef UNWARP_SAMPLING_MAP_H
#define UNWARP_SAMPLING_MAP_H

#include <cstdint>

#include "context/context.h"
#include "kernels/kernel_table.h"
#include "tables/edge_profile.h"
#include "tables/frame_geometry.h"

namespace unwarp {

// Edge profiles of the top and bottom edges for processing columns
// [begin, end) of the target width.
void fill_column_profiles(const UnwarpContext& ctx, float* top, float* bottom, int32_t begin,
                          int32_t end);

struct Point {
    int64_t x;
    int64_t y;
};

// Corners as exact integers: the shift into full-frame coordinates and the
// corner differences can exceed 32 bits for extreme (accepted) corners.
struct Corners {
    Point tl, tr, bl, br;
};

// Everything a processing row needs besides its own edge profiles.
struct MapPlan {
    Corners corners;
    bool rows_backwards;     // where results are stored; the geometry of a
    bool columns_backwards;  // processing cell never depends on the flips
    EdgeTilt left;
    EdgeTilt right;
    double quarter_sine;
    CellRules rules;
    int64_t clamp_lower;  // the clamp range, to be stored on the context
    int64_t clamp_upper;  // once the map is complete
    // The indices whose whole neighbourhood for the sampler lies inside the
    // source: a map row holding only such indices is marked interior.
    // Every index qualifies for nearest sampling; none when `any_interior`
    // is false (a frame too small for the sampler's neighbourhood).
    bool marks_rows;  // processing rows are the rows frames read
    bool every_row_interior;
    bool any_interior;
    int32_t interior_lowest;
    int32_t interior_highest;
    const float* top;
    const float* bottom;
};

MapPlan plan_sampling_map(const UnwarpContext& ctx, const SourceFrame& source, const float* top,
                          const float* bottom);

// Writes the cells and fractions of processing rows [begin, end), each
// row's left and right profiles computed on the way, and marks each map row
// it writes interior or not.
void fill_map_rows(const UnwarpContext& ctx, const MapPlan& plan, int32_t begin, int32_t end);

}  // namespace unwarp

#endif
