// Frames and rebuilds through the parallel extension when the tool is built
// with libunwarp_threads, through the plain calls otherwise.
#include "frame_pool.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"
#include "unwarp_parallel.h"
#if UNWARP_TOOL_THREADS
#  include "unwarp_threads.h"
#endif

namespace unwarp_tools {

// The pool's own rule where the tool has it; a build without it still
// needs the count for a batch's workers.
uint32_t usable_cpus() {
#if UNWARP_TOOL_THREADS
    return unwarp_threads_default_count();
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<uint32_t>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

#if UNWARP_TOOL_THREADS

struct FramePool::Pool {
    unwarp_threads* threads = nullptr;
};

bool frame_pool_available() { return true; }

FramePool::FramePool(int32_t threads) {
    if (threads == 1) return;
    const uint32_t count = threads == 0 ? usable_cpus() : static_cast<uint32_t>(threads);
    if (count == 1) return;
    unwarp_threads* created = nullptr;
    const int32_t status = unwarp_threads_create(&created, count);
    if (status != UNWARP_OK) {
        throw ToolError(ExitCode::failed,
                        "cannot start " +
                            (threads == 0 ? std::string("one thread per usable CPU")
                                          : std::to_string(threads) + " threads") +
                            ": " + describe_status(status));
    }
    if (unwarp_threads_count(created) <= 1) {
        // A single-core machine: the plain calls do the same.
        unwarp_threads_free(created);
        return;
    }
    pool_ = new Pool{created};
}

FramePool::~FramePool() {
    if (pool_ == nullptr) return;
    unwarp_threads_free(pool_->threads);
    delete pool_;
}

uint32_t FramePool::threads() const {
    return pool_ == nullptr ? 1u : unwarp_threads_count(pool_->threads);
}

uint32_t FramePool::tasks() const { return kBandsPerThread * threads(); }

int32_t FramePool::image(void* ctx, uint8_t* src, uint8_t* dst) const {
    if (pool_ == nullptr) return unwarp_image(ctx, src, dst);
    return unwarp_image_parallel(ctx, src, dst, unwarp_threads_run, pool_->threads, tasks());
}

int32_t FramePool::update(void* ctx) const {
    if (pool_ == nullptr) return unwarp_update(ctx);
    return unwarp_update_parallel(ctx, unwarp_threads_run, pool_->threads, tasks());
}

int32_t FramePool::image_to_rgb_interleaved(void* ctx, const uint8_t* src, std::size_t src_stride,
                                            uint8_t* rgb, std::size_t rgb_stride) const {
    if (pool_ == nullptr) {
        return unwarp_image_to_rgb_interleaved(ctx, src, src_stride, rgb, rgb_stride,
                                               UNWARP_LAYOUT_RGB);
    }
    return unwarp_image_to_rgb_interleaved_parallel(ctx, src, src_stride, rgb, rgb_stride,
                                                    UNWARP_LAYOUT_RGB, unwarp_threads_run,
                                                    pool_->threads, tasks());
}

void FramePool::expect_frame() const {
    if (pool_ != nullptr) unwarp_threads_wake(pool_->threads);
}

#else

struct FramePool::Pool {};

bool frame_pool_available() { return false; }

FramePool::FramePool(int32_t) {}
FramePool::~FramePool() = default;
uint32_t FramePool::threads() const { return 1; }
uint32_t FramePool::tasks() const { return 1; }

int32_t FramePool::image(void* ctx, uint8_t* src, uint8_t* dst) const {
    return unwarp_image(ctx, src, dst);
}

int32_t FramePool::update(void* ctx) const { return unwarp_update(ctx); }

int32_t FramePool::image_to_rgb_interleaved(void* ctx, const uint8_t* src, std::size_t src_stride,
                                            uint8_t* rgb, std::size_t rgb_stride) const {
    return unwarp_image_to_rgb_interleaved(ctx, src, src_stride, rgb, rgb_stride,
                                           UNWARP_LAYOUT_RGB);
}

void FramePool::expect_frame() const {}

#endif

}  // namespace unwarp_tools
