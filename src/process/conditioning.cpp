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
