// libunwarp_threads, the default runner: it keeps the runner contract (init
// once with the thread count before any task, every index once, thread
// values in range), reports init's failure without running a task, refuses
// ranges it cannot count, and serves consecutive and concurrent runs, with
// its workers spinning, asleep, woken by the clock or by a hint in between.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "unwarp_threads.h"

namespace {

// What one run saw: how often each index ran, on which threads, and when
// init ran relative to the tasks.
struct Record {
    uint32_t start = 0, end = 0;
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
        if (thread >= r.announced.load()) r.bad_threads.fetch_add(1);
        if (index >= r.start && index < r.end) r.hits[index - r.start].fetch_add(1);
    }
    bool each_index_once() const {
        for (const auto& h : hits) {
            if (h.load() != 1) return false;
        }
        return true;
    }
};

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
        callers.emplace_back([&, c] {
            for (int k = 0; k < 100; ++k) {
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
    ASSERT_EQ(unwarp_threads_create(&pool, 0), UNWARP_OK);
    EXPECT_EQ(unwarp_threads_count(pool), unwarp_threads_default_count());
    EXPECT_EQ(unwarp_threads_count(nullptr), 0u);
    EXPECT_EQ(unwarp_threads_wake(nullptr), UNWARP_E_BUFFER);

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
    EXPECT_EQ(r.inits.load(), 0u);

    // init's own non-zero status comes back, and no task runs.
    r.init_status = 7;
    EXPECT_EQ(unwarp_threads_run(pool, &r, Record::init, Record::task, 0, 10), 7);
    EXPECT_EQ(r.inits.load(), 1u);
    for (const auto& h : r.hits) EXPECT_EQ(h.load(), 0u);
    EXPECT_EQ(unwarp_threads_free(pool), UNWARP_OK);
    EXPECT_EQ(unwarp_threads_free(nullptr), UNWARP_OK);
}

// ---- Huge ranges ------------------------------------------------------------

TEST(ThreadRunner, RangesOfMoreThanTwoToThe31IndicesAreRefusedBeforeInit) {
    struct Calls {
        std::atomic<uint32_t> inits{0}, tasks{0};
        static int32_t init(void* self, uint32_t) {
            static_cast<Calls*>(self)->inits.fetch_add(1);
            return 0;
        }
        static void task(void* self, uint32_t, uint32_t) {
            static_cast<Calls*>(self)->tasks.fetch_add(1);
        }
    };
    struct Range {
        uint32_t start, end;
        int32_t status;
        uint32_t inits;
    };
    const Range ranges[] = {
        {0, 0xFFFFFFFFu, UNWARP_E_PARAM, 0},
        {0, 0x80000001u, UNWARP_E_PARAM, 0},
        {7, 0x80000008u, UNWARP_E_PARAM, 0},
        {0x7FFFFFFEu, 0xFFFFFFFFu, UNWARP_E_PARAM, 0},
        {1, 0, UNWARP_OK, 1},  // empty: init only
        {0xFFFFFFFFu, 0xFFFFFFFFu, UNWARP_OK, 1},
    };
    for (uint32_t threads : {1u, 2u, 4u}) {
        unwarp_threads* pool = nullptr;
        ASSERT_EQ(unwarp_threads_create(&pool, threads), UNWARP_OK);
        for (const Range& r : ranges) {
            SCOPED_TRACE(std::to_string(threads) + " threads, [" + std::to_string(r.start) + ", " +
                         std::to_string(r.end) + ")");
            Calls calls;
            EXPECT_EQ(unwarp_threads_run(pool, &calls, Calls::init, Calls::task, r.start, r.end),
                      r.status);
            EXPECT_EQ(calls.inits.load(), r.inits);
            EXPECT_EQ(calls.tasks.load(), 0u);
        }
        // The pool still serves ordinary runs afterwards.
        expect_one_clean_run(pool, 0xFFFFFF00u, 0xFFFFFFFFu);
        unwarp_threads_free(pool);
    }
}

// ---- Waking the workers -----------------------------------------------------

using Clock = std::chrono::steady_clock;

// A run of as many tasks as the pool has threads, each waiting until all of
// them have started: it completes at once only if every thread of the pool
// takes part. A task that has waited `patience` gives up and counts as
// missed, so a pool whose workers stay asleep fails instead of hanging.
struct Rendezvous {
    uint32_t parties;
    Clock::time_point give_up;
    std::atomic<uint32_t> arrived{0};
    std::atomic<uint32_t> missed{0};

    Rendezvous(uint32_t threads, std::chrono::milliseconds patience)
        : parties(threads), give_up(Clock::now() + patience) {}

    static int32_t init(void*, uint32_t) { return 0; }
    static void task(void* self, uint32_t, uint32_t) {
        auto& r = *static_cast<Rendezvous*>(self);
        r.arrived.fetch_add(1);
        while (r.arrived.load() < r.parties) {
            if (Clock::now() > r.give_up) {
                r.missed.fetch_add(1);
                return;
            }
            std::this_thread::yield();
        }
    }
};

TEST(ThreadRunner, EveryWorkerTakesPartInARunAfterAnyIdleTime) {
    // Idle times around the workers' spin (runs arrive as they go to sleep),
    // well past it, and none; in an irregular order, so the pool cannot
    // foresee the runs and must wake its workers itself. A lost wake-up
    // leaves a worker asleep through a run.
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> near_spin(100, 700), long_idle(1000, 8000), kind(0, 9);
    for (uint32_t threads : {2u, 4u, 8u}) {
        unwarp_threads* pool = nullptr;
        ASSERT_EQ(unwarp_threads_create(&pool, threads), UNWARP_OK);
        auto rendezvous = [&](int k, double idle_us) {
            Rendezvous r(threads, std::chrono::seconds(5));
            EXPECT_EQ(unwarp_threads_run(pool, &r, Rendezvous::init, Rendezvous::task, 0, threads),
                      0);
            EXPECT_EQ(r.missed.load(), 0u) << threads << " threads, run " << k << " after "
                                           << idle_us << " us idle: a worker did not take part";
            return r.missed.load() == 0;
        };
        bool met = true;
        for (int k = 0; k < 100 && met; ++k) {
            const int c = kind(random);
            const int idle_us = c < 6 ? near_spin(random) : c < 9 ? long_idle(random) : 0;
            std::this_thread::sleep_for(std::chrono::microseconds(idle_us));
            met = rendezvous(k, idle_us);
        }
        // Idle times timed to a tenth of a microsecond (the caller spins
        // through them), stepping through the moment the workers stop
        // spinning and go to sleep: a wake-up that can fall between a
        // sleeper's last look and its wait is lost here.
        for (int k = 0; k < 3000 && met; ++k) {
            const double idle_us = 150.0 + 0.1 * ((k * 389) % 1500);
            const Clock::time_point until =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::micro>(idle_us));
            while (Clock::now() < until) {
            }
            met = rendezvous(k, idle_us);
        }
        unwarp_threads_free(pool);
    }
}

TEST(ThreadRunner, EveryIndexOnceAfterIdlingPeriodicRunsAndHints) {
    // What precedes each checked run: the pool idles, learns a period, is
    // told a run is coming (which then comes at once, later, or never).
    struct Scenario {
        const char* name;
        void (*before)(unwarp_threads* pool);
    };
    const Scenario scenarios[] = {
        {"idle 30 ms",
         [](unwarp_threads*) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }},
        {"a hint, then the run",
         [](unwarp_threads* p) { EXPECT_EQ(unwarp_threads_wake(p), UNWARP_OK); }},
        {"a hint, 1 ms, the run",
         [](unwarp_threads* p) {
             EXPECT_EQ(unwarp_threads_wake(p), UNWARP_OK);
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }},
        {"a hint with no run, idle past its spin",
         [](unwarp_threads* p) {
             EXPECT_EQ(unwarp_threads_wake(p), UNWARP_OK);
             std::this_thread::sleep_for(std::chrono::milliseconds(12));
         }},
        {"three hints at once",
         [](unwarp_threads* p) {
             for (int h = 0; h < 3; ++h) EXPECT_EQ(unwarp_threads_wake(p), UNWARP_OK);
         }},
    };
    for (uint32_t threads : {1u, 2u, 5u}) {
        unwarp_threads* pool = nullptr;
        ASSERT_EQ(unwarp_threads_create(&pool, threads), UNWARP_OK);
        for (const Scenario& s : scenarios) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + s.name);
            s.before(pool);
            expect_one_clean_run(pool, 0, 64);
        }
        // Many periodic runs, at intervals the pool learns and wakes for,
        // with a run off the period now and then.
        for (int k = 0; k < 60; ++k) {
            SCOPED_TRACE(std::to_string(threads) + " threads, periodic run " + std::to_string(k));
            std::this_thread::sleep_for(std::chrono::microseconds(k % 15 == 14 ? 4500 : 2000));
            expect_one_clean_run(pool, 0, 1 + static_cast<uint32_t>(k % 40));
        }
        // A hint during runs, from another thread.
        std::atomic<bool> running{true};
        std::thread hinter([&] {
            while (running.load()) {
                unwarp_threads_wake(pool);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        for (int k = 0; k < 50; ++k) {
            std::this_thread::sleep_for(std::chrono::microseconds(250 * (k % 5)));
            expect_one_clean_run(pool, 3, 40);
        }
        running.store(false);
        hinter.join();
        unwarp_threads_free(pool);
    }
}

// ---- The default size -------------------------------------------------------

TEST(ThreadRunner, TheDefaultSizeIsTheCpusTheProcessMayRunOn) {
    // On a thread of its own, limited in turn to one CPU, two CPUs and all
    // it may use: the affinity is per thread, and a pool created there asks
    // it of its creator.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<std::size_t> cpus;
    for (std::size_t c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    }
    ASSERT_FALSE(cpus.empty());
    std::thread limited([&] {
        for (std::size_t n : {std::size_t{1}, std::size_t{2}, cpus.size()}) {
            if (n > cpus.size()) continue;
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
            ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
            EXPECT_EQ(unwarp_threads_default_count(), n);
            unwarp_threads* pool = nullptr;
            ASSERT_EQ(unwarp_threads_create(&pool, 0), UNWARP_OK);
            EXPECT_EQ(unwarp_threads_count(pool), n) << n << " CPUs allowed";
            expect_one_clean_run(pool, 0, 100);
            unwarp_threads_free(pool);
        }
    });
    limited.join();
}

}  // namespace
