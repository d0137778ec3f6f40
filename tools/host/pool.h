// The threads a host spreads each frame and each rebuild over: a
// libunwarp_threads pool, or none, in which case the plain library calls
// run on the calling thread. The bytes are the same either way.
#ifndef UNWARP_HOST_POOL_H
#define UNWARP_HOST_POOL_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace unwarp_host {

// Whether this build has the pool (libunwarp_threads); without it every
// call is a plain one and the hosts offer no thread count.
bool frame_pool_available();

// The CPUs this process may run on (its affinity mask, as taskset sets it):
// what "one thread per core" means, as libunwarp_threads counts them where
// the build has it. At least 1.
uint32_t usable_cpus();

// Row bands a call may be split into per pool thread: threads claim bands
// as they come free, so one that starts late or meets slower rows does not
// hold up the frame (nearest on the bench scene at 8 threads: 0.24 ms with
// 4 bands a thread against 0.30 ms with one).
constexpr uint32_t kBandsPerThread = 4;

class FramePool {
public:
    // `threads`: 0 one per usable CPU, 1 no pool (the plain calls), else
    // that many. Unless `private_pool`, the pool is the one every FramePool
    // of the process with the same count shares (libunwarp_threads runs one
    // call at a time on it), so that many elements do not start many pools.
    // Raises nothing: when the threads can't be started, status() says why
    // and the calls are the plain ones.
    explicit FramePool(uint32_t threads, bool private_pool = false);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    ~FramePool();

    uint32_t wanted() const { return wanted_; }  // as asked for
    bool made_for(uint32_t threads, bool private_pool) const {
        return wanted_ == threads && private_ == private_pool;
    }
    int32_t status() const { return status_; }  // of starting the threads
    uint32_t threads() const;                   // that run each call (1: no pool)
    uint32_t tasks() const;                     // bands a call may be split into

    int32_t image(void* ctx, uint8_t* src, uint8_t* dst) const;
    int32_t image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                         uint8_t* blue) const;
    int32_t update(void* ctx) const;
    // The calls that leave the frame untouched (unwarp_parallel.h).
    int32_t image_strided(void* ctx, const uint8_t* src, std::size_t src_stride, uint8_t* dst,
                          std::size_t dst_stride) const;
    int32_t image_to_rgb_interleaved(void* ctx, const uint8_t* src, std::size_t src_stride,
                                     uint8_t* dst, std::size_t dst_stride, int32_t layout) const;

    // Tells the pool's threads a frame call is coming (unwarp_threads_wake),
    // so that they are awake when it starts; nothing without a pool.
    void expect_frame() const;

private:
    uint32_t wanted_;
    bool private_;
    int32_t status_ = 0;
    std::shared_ptr<void> pool_;  // an unwarp_threads pool, or null
};

}  // namespace unwarp_host

#endif
