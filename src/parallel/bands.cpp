// Splitting rows into bands for a host runner, and checking that the runner
// ran every band exactly once.
#include "parallel/bands.h"

#include <algorithm>
#include <atomic>

namespace unwarp {
namespace {

// What the runner's callbacks see through their opaque pointer.
struct RunState {
    const BandWork* work;
    uint32_t count;
    uint32_t threads;  // 0 until init has run
    int32_t prepare_status;
    std::atomic<uint32_t> completed;
    std::atomic<bool> broken;
};

int32_t init_run(void* opaque, uint32_t threads) {
    auto* state = static_cast<RunState*>(opaque);
    if (threads == 0 || state->threads != 0) {
        state->broken.store(true, std::memory_order_relaxed);
        return 1;
    }
    state->threads = threads;
    if (state->work->prepare != nullptr) {
        state->prepare_status = state->work->prepare(state->work->self, threads);
    }
    return state->prepare_status == UNWARP_OK ? 0 : 1;
}

void run_task(void* opaque, uint32_t index, uint32_t thread) {
    auto* state = static_cast<RunState*>(opaque);
    // A task the runner should not have started: no init, a failed
    // prepare, or an index or thread outside what was announced.
    if (state->threads == 0 || state->prepare_status != UNWARP_OK || index >= state->count ||
        thread >= state->threads) {
        state->broken.store(true, std::memory_order_relaxed);
        return;
    }
    state->work->run(state->work->self, index, thread);
    state->completed.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint32_t band_count(const BandRunner& runner, int64_t rows, int64_t work_per_row) {
    if (rows <= 0) return 0;
    const int64_t work = rows * std::max<int64_t>(work_per_row, 1);
    const int64_t by_work = std::max<int64_t>(work / std::max<int64_t>(runner.min_band_work, 1), 1);
    return static_cast<uint32_t>(std::min({int64_t{runner.tasks}, rows, by_work}));
}

int32_t run_bands(const BandRunner& runner, uint32_t count, const BandWork& work) {
    RunState state{&work, count, 0, UNWARP_OK, {0}, {false}};
    const int32_t status = runner.run(runner.opaque, &state, init_run, run_task, 0, count);
    // The runner has returned, so every init and task it ran happened before
    // this point; relaxed loads see their final values.
    if (state.prepare_status != UNWARP_OK) return state.prepare_status;
    if (status != 0 || state.threads == 0 || state.broken.load(std::memory_order_relaxed) ||
        state.completed.load(std::memory_order_relaxed) != count) {
        return UNWARP_E_RUNNER;
    }
    return UNWARP_OK;
}

}  // namespace unwarp
