// Preparation of a source frame before it is resampled: reference
// normalisation, background patch, tone curve and 3 x 3 filter, run on the
// frame where it lies or on a copy the frame call writes as it goes.
#ifndef UNWARP_CONDITIONING_H
#define UNWARP_CONDITIONING_H

#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "parallel/bands.h"

namespace unwarp {

// The frame being conditioned: width x height samples in tight rows.
struct SourceBuffer {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
};

// The host's frame when the conditioned frame is a copy of it: `rows` rows,
// `stride` bytes apart. The passes read it once, never write it.
struct SourceRows {
    const uint8_t* rows;
    std::size_t stride;
};

// The two frame functions condition alike except for three choices: how
// normalisation divides, whether the background patch is stamped, and which
// filter each filter_mode selects.
enum class FramePath { grayscale, colour };

// True when a frame on this path needs no pass but the background patch,
// so that a copy of the host's frame is needed only to stamp it (grayscale)
// or not at all (colour).
bool only_patch_needed(const UnwarpContext& ctx, FramePath path, int32_t width, int32_t height);

// Runs every enabled pass on `source`, in order, in row bands through
// `runner` when it is given and the frame is worth splitting, else on the
// calling thread. With `copy_of`, each band first copies its rows of the
// host's frame into `source` (the copy and the passes in one sweep);
// without, the passes run on `source` in place. Either way the bytes are
// those of one pass over the whole frame: a band's filter rows next to its
// edges are computed from the neighbouring bands' unfiltered rows, saved
// before any band starts.
// Returns UNWARP_E_NOMEM, with `source` untouched, when the filter's working
// memory cannot be allocated (on the calling thread: 3 x width bytes; in
// bands: per runner thread and per band, see unwarp_parallel.h);
// UNWARP_E_RUNNER when the runner fails (source partly conditioned);
// UNWARP_OK otherwise.
int32_t condition_source(UnwarpContext& ctx, FramePath path, const SourceBuffer& source,
                         const SourceRows* copy_of, const BandRunner* runner);

enum class Normalisation { single_precision, integer };

// Reference normalisation of the whole frame (a pass of its own for tests).
void normalise(const UnwarpContext& ctx, Normalisation kind, const SourceBuffer& source);

}  // namespace unwarp

#endif
