// Runs of map cells as a rectifying map produces them: indices that move
// along a source row by a steady step (below one pixel when the output
// magnifies, above when it shrinks), in either direction, with a step to
// the next or previous source row somewhere in the run (or one every few
// cells, as a steeply tilted map has), clamped to the clamp range like the
// map's cells. Vector kernels that load a stretch of
// the source per group take their fast path only on such runs.
#ifndef UNWARP_TESTS_MAP_RUNS_H
#define UNWARP_TESTS_MAP_RUNS_H

#include <cstdint>
#include <vector>

namespace unwarp_test {

struct MapRun {
    double step;         // source pixels per cell, negative backwards
    int32_t row_cell;    // the cell at which the run steps a row; -1: never
    int32_t row_step;    // +1 down, -1 up
    int32_t row_period;  // a further row step every this many cells; 0: none
};

// Steps from standing still to four pixels per cell, both directions.
inline std::vector<double> map_run_steps() {
    return {0.0, 0.6, 1.0, 1.27, 1.9, 3.7, 4.2, -0.6, -1.27, -2.5, -4.2};
}

// `count` indices starting at `start` (which may lie outside the clamp
// range; every index is clamped into [lower, upper]).
inline std::vector<int32_t> map_run(const MapRun& run, int64_t start, int32_t count, int32_t width,
                                    int32_t lower, int32_t upper) {
    std::vector<int32_t> index(static_cast<std::size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        int64_t i = start + static_cast<int64_t>(run.step * k);
        if (run.row_cell >= 0 && k >= run.row_cell) {
            const int64_t steps =
                1 + (run.row_period > 0 ? (k - run.row_cell) / run.row_period : 0);
            i += steps * run.row_step * width;
        }
        i = i < lower ? lower : (i > upper ? upper : i);
        index[static_cast<std::size_t>(k)] = static_cast<int32_t>(i);
    }
    return index;
}

}  // namespace unwarp_test

#endif
