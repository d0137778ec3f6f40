// Frames and rebuilds through the parallel extension when the host is
// built with libunwarp_threads, through the plain calls otherwise; the
// process's shared pools.
#include "pool.h"

#include <sched.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "unwarp.h"
#include "unwarp_parallel.h"

#if UNWARP_HOST_THREADS
#  include "unwarp_threads.h"
#endif

namespace unwarp_host {

#if UNWARP_HOST_THREADS

namespace {

// Sends frames and rebuilds to the library's parallel calls when a thread pool is held, and to its
// plain calls otherwise. A FramePool gets its pool once, at construction, either private or from a
// table shared across the process; a null pool means one thread, so callers use the same methods
// in both cases. The pool is held as an untyped shared pointer, which this cast turns back into
// the library's type. A build without thread support defines the same members over the plain calls
// alone.
unwarp_threads* pool_of(const std::shared_ptr<void>& pool) {
    return static_cast<unwarp_threads*>(pool.get());
}

// A pool of `count` threads (> 1), or null with `status` saying why when it
// can't be had, or with status 0 when the library gives only one thread.
std::shared_ptr<void> create_threads(uint32_t count, int32_t& status) {
    unwarp_threads* pool = nullptr;
    status = unwarp_threads_create(&pool, count);
    if (status != UNWARP_OK) return nullptr;
    // `status` stays UNWARP_OK here, which tells this null from a failure.
    if (unwarp_threads_count(pool) <= 1) {
        // A single core: the plain calls do the same.
        unwarp_threads_free(pool);
        return nullptr;
    }
    // The pointer is untyped, so the deleter has to restore the type before freeing the pool.
    return std::shared_ptr<void>(
        pool, [](void* p) { unwarp_threads_free(static_cast<unwarp_threads*>(p)); });
}

// The process's shared pools, one per thread count, alive while a
// FramePool holds them.
std::shared_ptr<void> shared_threads(uint32_t count, int32_t& status) {
    static std::mutex lock;
    static std::map<uint32_t, std::weak_ptr<void>> pools;
    // Held while a pool is created as well, so two callers asking for the same count at once end
    // up with one pool.
    const std::lock_guard<std::mutex> held(lock);
    // A count not seen before gets an empty weak pointer, whose lock gives null just as an expired
    // one does.
    std::shared_ptr<void> pool = pools[count].lock();
    status = UNWARP_OK;
    if (!pool) {
        pool = create_threads(count, status);
        // The table holds only a weak pointer, so the pool ends with its last FramePool. After a
        // failure null is stored, and the next request tries again.
        pools[count] = pool;
    }
    return pool;
}

}  // namespace

bool frame_pool_available() { return true; }

uint32_t usable_cpus() { return unwarp_threads_default_count(); }

FramePool::FramePool(uint32_t threads, bool private_pool)
    : wanted_(threads), private_(private_pool) {
    // 0 asks for as many threads as there are usable CPUs.
    const uint32_t count = threads == 0 ? usable_cpus() : threads;
    // One thread needs no pool; pool_ stays null and the calls run plainly.
    if (count <= 1) return;
    pool_ = private_pool ? create_threads(count, status_) : shared_threads(count, status_);
}

FramePool::~FramePool() = default;

// Gives the count the pool really has, which may differ from the one asked for.
uint32_t FramePool::threads() const {
    return pool_ == nullptr ? 1u : unwarp_threads_count(pool_of(pool_));
}

// Work is cut into kBandsPerThread pieces per thread, so 4 threads get 4 * kBandsPerThread tasks.
uint32_t FramePool::tasks() const { return kBandsPerThread * threads(); }

int32_t FramePool::image(void* ctx, uint8_t* src, uint8_t* dst) const {
    if (pool_ == nullptr) return unwarp_image(ctx, src, dst);
    // The library is handed a runner and an opaque pointer for it; unwarp_threads_run expects that
    // pointer to be the pool, so the two must be passed together.
    return unwarp_image_parallel(ctx, src, dst, unwarp_threads_run, pool_.get(), tasks());
}

int32_t FramePool::image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                                uint8_t* blue) const {
    if (pool_ == nullptr) return unwarp_image_to_rgb(ctx, src, red, green, blue);
    return unwarp_image_to_rgb_parallel(ctx, src, red, green, blue, unwarp_threads_run, pool_.get(),
                                        tasks());
}

int32_t FramePool::update(void* ctx) const {
    if (pool_ == nullptr) return unwarp_update(ctx);
    return unwarp_update_parallel(ctx, unwarp_threads_run, pool_.get(), tasks());
}

int32_t FramePool::image_strided(void* ctx, const uint8_t* src, std::size_t src_stride,
                                 uint8_t* dst, std::size_t dst_stride) const {
    if (pool_ == nullptr) return unwarp_image_strided(ctx, src, src_stride, dst, dst_stride);
    return unwarp_image_strided_parallel(ctx, src, src_stride, dst, dst_stride, unwarp_threads_run,
                                         pool_.get(), tasks());
}

int32_t FramePool::image_to_rgb_interleaved(void* ctx, const uint8_t* src, std::size_t src_stride,
                                            uint8_t* dst, std::size_t dst_stride,
                                            int32_t layout) const {
    if (pool_ == nullptr) {
        return unwarp_image_to_rgb_interleaved(ctx, src, src_stride, dst, dst_stride, layout);
    }
    return unwarp_image_to_rgb_interleaved_parallel(ctx, src, src_stride, dst, dst_stride, layout,
                                                    unwarp_threads_run, pool_.get(), tasks());
}

// Wakes the pool's threads ahead of a frame; without a pool there is nothing to wake.
void FramePool::expect_frame() const {
    if (pool_ != nullptr) unwarp_threads_wake(pool_of(pool_));
}

#else

bool frame_pool_available() { return false; }

uint32_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs this process may run on: limited to 2 of 8, it gets 2. The call can fail,
    // for instance when the system has more CPUs than the set can hold, and then the hardware
    // count is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<uint32_t>(CPU_COUNT(&set));
    }
    // hardware_concurrency may return 0 when it can't tell, hence the minimum of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

// The request is only recorded; threads() reports 1 whatever was asked for.
FramePool::FramePool(uint32_t threads, bool private_pool)
    : wanted_(threads), private_(private_pool) {}
FramePool::~FramePool() = default;
uint32_t FramePool::threads() const { return 1; }
uint32_t FramePool::tasks() const { return 1; }

int32_t FramePool::image(void* ctx, uint8_t* src, uint8_t* dst) const {
    return unwarp_image(ctx, src, dst);
}

int32_t FramePool::image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                                uint8_t* blue) const {
    return unwarp_image_to_rgb(ctx, src, red, green, blue);
}

int32_t FramePool::update(void* ctx) const { return unwarp_update(ctx); }

int32_t FramePool::image_strided(void* ctx, const uint8_t* src, std::size_t src_stride,
                                 uint8_t* dst, std::size_t dst_stride) const {
    return unwarp_image_strided(ctx, src, src_stride, dst, dst_stride);
}

int32_t FramePool::image_to_rgb_interleaved(void* ctx, const uint8_t* src, std::size_t src_stride,
                                            uint8_t* dst, std::size_t dst_stride,
                                            int32_t layout) const {
    return unwarp_image_to_rgb_interleaved(ctx, src, src_stride, dst, dst_stride, layout);
}

void FramePool::expect_frame() const {}

#endif

}  // namespace unwarp_host
