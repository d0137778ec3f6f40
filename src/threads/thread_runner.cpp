// The default runner: persistent workers that take task indices from one
// atomic counter, and wake themselves shortly before a periodic run is due.
//
// A run moves the pool's generation counter through two values: odd while
// the caller sets up the job (workers keep out), even once it is open.
// Workers announce themselves in `busy` before they read the job, and the
// caller sets up a new job only once `busy` is 0, so a worker that arrives
// late for one run never sees half of the next one. Both handshakes rely on
// sequentially consistent order between a store and a load on each side.
//
// Between runs a worker spins (yielding the CPU), then sleeps on a
// condition variable. Whoever gives a sleeper a reason to wake (a new job,
// a hint, the stop) first publishes it, then reads `sleepers`, and notifies
// under the sleep mutex if anyone sleeps; a sleeper counts itself in
// `sleepers` before it checks for a reason under that mutex. So either the
// sleeper sees the reason, or the notifier sees the sleeper and its
// notification cannot fall between the sleeper's check and its wait.
//
// Periodic work: a run that finds the pool idle (the previous one returned
// more than kSpin ago) starts a burst, and the pool keeps the interval
// between the last two burst starts while the last one came when the
// interval before foretold it. A worker that has spun without work then
// sleeps until kWakeLead before the next burst is due, and spins until
// kDueSlack after it; if none came, it sleeps until woken. Runs at
// irregular times thus cost the workers no spinning beyond kSpin.
#if defined(__linux__)
#  include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "unwarp_threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long a worker keeps spinning after its last task: long enough to
// bridge the gap between a frame's passes and between frames that follow
// one another directly, short enough not to keep idle cores busy.
constexpr microseconds kSpin{200};

// How long the caller, its own tasks done, yields before it sleeps until the
// last task returns: longer, since a run's tasks usually end within a few
// milliseconds of one another and waking the caller costs as much as waking
// a worker.
constexpr microseconds kCallerSpin{2000};

// A self-timed wake-up: this long before the next burst is due (covering the
// sleep's own wake-up latency and the host's jitter), spinning until this
// long after it. Intervals above kLongestPeriod are not treated as periodic.
constexpr microseconds kWakeLead{400};
constexpr microseconds kDueSlack{600};
constexpr milliseconds kLongestPeriod{1000};

// How long workers woken by unwarp_threads_wake spin waiting for the run.
constexpr milliseconds kHintSpin{3};

// At most this many indices per run, so the task counters never wrap.
constexpr uint64_t kMostTasks = uint64_t{1} << 31;

bool open_job(uint64_t generation) { return generation % 2 == 0; }

int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
Clock::time_point at_ticks(int64_t n) { return Clock::time_point(Clock::duration(n)); }

// The CPUs this process may run on, or 0 if that cannot be told.
uint32_t affinity_cpus() {
#if defined(__linux__)
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        if (set == nullptr) return 0;
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        CPU_ZERO_S(bytes, set);
        const bool known = sched_getaffinity(0, bytes, set) == 0;
        const int count = known ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (known) return static_cast<uint32_t>(std::max(count, 0));
        if (errno != EINVAL) return 0;  // EINVAL: the mask is larger than `cpus`
    }
#endif
    return 0;
}

}  // namespace

struct unwarp_threads {
    uint32_t threads = 1;
    std::vector<std::thread> workers;

    std::mutex run_mutex;  // one run at a time

    // The job, written only while the generation is odd and busy is 0.
    void* opaque = nullptr;
    unwarp_parallel_task task = nullptr;
    uint32_t start = 0;
    uint64_t count = 0;

    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> next{0};       // the next task offset to take
    std::atomic<uint64_t> remaining{0};  // tasks of the job not yet returned
    std::atomic<uint32_t> busy{0};       // workers inside the job
    std::atomic<bool> stop{false};

    // The run timing the workers plan their sleep by (steady-clock ticks;
    // written by the caller under run_mutex, read by workers as a hint).
    int64_t last_return = 0;
    std::atomic<int64_t> burst_start{0};
    // The interval between the last two bursts, kept only while the last
    // burst came within the waking window its predecessors foretold: 0
    // while the runs do not look periodic.
    std::atomic<int64_t> burst_interval{0};
    int64_t previous_interval = 0;

    std::atomic<uint64_t> hints{0};
    std::atomic<int64_t> hint_until{0};  // workers spin until then

    std::atomic<uint32_t> sleepers{0};
    std::mutex sleep_mutex;
    std::condition_variable wake;

    std::atomic<bool> caller_sleeping{false};
    std::mutex done_mutex;
    std::condition_variable done;

    // Takes and runs tasks until none is left.
    void work(uint32_t thread) {
        for (;;) {
            const uint64_t offset = next.fetch_add(1, std::memory_order_relaxed);
            if (offset >= count) return;
            task(opaque, start + static_cast<uint32_t>(offset), thread);
            if (remaining.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                caller_sleeping.load(std::memory_order_seq_cst)) {
                std::lock_guard<std::mutex> lock(done_mutex);
                done.notify_one();
            }
        }
    }

    // Wakes every sleeper, after the reason to wake has been published.
    // `sleepers` is read by a read-modify-write: it stays after that store
    // even where a store and a later load of another variable are not kept
    // in order (qemu on x86 hosts, which lost wake-ups here).
    void notify_sleepers() {
        if (sleepers.fetch_add(0, std::memory_order_seq_cst) != 0) {
            std::lock_guard<std::mutex> lock(sleep_mutex);
            wake.notify_all();
        }
    }

    // Yields until a fresh job, the stop (both true) or the deadline or a
    // hint newer than `hint_seen` (false).
    bool spin(uint64_t seen, Clock::time_point deadline, uint64_t hint_seen, uint64_t& job) {
        for (uint32_t spins = 0;; ++spins) {
            if (stop.load(std::memory_order_acquire)) {
                job = 0;
                return true;
            }
            const uint64_t g = generation.load(std::memory_order_seq_cst);
            if (g != seen && open_job(g)) {
                job = g;
                return true;
            }
            if (spins % 16 == 15) {
                if (hints.load(std::memory_order_relaxed) != hint_seen) return false;
                const Clock::time_point until =
                    std::max(deadline, at_ticks(hint_until.load(std::memory_order_relaxed)));
                if (Clock::now() > until) return false;
            }
            std::this_thread::yield();
        }
    }

    // Sleeps until a fresh job, the stop (true), a hint newer than
    // `hint_seen` or `until`, if given (false).
    bool sleep_until_woken(uint64_t seen, const Clock::time_point* until, uint64_t hint_seen,
                           uint64_t& job) {
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        std::unique_lock<std::mutex> lock(sleep_mutex);
        bool woken_for_job = false;
        auto woken = [&] {
            const uint64_t g = generation.load(std::memory_order_seq_cst);
            if (stop.load(std::memory_order_seq_cst) || (g != seen && open_job(g))) {
                job = stop.load(std::memory_order_seq_cst) ? 0 : g;
                woken_for_job = true;
                return true;
            }
            return hints.load(std::memory_order_seq_cst) != hint_seen;
        };
        if (until != nullptr) {
            wake.wait_until(lock, *until, woken);
        } else {
            wake.wait(lock, woken);
        }
        sleepers.fetch_sub(1, std::memory_order_relaxed);
        return woken_for_job;
    }

    // When a worker idle at `now` should wake by itself: kWakeLead before the
    // next burst is due, if the runs look periodic and that is still ahead.
    bool planned_wake(Clock::time_point now, Clock::time_point& wake_at,
                      Clock::time_point& due) const {
        const Clock::duration interval(burst_interval.load(std::memory_order_relaxed));
        if (interval <= Clock::duration::zero() || interval > kLongestPeriod) return false;
        due = at_ticks(burst_start.load(std::memory_order_relaxed)) + interval;
        wake_at = due - kWakeLead;
        return wake_at > now;
    }

    // The next open generation after `seen`, or 0 once the pool stops.
    uint64_t wait_for_job(uint64_t seen) {
        uint64_t job = 0;
        Clock::time_point spin_until = Clock::now() + kSpin;
        for (;;) {
            const uint64_t hint_seen = hints.load(std::memory_order_seq_cst);
            if (spin(seen, spin_until, hint_seen, job)) return job;
            Clock::time_point wake_at, due;
            const bool timed = planned_wake(Clock::now(), wake_at, due);
            if (sleep_until_woken(seen, timed ? &wake_at : nullptr, hint_seen, job)) return job;
            // Woken by the clock (spin through the due time) or by a hint,
            // perhaps one that came before the sleep (spin until its
            // deadline).
            const Clock::time_point woke = Clock::now();
            spin_until = timed && woke >= wake_at ? due + kDueSlack : woke;
        }
    }

    void worker_loop(uint32_t thread) {
        uint64_t seen = 0;
        for (;;) {
            const uint64_t g = wait_for_job(seen);
            if (g == 0) return;
            busy.fetch_add(1, std::memory_order_seq_cst);
            if (generation.load(std::memory_order_seq_cst) == g) {
                seen = g;
                work(thread);
            }
            busy.fetch_sub(1, std::memory_order_release);
        }
    }

    // Waits, spinning and then sleeping, until every task has returned.
    void wait_for_tasks() {
        const auto deadline = Clock::now() + kCallerSpin;
        for (uint32_t spins = 0; remaining.load(std::memory_order_acquire) != 0; ++spins) {
            if (spins % 16 == 15 && Clock::now() > deadline) {
                // A read-modify-write, for the reason given at notify_sleepers.
                caller_sleeping.exchange(true, std::memory_order_seq_cst);
                std::unique_lock<std::mutex> lock(done_mutex);
                done.wait(lock, [&] { return remaining.load(std::memory_order_seq_cst) == 0; });
                caller_sleeping.store(false, std::memory_order_relaxed);
                return;
            }
            std::this_thread::yield();
        }
    }

    // Keeps the interval between bursts (runs that find the pool idle).
    void note_run_start(Clock::time_point now) {
        if (last_return != 0 && now - at_ticks(last_return) <= kSpin) return;
        const int64_t previous = burst_start.load(std::memory_order_relaxed);
        const int64_t interval = previous != 0 ? ticks(now) - previous : 0;
        const Clock::duration miss(interval - previous_interval);
        const bool foretold = previous_interval != 0 && miss >= -kWakeLead && miss <= kDueSlack;
        previous_interval = interval;
        burst_interval.store(foretold ? interval : 0, std::memory_order_relaxed);
        burst_start.store(ticks(now), std::memory_order_relaxed);
    }

    void run(void* job_opaque, unwarp_parallel_task job_task, uint32_t first, uint64_t tasks) {
        note_run_start(Clock::now());
        hint_until.store(0, std::memory_order_relaxed);  // the run a hint announced is here
        const uint64_t g = generation.load(std::memory_order_relaxed);
        // Setting up: keep out (a read-modify-write, as at notify_sleepers).
        generation.exchange(g + 1, std::memory_order_seq_cst);
        while (busy.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        opaque = job_opaque;
        task = job_task;
        start = first;
        count = tasks;
        next.store(0, std::memory_order_relaxed);
        remaining.store(tasks, std::memory_order_relaxed);
        generation.store(g + 2, std::memory_order_seq_cst);  // open
        notify_sleepers();
        work(threads - 1);  // the caller is the last thread
        wait_for_tasks();
        last_return = ticks(Clock::now());
    }

    void hint() {
        hint_until.store(ticks(Clock::now() + kHintSpin), std::memory_order_relaxed);
        hints.fetch_add(1, std::memory_order_seq_cst);
        notify_sleepers();
    }

    void shut_down() {
        stop.store(true, std::memory_order_seq_cst);
        {
            std::lock_guard<std::mutex> lock(sleep_mutex);
            wake.notify_all();
        }
        for (std::thread& worker : workers) worker.join();
        workers.clear();
    }
};

extern "C" uint32_t unwarp_threads_default_count(void) {
    uint32_t threads = affinity_cpus();
    if (threads == 0) threads = std::thread::hardware_concurrency();
    return threads > 0 ? threads : 1;
}

extern "C" int32_t unwarp_threads_create(unwarp_threads** pool, uint32_t threads) {
    if (pool == nullptr) return UNWARP_E_BUFFER;
    *pool = nullptr;
    if (threads == 0) threads = unwarp_threads_default_count();
    auto* created = new (std::nothrow) unwarp_threads;
    if (created == nullptr) return UNWARP_E_NOMEM;
    created->threads = threads;
    try {
        created->workers.reserve(threads - 1);
        for (uint32_t t = 0; t + 1 < threads; ++t) {
            created->workers.emplace_back([created, t] { created->worker_loop(t); });
        }
    } catch (const std::exception&) {
        created->shut_down();
        delete created;
        return UNWARP_E_NOMEM;
    }
    *pool = created;
    return UNWARP_OK;
}

extern "C" int32_t unwarp_threads_free(unwarp_threads* pool) {
    if (pool == nullptr) return UNWARP_OK;
    pool->shut_down();
    delete pool;
    return UNWARP_OK;
}

extern "C" uint32_t unwarp_threads_count(const unwarp_threads* pool) {
    return pool != nullptr ? pool->threads : 0;
}

extern "C" int32_t unwarp_threads_wake(unwarp_threads* pool) {
    if (pool == nullptr) return UNWARP_E_BUFFER;
    if (!pool->workers.empty()) pool->hint();
    return UNWARP_OK;
}

extern "C" int32_t unwarp_threads_run(void* runner_opaque, void* opaque, unwarp_parallel_init init,
                                      unwarp_parallel_task task, uint32_t start, uint32_t end) {
    auto* pool = static_cast<unwarp_threads*>(runner_opaque);
    if (pool == nullptr || init == nullptr || task == nullptr) return UNWARP_E_BUFFER;
    const uint64_t tasks = end > start ? uint64_t{end} - start : 0;
    if (tasks > kMostTasks) return UNWARP_E_PARAM;
    std::lock_guard<std::mutex> serialised(pool->run_mutex);
    const int32_t prepared = init(opaque, pool->threads);
    if (prepared != 0) return prepared;
    if (tasks == 0) return UNWARP_OK;
    if (pool->workers.empty() || tasks == 1) {
        for (uint32_t i = start; i < end; ++i) task(opaque, i, pool->threads - 1);
        return UNWARP_OK;
    }
    pool->run(opaque, task, start, tasks);
    return UNWARP_OK;
}
