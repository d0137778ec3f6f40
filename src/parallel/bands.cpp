// Splitting rows into bands for a host runner, and checking that the runner
// ran every band exactly once.
#include "parallel/bands.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace unwarp {
namespace {

constexpr uint32_t kClaimBits = 64;

// What the runner's callbacks see through their opaque pointer. Every band
// has a claim bit, set by the one task allowed to run it before its work
// starts; a second task for the same band finds the bit set and does
// nothing.
struct RunState {
    const BandWork* work;
    uint32_t count;
    std::atomic<uint32_t> inits;
    // The announced thread count, published once prepare has succeeded: 0
    // means tasks may not run (no init yet, or init failed).
    std::atomic<uint32_t> threads;
    int32_t prepare_status;  // written and read on the thread that ran init
    std::atomic<uint32_t> completed;
    std::atomic<bool> broken;
    std::array<std::atomic<uint64_t>, kMaxBands / kClaimBits> claims;
};

int32_t init_run(void* opaque, uint32_t threads) {
    auto* state = static_cast<RunState*>(opaque);
    // Only the first init may prepare, even when two arrive at once.
    if (state->inits.fetch_add(1, std::memory_order_relaxed) != 0 || threads == 0) {
        state->broken.store(true, std::memory_order_relaxed);
        return 1;
    }
    if (state->work->prepare != nullptr) {
        state->prepare_status = state->work->prepare(state->work->self, threads);
    }
    if (state->prepare_status != UNWARP_OK) return 1;
    state->threads.store(threads, std::memory_order_release);
    return 0;
}

// True when this task is the first to claim `index`.
bool claim(RunState& state, uint32_t index) {
    const uint64_t bit = uint64_t{1} << (index % kClaimBits);
    return (state.claims[index / kClaimBits].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

void run_task(void* opaque, uint32_t index, uint32_t thread) {
    auto* state = static_cast<RunState*>(opaque);
    // A task the runner should not have started: an index or thread outside
    // what was announced (before init, or after a failed one, no thread
    // value is inside), or a band another task has claimed already. It does
    // no work.
    const uint32_t threads = state->threads.load(std::memory_order_acquire);
    if (index >= state->count || thread >= threads || !claim(*state, index)) {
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
    return static_cast<uint32_t>(
        std::min({int64_t{runner.tasks}, rows, by_work, int64_t{kMaxBands}}));
}

int32_t run_bands(const BandRunner& runner, uint32_t count, const BandWork& work) {
    if (count == 0 || count > kMaxBands) return UNWARP_E_PARAM;
    RunState state{&work, count, {0}, {0}, UNWARP_OK, {0}, {false}, {}};  // no band claimed
    const int32_t status = runner.run(runner.opaque, &state, init_run, run_task, 0, count);
    // The runner has returned, so every init and task it ran happened before
    // this point; relaxed loads see their final values.
    if (state.prepare_status != UNWARP_OK) return state.prepare_status;
    if (status != 0 || state.inits.load(std::memory_order_relaxed) != 1 ||
        state.broken.load(std::memory_order_relaxed) ||
        state.completed.load(std::memory_order_relaxed) != count) {
        return UNWARP_E_RUNNER;
    }
    return UNWARP_OK;
}

}  // namespace unwarp
