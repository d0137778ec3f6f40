// The conditioning sequence of both frame paths and the background patch;
// the passes themselves run in the context's kernels.
#include "process/conditioning.h"

#include <algorithm>
#include <cstring>

#include "context/limits.h"
#include "unwarp.h"

namespace unwarp {
namespace {

constexpr int32_t kBackgroundLevel = 10;
constexpr int32_t kBackgroundSize = 5;

// The grayscale path filters only for modes 1 and 2; the colour path
// impulse-suppresses for every non-zero mode except 1.
FilterKind selected_filter(FramePath path, int32_t filter_mode) {
    if (filter_mode == limits::kFilterSmooth) return FilterKind::smoothing;
    if (filter_mode == limits::kFilterImpulse) return FilterKind::impulse;
    if (path == FramePath::colour && filter_mode != limits::kFilterNone) return FilterKind::impulse;
    return FilterKind::none;
}

// The filter's working memory, held for one call. Nothing is allocated when
// the filter has nothing to compute (no filter, or a frame under 3 x 3).
class FilterScratch {
public:
    FilterScratch(UnwarpContext& ctx, FilterKind kind, const SourceBuffer& source)
        : ctx_(ctx),
          needed_(kind != FilterKind::none && source.width >= 3 && source.height >= 3),
          memory_(needed_ ? static_cast<uint8_t*>(ctx.allocate(filter_scratch_bytes(source.width)))
                          : nullptr) {}
    ~FilterScratch() {
        if (memory_ != nullptr) ctx_.release(memory_);
    }
    FilterScratch(const FilterScratch&) = delete;
    FilterScratch& operator=(const FilterScratch&) = delete;

    bool acquired() const { return !needed_ || memory_ != nullptr; }
    uint8_t* memory() const { return memory_; }

private:
    UnwarpContext& ctx_;
    bool needed_;
    uint8_t* memory_;
};

}  // namespace

int32_t condition_source(UnwarpContext& ctx, FramePath path, const SourceBuffer& source) {
    const FilterKind filter = selected_filter(path, ctx.filter_mode);
    // Acquired before the first pass, so a failure leaves the frame as it was.
    FilterScratch scratch(ctx, filter, source);
    if (!scratch.acquired()) return UNWARP_E_NOMEM;

    if (ctx.uniform_enable != 0) {
        normalise(
            ctx,
            path == FramePath::grayscale ? Normalisation::single_precision : Normalisation::integer,
            source);
    }
    if (path == FramePath::grayscale) stamp_background(source);
    if (ctx.tone_strength != 0) apply_tone(ctx, source);
    run_filter(ctx, filter, source, scratch.memory());
    return UNWARP_OK;
}

// The 5 x 5 block that every background cell of the map samples; a smaller
// frame gets the part of it that lies inside.
void stamp_background(const SourceBuffer& source) {
    const int32_t rows = std::min(kBackgroundSize, source.height);
    const std::size_t columns = static_cast<std::size_t>(std::min(kBackgroundSize, source.width));
    for (int32_t y = 0; y < rows; ++y) {
        std::memset(
            source.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width),
            kBackgroundLevel, columns);
    }
}

namespace {

std::size_t pixel_count(const SourceBuffer& source) {
    return static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
}

}  // namespace

void normalise(const UnwarpContext& ctx, Normalisation kind, const SourceBuffer& source) {
    if (ctx.uniform_dark == nullptr && ctx.uniform_bright == nullptr) return;
    const NormaliseFn pass = kind == Normalisation::single_precision
                                 ? ctx.kernels.normalise_single_precision
                                 : ctx.kernels.normalise_integer;
    pass(source.pixels, pixel_count(source), ctx.uniform_dark, ctx.uniform_bright);
}

void apply_tone(const UnwarpContext& ctx, const SourceBuffer& source) {
    ctx.kernels.tone(ctx.tone_table, source.pixels, pixel_count(source));
}

void run_filter(const UnwarpContext& ctx, FilterKind kind, const SourceBuffer& source,
                uint8_t* scratch) {
    if (kind == FilterKind::none || source.width < 3 || source.height < 3) return;
    const FilterFn pass =
        kind == FilterKind::smoothing ? ctx.kernels.smoothing : ctx.kernels.impulse_suppression;
    pass(source.pixels, source.width, source.height, scratch);
}

}  // namespace unwarp

// ---- Conditioning in row bands ------------------------------------------------

namespace unwarp {
namespace {

// The point passes (normalisation, background patch, tone) that run.
struct PointPasses {
    NormaliseFn normalise;  // null when normalisation is off or has no reference
    bool stamp;
    bool tone;
};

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
        const std::size_t columns = static_cast<std::size_t>(std::min(kBackgroundSize, width));
        for (int32_t y = first; y < std::min(first + rows, kBackgroundSize); ++y) {
            std::memset(pixels + static_cast<std::size_t>(y - first) * w, kBackgroundLevel,
                        columns);
        }
    }
    if (passes.tone) ctx.kernels.tone(ctx.tone_table, pixels, count);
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
    PointPasses passes;
    FilterFn filter;  // null when no filter runs
    uint32_t count;
    std::size_t slot_bytes;
    uint8_t* block;
    uint8_t* saved;  // inside block, after the threads' slots

    std::size_t width() const { return static_cast<std::size_t>(source.width); }
    uint8_t* row(int32_t y) const { return source.pixels + static_cast<std::size_t>(y) * width(); }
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
            if (rows.begin > 0) std::memcpy(b.saved_above(k), b.row(rows.begin - 1), b.width());
            if (rows.end < b.source.height)
                std::memcpy(b.saved_below(k), b.row(rows.end), b.width());
        }
        return UNWARP_OK;
    }

    static void run(void* self, uint32_t band, uint32_t thread) {
        auto& b = *static_cast<ConditioningBands*>(self);
        const Band rows = band_rows(b.source.height, b.count, band);
        condition_points(*b.ctx, b.passes, b.row(rows.begin), b.source.width, rows.begin,
                         rows.end - rows.begin);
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

int32_t condition_source_bands(UnwarpContext& ctx, FramePath path, const SourceBuffer& source,
                               const BandRunner& runner) {
    const FilterKind filter = selected_filter(path, ctx.filter_mode);
    const bool filtering = filter != FilterKind::none && source.width >= 3 && source.height >= 3;
    PointPasses passes{nullptr, path == FramePath::grayscale, ctx.tone_strength != 0};
    if (ctx.uniform_enable != 0 && (ctx.uniform_dark != nullptr || ctx.uniform_bright != nullptr)) {
        passes.normalise = path == FramePath::grayscale ? ctx.kernels.normalise_single_precision
                                                        : ctx.kernels.normalise_integer;
    }
    const uint32_t count = (passes.normalise != nullptr || passes.tone || filtering)
                               ? band_count(runner, source.height, source.width)
                               : 0;
    if (count <= 1) return condition_source(ctx, path, source);

    ConditioningBands bands{&ctx,
                            source,
                            passes,
                            nullptr,
                            count,
                            round_up_64(filter_scratch_bytes(source.width)) +
                                round_up_64(6 * static_cast<std::size_t>(source.width)),
                            nullptr,
                            nullptr};
    if (filtering)
        bands.filter = filter == FilterKind::smoothing ? ctx.kernels.smoothing
                                                       : ctx.kernels.impulse_suppression;
    const int32_t status = run_bands(
        runner, count, BandWork{ConditioningBands::prepare, ConditioningBands::run, &bands});
    if (bands.block != nullptr) ctx.release(bands.block);
    return status;
}

}  // namespace unwarp
