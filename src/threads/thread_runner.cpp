// The default runner: persistent workers that take task indices from one
// atomic counter.
//
// A run moves the pool's generation counter through two values: odd while
// the caller sets up the job (workers keep out), even once it is open.
// Workers announce themselves in `busy` before they read the job, and the
// caller sets up a new job only once `busy` is 0, so a worker that arrives
// late for one run never sees half of the next one. Both handshakes rely on
// sequentially consistent order between a store and a load on each side.
#include <atomic>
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

// How long a worker (or the waiting caller) keeps yielding before it
// sleeps: long enough to bridge the gap between a frame's passes and
// between frames that follow one another directly, short enough not to
// keep idle cores busy.
constexpr std::chrono::microseconds kSpin{200};

// How long the caller, its own tasks done, yields before it sleeps until the
// last task returns: longer, since a run's tasks usually end within a few
// milliseconds of one another and waking the caller costs as much as waking
// a worker.
constexpr std::chrono::microseconds kCallerSpin{2000};

bool open_job(uint64_t generation) { return generation % 2 == 0; }

}  // namespace

struct unwarp_threads {
    uint32_t threads = 1;
    std::vector<std::thread> workers;

    std::mutex run_mutex;  // one run at a time

    // The job, written only while the generation is odd and busy is 0.
    void* opaque = nullptr;
    unwarp_parallel_task task = nullptr;
    uint32_t start = 0;
    uint32_t count = 0;

    std::atomic<uint64_t> generation{0};
    std::atomic<uint32_t> next{0};       // the next task offset to take
    std::atomic<uint32_t> remaining{0};  // tasks of the job not yet returned
    std::atomic<uint32_t> busy{0};       // workers inside the job
    std::atomic<bool> stop{false};

    std::atomic<uint32_t> sleepers{0};
    std::mutex sleep_mutex;
    std::condition_variable wake;

    std::atomic<bool> caller_sleeping{false};
    std::mutex done_mutex;
    std::condition_variable done;

    // Takes and runs tasks until none is left.
    void work(uint32_t thread) {
        for (;;) {
            const uint32_t offset = next.fetch_add(1, std::memory_order_relaxed);
            if (offset >= count) return;
            task(opaque, start + offset, thread);
            if (remaining.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                caller_sleeping.load(std::memory_order_seq_cst)) {
                std::lock_guard<std::mutex> lock(done_mutex);
                done.notify_one();
            }
        }
    }

    // The next open generation after `seen`, or 0 once the pool stops.
    uint64_t wait_for_job(uint64_t seen) {
        auto fresh = [&](uint64_t g) { return g != seen && open_job(g); };
        const auto deadline = std::chrono::steady_clock::now() + kSpin;
        for (uint32_t spins = 0;; ++spins) {
            if (stop.load(std::memory_order_acquire)) return 0;
            const uint64_t g = generation.load(std::memory_order_seq_cst);
            if (fresh(g)) return g;
            if (spins % 16 == 15 && std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::yield();
        }
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        std::unique_lock<std::mutex> lock(sleep_mutex);
        uint64_t g = 0;
        wake.wait(lock, [&] {
            g = generation.load(std::memory_order_seq_cst);
            return stop.load(std::memory_order_acquire) || fresh(g);
        });
        sleepers.fetch_sub(1, std::memory_order_relaxed);
        return stop.load(std::memory_order_acquire) ? 0 : g;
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
        const auto deadline = std::chrono::steady_clock::now() + kCallerSpin;
        for (uint32_t spins = 0; remaining.load(std::memory_order_acquire) != 0; ++spins) {
            if (spins % 16 == 15 && std::chrono::steady_clock::now() > deadline) {
                caller_sleeping.store(true, std::memory_order_seq_cst);
                std::unique_lock<std::mutex> lock(done_mutex);
                done.wait(lock, [&] { return remaining.load(std::memory_order_seq_cst) == 0; });
                caller_sleeping.store(false, std::memory_order_relaxed);
                return;
            }
            std::this_thread::yield();
        }
    }

    void run(void* job_opaque, unwarp_parallel_task job_task, uint32_t first, uint32_t tasks) {
        const uint64_t g = generation.load(std::memory_order_relaxed);
        generation.store(g + 1, std::memory_order_seq_cst);  // setting up: keep out
        while (busy.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        opaque = job_opaque;
        task = job_task;
        start = first;
        count = tasks;
        next.store(0, std::memory_order_relaxed);
        remaining.store(tasks, std::memory_order_relaxed);
        generation.store(g + 2, std::memory_order_seq_cst);  // open
        if (sleepers.load(std::memory_order_seq_cst) != 0) {
            std::lock_guard<std::mutex> lock(sleep_mutex);
            wake.notify_all();
        }
        work(threads - 1);  // the caller is the last thread
        wait_for_tasks();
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

extern "C" int32_t unwarp_threads_create(unwarp_threads** pool, uint32_t threads) {
    if (pool == nullptr) return UNWARP_E_BUFFER;
    *pool = nullptr;
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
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

extern "C" int32_t unwarp_threads_run(void* runner_opaque, void* opaque, unwarp_parallel_init init,
                                      unwarp_parallel_task task, uint32_t start, uint32_t end) {
    auto* pool = static_cast<unwarp_threads*>(runner_opaque);
    if (pool == nullptr || init == nullptr || task == nullptr) return UNWARP_E_BUFFER;
    std::lock_guard<std::mutex> serialised(pool->run_mutex);
    const int32_t prepared = init(opaque, pool->threads);
    if (prepared != 0) return prepared;
    if (end <= start) return UNWARP_OK;
    const uint32_t tasks = end - start;
    if (pool->workers.empty() || tasks == 1) {
        for (uint32_t i = start; i < end; ++i) task(opaque, i, pool->threads - 1);
        return UNWARP_OK;
    }
    pool->run(opaque, task, start, tasks);
    return UNWARP_OK;
}
