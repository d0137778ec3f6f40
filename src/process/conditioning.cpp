// Filter selection, the filter's scratch memory, the background patch and
// the tone pass.
#include "process/conditioning.h"

#include <algorithm>
#include <cstring>

#include "context/limits.h"

namespace unwarp {
namespace {

constexpr int32_t kBackgroundLevel = 10;
constexpr int32_t kBackgroundSize = 5;

bool filter_computes(FilterKind kind, int32_t width, int32_t height) {
    return kind != FilterKind::none && width >= 3 && height >= 3;
}

}  // namespace

FilterKind grayscale_filter(int32_t filter_mode) {
    if (filter_mode == limits::kFilterSmooth) return FilterKind::smoothing;
    if (filter_mode == limits::kFilterImpulse) return FilterKind::impulse;
    return FilterKind::none;
}

FilterKind colour_filter(int32_t filter_mode) {
    if (filter_mode == limits::kFilterNone) return FilterKind::none;
    if (filter_mode == limits::kFilterSmooth) return FilterKind::smoothing;
    return FilterKind::impulse;
}

FilterScratch::FilterScratch(UnwarpContext& ctx, FilterKind kind, int32_t width, int32_t height)
    : ctx_(ctx), needed_(filter_computes(kind, width, height)), memory_(nullptr) {
    if (needed_) memory_ = static_cast<uint8_t*>(ctx_.allocate(filter_scratch_bytes(width)));
}

FilterScratch::~FilterScratch() {
    if (memory_ != nullptr) ctx_.release(memory_);
}

// The 5 x 5 block that every background cell of the map samples; a smaller
// frame gets the part of it that lies inside.
void stamp_background(const SourceBuffer& source) {
    const int32_t rows = std::min(kBackgroundSize, source.height);
    const std::size_t columns = static_cast<std::size_t>(std::min(kBackgroundSize, source.width));
    for (int32_t y = 0; y < rows; ++y) {
        std::memset(source.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width),
                    kBackgroundLevel, columns);
    }
}

void apply_tone(const uint8_t* tone_table, const SourceBuffer& source) {
    const std::size_t count =
        static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
    uint8_t* __restrict pixels = source.pixels;
    const uint8_t* __restrict table = tone_table;
    // Four lookups per step keep the loop overhead off the per-sample cost.
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint8_t a = table[pixels[k]], b = table[pixels[k + 1]];
        const uint8_t c = table[pixels[k + 2]], d = table[pixels[k + 3]];
        pixels[k] = a;
        pixels[k + 1] = b;
        pixels[k + 2] = c;
        pixels[k + 3] = d;
    }
    for (; k < count; ++k) pixels[k] = table[pixels[k]];
}

}  // namespace unwarp
