// In-place preparation of a source frame before it is resampled: reference
// normalisation, background patch, tone curve and 3 x 3 filter.
#ifndef UNWARP_CONDITIONING_H
#define UNWARP_CONDITIONING_H

#include <cstddef>
#include <cstdint>

#include "context/context.h"

namespace unwarp {

enum class FilterKind { none, smoothing, impulse };
enum class Normalisation { single_precision, integer };

// The grayscale path filters only for modes 1 and 2; the colour path
// impulse-suppresses for every non-zero mode except 1.
FilterKind grayscale_filter(int32_t filter_mode);
FilterKind colour_filter(int32_t filter_mode);

// Bytes of working memory the filter needs for a frame of this width.
std::size_t filter_scratch_bytes(int32_t width);

// The filter's working memory. Empty when the filter has nothing to compute
// (no filter, or a frame under 3 x 3).
class FilterScratch {
public:
    FilterScratch(UnwarpContext& ctx, FilterKind kind, int32_t width, int32_t height);
    ~FilterScratch();
    FilterScratch(const FilterScratch&) = delete;
    FilterScratch& operator=(const FilterScratch&) = delete;

    bool acquired() const { return !needed_ || memory_ != nullptr; }
    uint8_t* memory() const { return memory_; }

private:
    UnwarpContext& ctx_;
    bool needed_;
    uint8_t* memory_;
};

struct SourceBuffer {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
};

void normalise(const UnwarpContext& ctx, Normalisation kind, const SourceBuffer& source);
void stamp_background(const SourceBuffer& source);
void apply_tone(const uint8_t* tone_table, const SourceBuffer& source);
void run_filter(FilterKind kind, const SourceBuffer& source, uint8_t* scratch);

}  // namespace unwarp

#endif
