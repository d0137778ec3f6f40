// Frames and rebuilds through the parallel extension when the tool is built
// with libunwarp_threads, through the plain calls otherwise.
#include "frame_pool.h"

#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"

#if UNWARP_TOOL_THREADS
#  include "unwarp_parallel.h"
#  include "unwarp_threads.h"
#endif

namespace unwarp_tools {

#if UNWARP_TOOL_THREADS

// Runs frames and table rebuilds either on a thread pool or through the library's plain calls.
// UNWARP_TOOL_THREADS picks one of two sets of definitions with the same members, so callers need
// no condition of their own. In the threaded set, a null pool_ selects the plain calls, and a pool
// that is kept has at least two threads.
struct FramePool::Pool {
    unwarp_threads* threads = nullptr;
};

bool frame_pool_available() { return true; }

FramePool::FramePool(int32_t threads) {
    // One thread needs no pool: pool_ stays null, which the other methods read as a request for
    // the plain calls.
    if (threads == 1) return;
    unwarp_threads* created = nullptr;
    const int32_t status = unwarp_threads_create(&created, static_cast<uint32_t>(threads));
    if (status != UNWARP_OK) {
        throw ToolError(ExitCode::failed,
                        "cannot start " +
                            (threads == 0 ? std::string("one thread per core")
                                          : std::to_string(threads) + " threads") +
                            ": " + describe_status(status));
    }
    if (unwarp_threads_count(created) <= 1) {
        // A single-core machine: the plain calls do the same.
        unwarp_threads_free(created);
        // The threads had to be freed just above, because with pool_ null the destructor has
        // nothing to release.
        return;
    }
    pool_ = new Pool{created};
}

FramePool::~FramePool() {
    if (pool_ == nullptr) return;
    // Freed before the struct, which holds the pointer to them.
    unwarp_threads_free(pool_->threads);
    delete pool_;
}

// Gives the count in use rather than the one asked for: --threads 0 reports the threads started,
// and a run without a pool reports 1.
uint32_t FramePool::threads() const {
    return pool_ == nullptr ? 1u : unwarp_threads_count(pool_->threads);
}

int32_t FramePool::image(void* ctx, uint8_t* src, uint8_t* dst) const {
    if (pool_ == nullptr) return unwarp_image(ctx, src, dst);
    // The library receives the function that runs its work, the threads that function works on,
    // and their number.
    return unwarp_image_parallel(ctx, src, dst, unwarp_threads_run, pool_->threads, threads());
}

int32_t FramePool::image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                                uint8_t* blue) const {
    if (pool_ == nullptr) return unwarp_image_to_rgb(ctx, src, red, green, blue);
    return unwarp_image_to_rgb_parallel(ctx, src, red, green, blue, unwarp_threads_run,
                                        pool_->threads, threads());
}

int32_t FramePool::update(void* ctx) const {
    if (pool_ == nullptr) return unwarp_update(ctx);
    return unwarp_update_parallel(ctx, unwarp_threads_run, pool_->threads, threads());
}

// Wakes the pool's threads ahead of a frame; without a pool there is nothing to wake.
void FramePool::expect_frame() const {
    if (pool_ != nullptr) unwarp_threads_wake(pool_->threads);
}

#else

struct FramePool::Pool {};

bool frame_pool_available() { return false; }

// The requested count is ignored and no error is raised; threads() reports 1 whatever was asked.
// frame_pool_available tells a caller beforehand.
FramePool::FramePool(int32_t) {}
FramePool::~FramePool() = default;
uint32_t FramePool::threads() const { return 1; }

int32_t FramePool::image(void* ctx, uint8_t* src, uint8_t* dst) const {
    return unwarp_image(ctx, src, dst);
}

int32_t FramePool::image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                                uint8_t* blue) const {
    return unwarp_image_to_rgb(ctx, src, red, green, blue);
}

int32_t FramePool::update(void* ctx) const { return unwarp_update(ctx); }

void FramePool::expect_frame() const {}

#endif

}  // namespace unwarp_tools
