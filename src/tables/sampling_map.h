// Filling the sampling map and its fractions from the geometry parameters.
#ifndef UNWARP_SAMPLING_MAP_H
#define UNWARP_SAMPLING_MAP_H

#include <cstdint>

#include "context/context.h"
#include "tables/frame_geometry.h"

namespace unwarp {

// The four edge profiles of one rebuild: left and right per processing row,
// top and bottom per processing column.
struct EdgeProfiles {
    float* left;
    float* right;
    float* top;
    float* bottom;
};

void fill_edge_profiles(const UnwarpContext& ctx, const EdgeProfiles& profiles);

// Writes every map cell and both fractions. Sets the clamp range on ctx.
void fill_sampling_map(UnwarpContext& ctx, const SourceFrame& source, const EdgeProfiles& profiles);

}  // namespace unwarp

#endif
