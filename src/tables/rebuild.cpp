// The rebuild: every table is built anew from the complete current
// parameter set, in the memory of the previous tables when their sizes
// match.
#include "tables/rebuild.h"

#include <cstddef>

#include "tables/frame_geometry.h"
#include "tables/lookup_tables.h"
#include "tables/sampling_map.h"
#include "unwarp.h"
#include "unwarp_parallel.h"

namespace unwarp {
namespace {

// Work of one column profile (two sines and an arctangent), in the units of
// band_count: about as much as sampling a hundred pixels.
constexpr int64_t kProfileWork = 128;

template <typename T>
void release_table(UnwarpContext& ctx, T*& table) {
    if (table != nullptr) ctx.release(table);
    table = nullptr;
}

template <typename T>
bool allocate_table(UnwarpContext& ctx, T*& table, std::size_t count) {
    table = static_cast<T*>(ctx.allocate(count * sizeof(T)));
    return table != nullptr;
}

// Makes every table exist at the current sizes, keeping those whose size is
// unchanged. Sets `fresh_cubic` when the cubic table or its weights were allocated here.
// false when an allocation fails; the caller then releases everything.
bool acquire_tables(UnwarpContext& ctx, bool& fresh_cubic) {
    // The setter keeps the cell count within a signed 32-bit value.
    const int64_t cells = int64_t{ctx.target_width} * ctx.target_height;
    if (ctx.map == nullptr || ctx.table_cells != cells) {
        release_table(ctx, ctx.map);
        release_table(ctx, ctx.frac_x);
        release_table(ctx, ctx.frac_y);
        ctx.table_cells = 0;
        const std::size_t count = static_cast<std::size_t>(cells);
        if (!allocate_table(ctx, ctx.map, count) || !allocate_table(ctx, ctx.frac_x, count) ||
            !allocate_table(ctx, ctx.frac_y, count)) {
            return false;
        }
        ctx.table_cells = cells;
    }
    fresh_cubic = ctx.cubic_table == nullptr || ctx.cubic_weights == nullptr;
    if (ctx.cubic_table == nullptr && !allocate_table(ctx, ctx.cubic_table, kCubicEntries))
        return false;
    if (ctx.cubic_weights == nullptr && !allocate_table(ctx, ctx.cubic_weights, 1)) return false;
    if (ctx.tone_table == nullptr && !allocate_table(ctx, ctx.tone_table, kToneEntries))
        return false;
    if (ctx.column_profiles == nullptr || ctx.profile_columns != ctx.target_width) {
        release_table(ctx, ctx.column_profiles);
        ctx.profile_columns = 0;
        if (!allocate_table(ctx, ctx.column_profiles,
                            2 * static_cast<std::size_t>(ctx.target_width))) {
            return false;
        }
        ctx.profile_columns = ctx.target_width;
    }
    return true;
}

}  // namespace

void release_tables(UnwarpContext& ctx) {
    release_table(ctx, ctx.map);
    release_table(ctx, ctx.frac_x);
    release_table(ctx, ctx.frac_y);
    release_table(ctx, ctx.cubic_table);
    release_table(ctx, ctx.cubic_weights);
    release_table(ctx, ctx.tone_table);
    release_table(ctx, ctx.column_profiles);
    ctx.table_cells = 0;
    ctx.profile_columns = 0;
    ctx.clamp_lower = 0;
    ctx.clamp_upper = -1;
}

int32_t rebuild(UnwarpContext& ctx, const BandRunner* runner) {
    if (ctx.target_width <= 0 && ctx.target_height <= 0) return UNWARP_E_PARAM;
    bool fresh_cubic = false;
    if (!acquire_tables(ctx, fresh_cubic)) {
        release_tables(ctx);
        return UNWARP_E_NOMEM;
    }

    fill_tone_table(ctx.tone_table, ctx.tone_strength);
    // The cubic table and its weights depend on no parameter: kept ones
    // already hold them.
    if (fresh_cubic) {
        fill_cubic_table(ctx.cubic_table);
        fill_cubic_weights(ctx.cubic_table, *ctx.cubic_weights);
    }

    float* top = ctx.column_profiles;
    float* bottom = ctx.column_profiles + ctx.target_width;
    int32_t status = for_each_band(
        runner, ctx.target_width, kProfileWork,
        [&](int32_t begin, int32_t end) { fill_column_profiles(ctx, top, bottom, begin, end); });
    // The map is unusable from here until every row of it is written: a map
    // the runner left incomplete must never be sampled or queried.
    ctx.clamp_lower = 0;
    ctx.clamp_upper = -1;
    if (status != UNWARP_OK) return status;
    // Planned only from profiles every column of which was written.
    const MapPlan plan = plan_sampling_map(ctx, source_frame(ctx), top, bottom);
    status =
        for_each_band(runner, ctx.target_height, ctx.target_width + kProfileWork,
                      [&](int32_t begin, int32_t end) { fill_map_rows(ctx, plan, begin, end); });
    if (status != UNWARP_OK) return status;
    ctx.clamp_lower = plan.clamp_lower;
    ctx.clamp_upper = plan.clamp_upper;
    return UNWARP_OK;
}

}  // namespace unwarp
