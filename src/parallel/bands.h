// Splitting a pass into row bands and handing them to the host's runner.
// Nothing here starts a thread or keeps state between calls; a run's whole
// state lives on the calling thread's stack.
#ifndef UNWARP_PARALLEL_BANDS_H
#define UNWARP_PARALLEL_BANDS_H

#include <cstddef>
#include <cstdint>

#include "unwarp_parallel.h"

namespace unwarp {

// What a parallel call was given: the runner, its data and the most bands
// any one pass may be split into. min_band_work is the least work (in the
// pass's own units, about one sampled pixel each) worth a task of its own;
// the public entry points use kMinBandWork, tests pass 1 to split even the
// smallest frames.
struct BandRunner {
    unwarp_parallel_runner run;
    void* opaque;
    uint32_t tasks;
    int64_t min_band_work;
};

constexpr int64_t kMinBandWork = 16384;

// The most bands a pass is split into, whatever the runner's task count:
// far more than threads worth running at once, few enough that a run's
// claim bits live on the calling thread's stack.
constexpr uint32_t kMaxBands = 4096;

// The number of bands a pass over `rows` rows costing `work_per_row` each is
// split into: at most runner.tasks, rows and kMaxBands, each band worth
// min_band_work.
// 1 (or 0 for no rows) means the pass runs on the calling thread.
uint32_t band_count(const BandRunner& runner, int64_t rows, int64_t work_per_row);

struct Band {
    int32_t begin;
    int32_t end;
};

// Band `index` of `count` near-equal bands over [0, rows).
inline Band band_rows(int32_t rows, uint32_t count, uint32_t index) {
    const int64_t r = rows;
    return {static_cast<int32_t>(r * index / count), static_cast<int32_t>(r * (index + 1) / count)};
}

// One pass's work: an optional prepare step told the runner's thread count
// before any band runs (it returns a library status; anything but UNWARP_OK
// stops the run), and the band body.
struct BandWork {
    int32_t (*prepare)(void* self, uint32_t threads);
    void (*run)(void* self, uint32_t band, uint32_t thread);
    void* self;
};

// Runs bands 0 .. count - 1 (count in 1 .. kMaxBands) through the runner.
// Each band is claimed by the first task given its index, before its work
// starts; a task given a claimed band, an index >= count, a thread value >=
// the announced count, or started without a successful init does no work.
// Returns UNWARP_OK when init ran once and every band ran once; prepare's
// status when it failed; UNWARP_E_RUNNER when the runner reported failure or
// broke its contract in any of those ways (every band then either ran once,
// in full, or not at all); UNWARP_E_PARAM for a count out of range.
int32_t run_bands(const BandRunner& runner, uint32_t count, const BandWork& work);

// Runs body(begin, end) over row bands covering [0, rows): on the calling
// thread, in one piece, when there is no runner or nothing to split;
// otherwise through the runner, with run_bands' statuses.
template <typename Body>
int32_t for_each_band(const BandRunner* runner, int32_t rows, int64_t work_per_row,
                      const Body& body) {
    const uint32_t count = runner != nullptr ? band_count(*runner, rows, work_per_row) : 1;
    if (count <= 1) {
        if (rows > 0) body(0, rows);
        return UNWARP_OK;
    }
    struct Split {
        const Body* body;
        int32_t rows;
        uint32_t count;
        static void run(void* self, uint32_t index, uint32_t) {
            const auto& split = *static_cast<const Split*>(self);
            const Band band = band_rows(split.rows, split.count, index);
            (*split.body)(band.begin, band.end);
        }
    };
    Split split{&body, rows, count};
    return run_bands(*runner, count, BandWork{nullptr, Split::run, &split});
}

}  // namespace unwarp

#endif
