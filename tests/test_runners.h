// Runners for the parallel extension's tests: every task on the calling
// thread, in forward, reverse or shuffled order, announcing a chosen thread
// count; and runners that break the runner contract in one chosen way.
#ifndef UNWARP_TESTS_TEST_RUNNERS_H
#define UNWARP_TESTS_TEST_RUNNERS_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "unwarp_parallel.h"

namespace unwarp_test {

enum class TaskOrder { forward, reverse, shuffled };

struct OrderedRunner {
    TaskOrder order = TaskOrder::forward;
    uint32_t threads = 3;  // announced; task k of the run gets thread k % threads
    uint32_t seed = 1;
    int calls = 0;  // runs started
    uint32_t tasks_run = 0;

    static int32_t run(void* self, void* opaque, unwarp_parallel_init init,
                       unwarp_parallel_task task, uint32_t start, uint32_t end) {
        auto& r = *static_cast<OrderedRunner*>(self);
        ++r.calls;
        if (init(opaque, r.threads) != 0) return 1;
        std::vector<uint32_t> indices(end - start);
        std::iota(indices.begin(), indices.end(), start);
        if (r.order == TaskOrder::reverse) std::reverse(indices.begin(), indices.end());
        if (r.order == TaskOrder::shuffled) {
            std::mt19937 random(r.seed++);
            std::shuffle(indices.begin(), indices.end(), random);
        }
        for (std::size_t k = 0; k < indices.size(); ++k) {
            task(opaque, indices[k], static_cast<uint32_t>(k % r.threads));
            ++r.tasks_run;
        }
        return 0;
    }
};

// Ways to break the runner contract, each detectable by the library.
enum class Breach {
    fails_at_once,        // returns non-zero, calls nothing
    fails_after_init,     // init, no task, non-zero
    fails_after_all,      // every task, then non-zero
    skips_a_task,         // every task but the last, then 0
    repeats_a_task,       // every task and the first once more, then 0
    skips_and_repeats,    // the last skipped, the first run twice: the count is right
    repeats_at_once,      // the first task on two threads at the same moment
    index_at_end,         // every task, then one with index end
    thread_out_of_range,  // a thread value equal to the announced count
    no_init,              // tasks without init
    init_twice,           // init, init again, then every task
    zero_threads,         // init told 0 threads
    ignores_init,         // runs every task although init failed
};

// Breaks the contract on every call after the first `honest_calls`, which
// run every task in order; counts its calls and the task calls it made.
struct BreachingRunner {
    Breach breach;
    int honest_calls = 0;
    int calls = 0;
    uint32_t task_calls = 0;

    static constexpr uint32_t kThreads = 2;

    static int32_t run(void* self, void* opaque, unwarp_parallel_init init,
                       unwarp_parallel_task task, uint32_t start, uint32_t end) {
        auto& r = *static_cast<BreachingRunner*>(self);
        auto call = [&](uint32_t index, uint32_t thread) {
            ++r.task_calls;
            task(opaque, index, thread);
        };
        const uint32_t threads = kThreads;
        if (r.calls++ < r.honest_calls) {
            if (init(opaque, threads) != 0) return 1;
            for (uint32_t i = start; i < end; ++i) call(i, i % threads);
            return 0;
        }
        const Breach b = r.breach;
        if (b == Breach::fails_at_once) return 1;
        if (b == Breach::zero_threads) return init(opaque, 0) != 0 ? 1 : 0;
        if (b != Breach::no_init) {
            const int32_t status = init(opaque, threads);
            if (status != 0 && b != Breach::ignores_init) return status;
            if (b == Breach::init_twice) init(opaque, threads);
        }
        if (b == Breach::fails_after_init) return 1;
        uint32_t first = start;
        if (b == Breach::repeats_at_once && start < end) {
            // Both copies wait for each other, then enter the task together.
            std::atomic<int> ready{0};
            auto twin = [&](uint32_t thread) {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                task(opaque, start, thread);
            };
            std::thread other(twin, 1);
            twin(0);
            other.join();
            r.task_calls += 2;
            first = start + 1;
        }
        const uint32_t last =
            b == Breach::skips_a_task || b == Breach::skips_and_repeats ? end - 1 : end;
        for (uint32_t i = first; i < last; ++i) {
            call(i, b == Breach::thread_out_of_range && i == start ? threads : i % threads);
        }
        if (b == Breach::repeats_a_task || b == Breach::skips_and_repeats) call(start, 0);
        if (b == Breach::index_at_end) call(end, 0);
        return b == Breach::fails_after_all ? 1 : 0;
    }
};

}  // namespace unwarp_test

#endif
