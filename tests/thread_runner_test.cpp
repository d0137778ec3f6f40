// libunwarp_threads, the default runner: it keeps the runner contract (init
// once with the thread count before any task, every index once, thread
// values in range), reports init's failure without running a task, and
// serves consecutive and concurrent runs, with its workers spinning or
// asleep in between.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "unwarp_threads.h"

namespace {

// What one run saw: how often each index ran, on which threads, and when
// init ran relative to the tasks.
struct Record {
    uint32_t start = 0, end = 0;
    // Slot k counts index start + k. The constructor fixes the size, because atomics cannot be
    // moved to a larger buffer.
    std::vector<std::atomic<uint32_t>> hits;
    std::atomic<uint32_t> inits{0};
    std::atomic<uint32_t> announced{0};
    std::atomic<uint32_t> bad_threads{0};
    std::atomic<uint32_t> before_init{0};
    int32_t init_status = 0;

    Record(uint32_t first, uint32_t last) : start(first), end(last), hits(last - first) {}

    static int32_t init(void* self, uint32_t threads) {
        auto& r = *static_cast<Record*>(self);
        r.inits.fetch_add(1);
        r.announced.store(threads);
        return r.init_status;
    }
    static void task(void* self, uint32_t index, uint32_t thread) {
        auto& r = *static_cast<Record*>(self);
        if (r.inits.load() == 0) r.before_init.fetch_add(1);
        // announced is 0 until init stores it, so a task without a preceding init also counts as a
        // bad thread.
        if (thread >= r.announced.load()) r.bad_threads.fetch_add(1);
        if (index >= r.start && index < r.end) r.hits[index - r.start].fetch_add(1);
    }
    // A skipped index leaves 0 and a repeated one leaves 2 or more, and both fail; an empty range
    // passes.
    bool each_index_once() const {
        for (const auto& h : hits) {
            if (h.load() != 1) return false;
        }
        return true;
    }
};

// The counters are read only after the run has returned. An empty range must satisfy the same
// checks, so init is expected once even when there is no task.
void expect_one_clean_run(unwarp_threads* pool, uint32_t start, uint32_t end) {
    Record r(start, end);
    EXPECT_EQ(unwarp_threads_run(pool, &r, Record::init, Record::task, start, end), 0);
    EXPECT_EQ(r.inits.load(), 1u);
    EXPECT_EQ(r.announced.load(), unwarp_threads_count(pool));
    EXPECT_TRUE(r.each_index_once());
    EXPECT_EQ(r.bad_threads.load(), 0u);
    EXPECT_EQ(r.before_init.load(), 0u);
}

TEST(ThreadRunner, EveryIndexOnceOnEveryPoolSize) {
    struct Range {
        uint32_t start, end;
    };
    // An empty range, one index for up to 8 threads, a start other than 0, many indices, and 15
    // indices just below the top of uint32_t, where adding a further step to an index could wrap
    // round to 0.
    const Range ranges[] = {{0, 0}, {5, 6}, {3, 100}, {0, 1000}, {0xFFFFFFF0u, 0xFFFFFFFFu}};
    for (uint32_t threads : {1u, 2u, 4u, 8u}) {
        unwarp_threads* pool = nullptr;
        ASSERT_EQ(unwarp_threads_create(&pool, threads), UNWARP_OK);
        EXPECT_EQ(unwarp_threads_count(pool), threads);
        for (const Range& range : ranges) {
            SCOPED_TRACE(std::to_string(threads) + " threads, [" + std::to_string(range.start) +
                         ", " + std::to_string(range.end) + ")");
            expect_one_clean_run(pool, range.start, range.end);
        }
        EXPECT_EQ(unwarp_threads_free(pool), UNWARP_OK);
    }
}

TEST(ThreadRunner, ConsecutiveRunsWhileWorkersSpinAndAfterTheySlept) {
    unwarp_threads* pool = nullptr;
    ASSERT_EQ(unwarp_threads_create(&pool, 4), UNWARP_OK);
    for (int k = 0; k < 300; ++k) {
        // Every tenth run after the workers' spin has surely ended.
        if (k % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The size cycles through 1 to 37 tasks, so some runs have fewer tasks than the 4 threads:
        // k = 36 gives 37 and k = 37 gives 1 again.
        expect_one_clean_run(pool, 0, 1 + static_cast<uint32_t>(k % 37));
    }
    unwarp_threads_free(pool);
}

TEST(ThreadRunner, ConcurrentCallersAreServedOneRunAtATime) {
    unwarp_threads* pool = nullptr;
    ASSERT_EQ(unwarp_threads_create(&pool, 3), UNWARP_OK);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        // c is captured by value because the loop goes on changing it; the rest is shared by
        // reference, so the callers are joined before the pool is freed.
        callers.emplace_back([&, c] {
            for (int k = 0; k < 100; ++k) {
                // Each run has its own record, so a task delivered to another caller's run shows
                // as a missing or extra hit. Sizes stay within 5 to 24: caller 3 at k = 18 gets 5
                // + 21 % 20 = 6.
                Record r(0, 5 + static_cast<uint32_t>((k + c) % 20));
                if (unwarp_threads_run(pool, &r, Record::init, Record::task, r.start, r.end) != 0 ||
                    !r.each_index_once() || r.inits.load() != 1 || r.bad_threads.load() != 0) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
    unwarp_threads_free(pool);
}

TEST(ThreadRunner, ChecksAndInitFailure) {
    unwarp_threads* pool = nullptr;
    EXPECT_EQ(unwarp_threads_create(nullptr, 2), UNWARP_E_BUFFER);
    // A count of 0 asks for one thread per hardware thread; hardware_concurrency may itself return
    // 0 when it cannot tell, and then 1 is expected.
    ASSERT_EQ(unwarp_threads_create(&pool, 0), UNWARP_OK);
    const uint32_t hardware = std::thread::hardware_concurrency();
    EXPECT_EQ(unwarp_threads_count(pool), hardware > 0 ? hardware : 1u);
    EXPECT_EQ(unwarp_threads_count(nullptr), 0u);

    Record r(0, 10);
    struct Check {
        const char* what;
        int32_t status;
        int32_t got;
    };
    const Check checks[] = {
        {"null pool", UNWARP_E_BUFFER,
         unwarp_threads_run(nullptr, &r, Record::init, Record::task, 0, 10)},
        {"null init", UNWARP_E_BUFFER, unwarp_threads_run(pool, &r, nullptr, Record::task, 0, 10)},
        {"null task", UNWARP_E_BUFFER, unwarp_threads_run(pool, &r, Record::init, nullptr, 0, 10)},
    };
    for (const Check& c : checks) EXPECT_EQ(c.got, c.status) << c.what;
    // None of the rejected calls got as far as init, so the count of 1 further down belongs to the
    // failing run alone.
    EXPECT_EQ(r.inits.load(), 0u);

    // init's own non-zero status comes back, and no task runs.
    r.init_status = 7;
    EXPECT_EQ(unwarp_threads_run(pool, &r, Record::init, Record::task, 0, 10), 7);
    EXPECT_EQ(r.inits.load(), 1u);
    for (const auto& h : r.hits) EXPECT_EQ(h.load(), 0u);
    EXPECT_EQ(unwarp_threads_free(pool), UNWARP_OK);
    EXPECT_EQ(unwarp_threads_free(nullptr), UNWARP_OK);
}

}  // namespace
