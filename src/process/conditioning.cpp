// The conditioning sequence of both frame paths, on the calling thread or in
// row bands, in place or on a copy; the passes themselves run in the
// context's kernels.
#include "process/conditioning.h"

#include <algorithm>
#include <cstring>

#include "context/limits.h"
#include "unwarp.h"

namespace unwarp {
namespace {

constexpr int32_t kBackgroundLevel = 10;
constexpr int32_t kBackgroundSize = 5;

// A copy is written and conditioned in pieces of about this many bytes, so
// that the passes find the rows just copied still in the cache.
constexpr std::size_t kCopyPieceBytes = 65536;

// The filter kernel that runs, or null: the grayscale path filters only for
// modes 1 and 2, the colour path impulse-suppresses for every non-zero mode
// except 1, and neither filters a frame under 3 x 3 (it has no inner pixel).
FilterFn filter_kernel(const UnwarpContext& ctx, FramePath path, int32_t width, int32_t height) {
    if (width < 3 || height < 3) return nullptr;
    const int32_t mode = ctx.filter_mode;
    if (mode == limits::kFilterSmooth) return ctx.kernels.smoothing;
    if (mode == limits::kFilterImpulse) return ctx.kernels.impulse_suppression;
    if (path == FramePath::colour && mode != limits::kFilterNone) {
        return ctx.kernels.impulse_suppression;
    }
    return nullptr;
}

// The point passes (normalisation, background patch, tone) that run.
struct PointPasses {
    NormaliseFn normalise;  // null when normalisation is off or has no reference
    bool stamp;
    bool tone;
};

PointPasses point_passes(const UnwarpContext& ctx, FramePath path) {
    PointPasses passes{nullptr, path == FramePath::grayscale, ctx.tone_strength != 0};
    if (ctx.uniform_enable != 0 && (ctx.uniform_dark != nullptr || ctx.uniform_bright != nullptr)) {
        passes.normalise = path == FramePath::grayscale ? ctx.kernels.normalise_single_precision
                                                        : ctx.kernels.normalise_integer;
    }
    return passes;
}

// Runs the point passes on `rows` frame rows starting at frame row `first`,
// held at `pixels`: the frame's own rows, or a copy of them.
void condition_points(const UnwarpContext& ctx, const PointPasses& passes, uint8_t* pixels,
                      int32_t width, int32_t first, int32_t rows) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t count = w * static_cast<std::size_t>(rows);
    const std::size_t offset = w * static_cast<std::size_t>(first);
    if (passes.normalise != nullptr) {
        passes.normalise(pixels, count,
                         ctx.uniform_dark != nullptr ? ctx.uniform_dark + offset : nullptr,
                         ctx.uniform_bright != nullptr ? ctx.uniform_bright + offset : nullptr);
    }
    if (passes.stamp) {
        // The 5 x 5 block that every background cell of the map samples; a
        // smaller frame gets the part of it that lies inside.
        const std::size_t columns = static_cast<std::size_t>(std::min(kBackgroundSize, width));
        for (int32_t y = first; y < std::min(first + rows, kBackgroundSize); ++y) {
            std::memset(pixels + static_cast<std::size_t>(y - first) * w, kBackgroundLevel,
                        columns);
        }
    }
    if (passes.tone) ctx.kernels.tone(ctx.tone_table, pixels, count);
}

// Frame rows [first, end) of `source`: copied from the host's rows first
// when there is a copy to make, then through the point passes.
void condition_rows(const UnwarpContext& ctx, const PointPasses& passes, const SourceBuffer& source,
                    const SourceRows* copy_of, int32_t first, int32_t end) {
    const std::size_t w = static_cast<std::size_t>(source.width);
    const auto row = [&](int32_t y) { return source.pixels + static_cast<std::size_t>(y) * w; };
    if (copy_of == nullptr) {
        if (end > first)
            condition_points(ctx, passes, row(first), source.width, first, end - first);
        return;
    }
    const int32_t piece = static_cast<int32_t>(
        std::clamp<std::size_t>(kCopyPieceBytes / std::max<std::size_t>(w, 1), 1, INT32_MAX));
    for (int32_t y0 = first; y0 < end;) {
        const int32_t y1 = y0 + std::min(piece, end - y0);
        if (copy_of->stride == w) {
            std::memcpy(row(y0), copy_of->rows + static_cast<std::size_t>(y0) * w,
                        w * static_cast<std::size_t>(y1 - y0));
        } else {
            for (int32_t y = y0; y < y1; ++y) {
                std::memcpy(row(y), copy_of->rows + static_cast<std::size_t>(y) * copy_of->stride,
                            w);
            }
        }
        condition_points(ctx, passes, row(y0), source.width, y0, y1 - y0);
        y0 = y1;
    }
}

// The whole frame on the calling thread. The filter's working memory is
// acquired before the first pass, so a failure leaves the frame as it was.
int32_t condition_whole_frame(UnwarpContext& ctx, const PointPasses& passes, FilterFn filter,
                              const SourceBuffer& source, const SourceRows* copy_of) {
    uint8_t* scratch = nullptr;
    if (filter != nullptr) {
        scratch = static_cast<uint8_t*>(ctx.allocate(filter_scratch_bytes(source.width)));
        if (scratch == nullptr) return UNWARP_E_NOMEM;
    }
    condition_rows(ctx, passes, source, copy_of, 0, source.height);
    if (filter != nullptr) {
        filter(source.pixels, source.width, source.height, scratch);
        ctx.release(scratch);
    }
    return UNWARP_OK;
}

std::size_t round_up_64(std::size_t bytes) { return (bytes + 63) & ~std::size_t{63}; }

// One frame's conditioning bands. With the filter on, the working block
// holds one slot per runner thread (the kernel's scratch and two 3-row
// frames for the rows at the band's edges), then two saved rows per band:
// the unfiltered rows just above and below it, copied before any band
// changes them.
struct ConditioningBands {
    const UnwarpContext* ctx;
    SourceBuffer source;
    const SourceRows* copy_of;
    PointPasses passes;
    FilterFn filter;  // null when no filter runs
    uint32_t count;
    std::size_t slot_bytes;
    uint8_t* block;
    uint8_t* saved;  // inside block, after the threads' slots

    std::size_t width() const { return static_cast<std::size_t>(source.width); }
    uint8_t* row(int32_t y) const { return source.pixels + static_cast<std::size_t>(y) * width(); }
    // Row y as it was before any pass: the host's row when this is a copy.
    const uint8_t* original_row(int32_t y) const {
        if (copy_of == nullptr) return row(y);
        return copy_of->rows + static_cast<std::size_t>(y) * copy_of->stride;
    }
    uint8_t* saved_above(uint32_t band) const { return saved + 2 * std::size_t{band} * width(); }
    uint8_t* saved_below(uint32_t band) const { return saved_above(band) + width(); }

    static int32_t prepare(void* self, uint32_t thread_count) {
        auto& b = *static_cast<ConditioningBands*>(self);
        if (b.filter == nullptr) return UNWARP_OK;
        // Both products in 64 bits: a runner may announce any thread count.
        const uint64_t slots = uint64_t{b.slot_bytes} * thread_count;
        const uint64_t saved = uint64_t{2} * b.count * b.width();
        if (slots > SIZE_MAX - saved) return UNWARP_E_NOMEM;
        b.block = static_cast<uint8_t*>(b.ctx->allocate(static_cast<std::size_t>(slots + saved)));
        if (b.block == nullptr) return UNWARP_E_NOMEM;
        b.saved = b.block + slots;
        for (uint32_t k = 0; k < b.count; ++k) {
            const Band rows = band_rows(b.source.height, b.count, k);
            if (rows.begin > 0) {
                std::memcpy(b.saved_above(k), b.original_row(rows.begin - 1), b.width());
            }
            if (rows.end < b.source.height) {
                std::memcpy(b.saved_below(k), b.original_row(rows.end), b.width());
            }
        }
        return UNWARP_OK;
    }

    static void run(void* self, uint32_t band, uint32_t thread) {
        auto& b = *static_cast<ConditioningBands*>(self);
        const Band rows = band_rows(b.source.height, b.count, band);
        condition_rows(*b.ctx, b.passes, b.source, b.copy_of, rows.begin, rows.end);
        if (b.filter != nullptr) b.filter_band(band, rows, b.block + b.slot_bytes * thread);
    }

    // Filters frame rows [f0, f1) of the band: rows 1 ... height - 2 only.
    void filter_band(uint32_t band, const Band& rows, uint8_t* slot) const {
        const int32_t f0 = std::max(rows.begin, 1);
        const int32_t f1 = std::min(rows.end, source.height - 1);
        if (f0 >= f1) return;
        const std::size_t w = width();
        // The unfiltered neighbours outside the band, conditioned here like
        // the band's own rows.
        const bool above_own = rows.begin == 0;
        const bool below_own = rows.end == source.height;
        if (!above_own)
            condition_points(*ctx, passes, saved_above(band), source.width, rows.begin - 1, 1);
        if (!below_own)
            condition_points(*ctx, passes, saved_below(band), source.width, rows.end, 1);
        auto unfiltered = [&](int32_t y) -> const uint8_t* {
            if (y < rows.begin) return saved_above(band);
            if (y >= rows.end) return saved_below(band);
            return row(y);
        };
        uint8_t* scratch = slot;
        uint8_t* top = slot + round_up_64(filter_scratch_bytes(source.width));
        uint8_t* bottom = top + 3 * w;
        // The edge rows' neighbourhoods, taken before the band's interior is
        // filtered in place.
        const bool top_apart = !above_own;
        const bool bottom_apart = !below_own && !(top_apart && f1 - 1 == f0);
        if (top_apart) {
            for (int32_t k = 0; k < 3; ++k) {
                std::memcpy(top + static_cast<std::size_t>(k) * w, unfiltered(f0 - 1 + k), w);
            }
        }
        if (bottom_apart) {
            for (int32_t k = 0; k < 3; ++k) {
                std::memcpy(bottom + static_cast<std::size_t>(k) * w, unfiltered(f1 - 2 + k), w);
            }
        }
        // In place: the kernel leaves the first and last row it is given as
        // they are, so it may be given the band's own edge rows.
        const int32_t first = above_own ? f0 - 1 : f0;
        const int32_t end = below_own ? f1 + 1 : f1;
        if (end - first >= 3) filter(row(first), source.width, end - first, scratch);
        if (top_apart) {
            filter(top, source.width, 3, scratch);
            std::memcpy(row(f0), top + w, w);
        }
        if (bottom_apart) {
            filter(bottom, source.width, 3, scratch);
            std::memcpy(row(f1 - 1), bottom + w, w);
        }
    }
};

}  // namespace

bool only_patch_needed(const UnwarpContext& ctx, FramePath path, int32_t width, int32_t height) {
    const PointPasses passes = point_passes(ctx, path);
    return passes.normalise == nullptr && !passes.tone &&
           filter_kernel(ctx, path, width, height) == nullptr;
}

int32_t condition_source(UnwarpContext& ctx, FramePath path, const SourceBuffer& source,
                         const SourceRows* copy_of, const BandRunner* runner) {
    const PointPasses passes = point_passes(ctx, path);
    const FilterFn filter = filter_kernel(ctx, path, source.width, source.height);
    // The background patch alone is not worth a band of its own.
    const bool sweeps =
        passes.normalise != nullptr || passes.tone || filter != nullptr || copy_of != nullptr;
    const uint32_t count =
        runner != nullptr && sweeps ? band_count(*runner, source.height, source.width) : 0;
    if (count <= 1) return condition_whole_frame(ctx, passes, filter, source, copy_of);

    ConditioningBands bands{&ctx,
                            source,
                            copy_of,
                            passes,
                            filter,
                            count,
                            round_up_64(filter_scratch_bytes(source.width)) +
                                round_up_64(6 * static_cast<std::size_t>(source.width)),
                            nullptr,
                            nullptr};
    const int32_t status = run_bands(
        *runner, count, BandWork{ConditioningBands::prepare, ConditioningBands::run, &bands});
    if (bands.block != nullptr) ctx.release(bands.block);
    return status;
}

void normalise(const UnwarpContext& ctx, Normalisation kind, const SourceBuffer& source) {
    PointPasses passes{nullptr, false, false};
    if (ctx.uniform_dark != nullptr || ctx.uniform_bright != nullptr) {
        passes.normalise = kind == Normalisation::single_precision
                               ? ctx.kernels.normalise_single_precision
                               : ctx.kernels.normalise_integer;
    }
    condition_points(ctx, passes, source.pixels, source.width, 0, source.height);
}

}  // namespace unwarp
