// The threads a host spreads each frame and each rebuild over: a
// libunwarp_threads pool, or none, in which case the plain library calls
// run on the calling thread. The bytes are the same either way.
#ifndef UNWARP_HOST_POOL_H
#define UNWARP_HOST_POOL_H

#include <cstdint>

namespace unwarp_host {

// Whether this build has the pool (libunwarp_threads); without it every
// call is a plain one and the hosts offer no thread count.
bool frame_pool_available();

class FramePool {
public:
    // `threads`: 0 one per core, 1 no pool (the plain calls), else that
    // many. Raises nothing: when the threads can't be started, status()
    // says why and the calls are the plain ones.
    explicit FramePool(uint32_t threads);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    ~FramePool();

    uint32_t wanted() const { return wanted_; }  // as asked for
    int32_t status() const { return status_; }   // of starting the threads
    uint32_t threads() const;                    // that run each call (1: no pool)

    int32_t image(void* ctx, uint8_t* src, uint8_t* dst) const;
    int32_t image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                         uint8_t* blue) const;
    int32_t update(void* ctx) const;

    // Tells the pool's threads a frame call is coming (unwarp_threads_wake),
    // so that they are awake when it starts; nothing without a pool.
    void expect_frame() const;

private:
    uint32_t wanted_;
    int32_t status_ = 0;
    void* pool_ = nullptr;  // an unwarp_threads pool, or null
};

}  // namespace unwarp_host

#endif
