// A runner for driving the parallel extension from the fuzzers: every task
// on the calling thread, forward, backward or shuffled, announcing a small
// thread count. Its choices and the task count come from a hash of the whole
// input, so adding them did not change how the inputs decode.
#ifndef UNWARP_FUZZ_BAND_RUNNER_H
#define UNWARP_FUZZ_BAND_RUNNER_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "parallel/bands.h"
#include "unwarp_parallel.h"

namespace unwarp::fuzz {

inline uint32_t input_hash(const uint8_t* data, std::size_t size) {
    uint32_t h = 2166136261u;
    for (std::size_t k = 0; k < size; ++k) h = (h ^ data[k]) * 16777619u;
    return h;
}

struct BandRunnerState {
    uint32_t seed;

    static int32_t run(void* self, void* opaque, unwarp_parallel_init init,
                       unwarp_parallel_task task, uint32_t start, uint32_t end) {
        uint32_t state = static_cast<BandRunnerState*>(self)->seed;
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        const uint32_t threads = 1 + next() % 5;
        if (init(opaque, threads) != 0) return 1;
        std::vector<uint32_t> order;
        for (uint32_t i = start; i < end; ++i) order.push_back(i);
        const uint32_t how = next() % 3;
        if (how == 1) {
            for (std::size_t a = 0, b = order.size(); a + 1 < b; ++a, --b)
                std::swap(order[a], order[b - 1]);
        } else if (how == 2) {
            for (std::size_t k = order.size(); k > 1; --k)
                std::swap(order[k - 1], order[next() % k]);
        }
        for (std::size_t k = 0; k < order.size(); ++k)
            task(opaque, order[k], static_cast<uint32_t>(k % threads));
        return 0;
    }
};

// 1 to 64 tasks, or (one input in eight) more than any fuzzed frame has
// rows; bands as small as one row.
inline BandRunner fuzz_bands(BandRunnerState& state) {
    const uint32_t pick = state.seed >> 3;
    const uint32_t tasks = (state.seed & 7u) == 0 ? 100000u : 1 + pick % 64;
    return BandRunner{BandRunnerState::run, &state, tasks, 1};
}

}  // namespace unwarp::fuzz

#endif
