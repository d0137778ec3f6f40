// The rebuild: every table is discarded and built anew from the complete
// current parameter set.
#include "tables/rebuild.h"

#include <cstddef>

#include "tables/frame_geometry.h"
#include "tables/lookup_tables.h"
#include "tables/sampling_map.h"
#include "unwarp.h"

namespace unwarp {
namespace {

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

}  // namespace

void release_tables(UnwarpContext& ctx) {
    release_table(ctx, ctx.map);
    release_table(ctx, ctx.frac_x);
    release_table(ctx, ctx.frac_y);
    release_table(ctx, ctx.cubic_table);
    release_table(ctx, ctx.cubic_weights);
    release_table(ctx, ctx.tone_table);
    ctx.clamp_lower = 0;
    ctx.clamp_upper = -1;
}

int32_t rebuild(UnwarpContext& ctx) {
    if (ctx.target_width <= 0 && ctx.target_height <= 0) return UNWARP_E_PARAM;
    release_tables(ctx);

    // The setter keeps the cell count within a signed 32-bit value.
    const std::size_t cells =
        static_cast<std::size_t>(ctx.target_width) * static_cast<std::size_t>(ctx.target_height);
    const std::size_t profile_floats = 2 * (static_cast<std::size_t>(ctx.target_height) +
                                            static_cast<std::size_t>(ctx.target_width));
    float* profile_block = nullptr;
    const bool allocated = allocate_table(ctx, ctx.map, cells) &&
                           allocate_table(ctx, ctx.frac_x, cells) &&
                           allocate_table(ctx, ctx.frac_y, cells) &&
                           allocate_table(ctx, ctx.cubic_table, kCubicEntries) &&
                           allocate_table(ctx, ctx.cubic_weights, 1) &&
                           allocate_table(ctx, ctx.tone_table, kToneEntries) &&
                           allocate_table(ctx, profile_block, profile_floats);
    if (!allocated) {
        release_tables(ctx);
        return UNWARP_E_NOMEM;
    }

    const SourceFrame source = source_frame(ctx);
    fill_tone_table(ctx.tone_table, ctx.tone_strength);

    const EdgeProfiles profiles{profile_block, profile_block + ctx.target_height,
                                profile_block + 2 * static_cast<std::size_t>(ctx.target_height),
                                profile_block + 2 * static_cast<std::size_t>(ctx.target_height) +
                                    static_cast<std::size_t>(ctx.target_width)};
    fill_edge_profiles(ctx, profiles);
    fill_sampling_map(ctx, source, profiles);
    ctx.release(profile_block);

    fill_cubic_table(ctx.cubic_table);
    fill_cubic_weights(ctx.cubic_table, *ctx.cubic_weights);
    return UNWARP_OK;
}

}  // namespace unwarp
