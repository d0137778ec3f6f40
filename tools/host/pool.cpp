// Frames and rebuilds through the parallel extension when the host is
// built with libunwarp_threads, through the plain calls otherwise.
#include "pool.h"

#include "unwarp.h"

#if UNWARP_HOST_THREADS
#  include "unwarp_parallel.h"
#  include "unwarp_threads.h"
#endif

namespace unwarp_host {

#if UNWARP_HOST_THREADS

namespace {
unwarp_threads* pool_of(void* pool) { return static_cast<unwarp_threads*>(pool); }
}  // namespace

bool frame_pool_available() { return true; }

FramePool::FramePool(uint32_t threads) : wanted_(threads) {
    if (threads == 1) return;
    unwarp_threads* created = nullptr;
    status_ = unwarp_threads_create(&created, threads);
    if (status_ != UNWARP_OK) return;
    if (unwarp_threads_count(created) <= 1) {
        // A single core: the plain calls do the same.
        unwarp_threads_free(created);
        return;
    }
    pool_ = created;
}

FramePool::~FramePool() { unwarp_threads_free(pool_of(pool_)); }

uint32_t FramePool::threads() const {
    return pool_ == nullptr ? 1u : unwarp_threads_count(pool_of(pool_));
}

int32_t FramePool::image(void* ctx, uint8_t* src, uint8_t* dst) const {
    if (pool_ == nullptr) return unwarp_image(ctx, src, dst);
    return unwarp_image_parallel(ctx, src, dst, unwarp_threads_run, pool_, threads());
}

int32_t FramePool::image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                                uint8_t* blue) const {
    if (pool_ == nullptr) return unwarp_image_to_rgb(ctx, src, red, green, blue);
    return unwarp_image_to_rgb_parallel(ctx, src, red, green, blue, unwarp_threads_run, pool_,
                                        threads());
}

int32_t FramePool::update(void* ctx) const {
    if (pool_ == nullptr) return unwarp_update(ctx);
    return unwarp_update_parallel(ctx, unwarp_threads_run, pool_, threads());
}

void FramePool::expect_frame() const {
    if (pool_ != nullptr) unwarp_threads_wake(pool_of(pool_));
}

#else

bool frame_pool_available() { return false; }
FramePool::FramePool(uint32_t threads) : wanted_(threads) {}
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

}  // namespace unwarp_host
