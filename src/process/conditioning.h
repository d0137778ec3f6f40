// In-place preparation of a source frame before it is resampled: reference
// normalisation, background patch, tone curve and 3 x 3 filter.
#ifndef UNWARP_CONDITIONING_H
#define UNWARP_CONDITIONING_H

#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "parallel/bands.h"

namespace unwarp {

struct SourceBuffer {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
};

// The two frame functions condition alike except for three choices: how
// normalisation divides, whether the background patch is stamped, and which
// filter each filter_mode selects.
enum class FramePath { grayscale, colour };

// Runs every enabled pass on the source, in order. Returns UNWARP_E_NOMEM,
// with the source untouched, when the filter's working memory cannot be
// allocated; UNWARP_OK otherwise.
int32_t condition_source(UnwarpContext& ctx, FramePath path, const SourceBuffer& source);

// condition_source with the frame split into row bands run by `runner`.
// Every band runs every pass on its own rows; the filter's rows next to a
// band edge are computed from copies of the neighbouring band's unfiltered
// rows, taken before any band starts, so the bytes are those of
// condition_source for every split. Returns UNWARP_E_NOMEM (source
// untouched) when the working memory cannot be allocated, UNWARP_E_RUNNER
// when the runner fails (source partly conditioned), UNWARP_OK otherwise.
int32_t condition_source_bands(UnwarpContext& ctx, FramePath path, const SourceBuffer& source,
                               const BandRunner& runner);

// The passes themselves.
enum class FilterKind { none, smoothing, impulse };
enum class Normalisation { single_precision, integer };

void normalise(const UnwarpContext& ctx, Normalisation kind, const SourceBuffer& source);
void stamp_background(const SourceBuffer& source);
void apply_tone(const UnwarpContext& ctx, const SourceBuffer& source);

void run_filter(const UnwarpContext& ctx, FilterKind kind, const SourceBuffer& source,
                uint8_t* scratch);

}  // namespace unwarp

#endif
