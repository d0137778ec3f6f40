// The threads a run spreads each frame and each rebuild over: a
// libunwarp_threads pool shared by every frame, or none, in which case the
// plain library calls run on the calling thread.
#ifndef UNWARP_TOOLS_FRAME_POOL_H
#define UNWARP_TOOLS_FRAME_POOL_H

#include <cstddef>
#include <cstdint>

namespace unwarp_tools {

// The largest --threads the tool takes.
constexpr int32_t kMaxThreads = 1024;

// Row bands a frame may be split into per pool thread: threads claim bands
// as they come free, so one that starts late or meets slower rows does not
// hold up the frame (nearest on the bench scene at 8 threads: 0.24 ms with
// 4 bands a thread against 0.30 ms with one).
constexpr uint32_t kBandsPerThread = 4;

// Whether this build has the pool (libunwarp_threads); without it every
// call is a plain one and the tool offers no --threads.
bool frame_pool_available();

// The CPUs this process may run on (its affinity mask, as taskset sets it):
// what "one thread per core" means. At least 1.
uint32_t usable_cpus();

class FramePool {
public:
    // `threads` as --threads gives it: 0 one per usable CPU, 1 no pool
    // (the plain calls), else that many. Raises ToolError (ExitCode::failed)
    // when the threads can't be started.
    explicit FramePool(int32_t threads);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    ~FramePool();

    // The threads each call runs on, the caller's included (1: no pool).
    uint32_t threads() const;
    // The bands a call may be split into: kBandsPerThread per thread.
    uint32_t tasks() const;

    // unwarp_image and unwarp_update, split over the pool's threads when
    // there is one; the bytes are the same either way.
    int32_t image(void* ctx, uint8_t* src, uint8_t* dst) const;
    int32_t update(void* ctx) const;
    // unwarp_image_to_rgb_interleaved: RGB rows of the window, the frame
    // (tight rows) read and left as it is.
    int32_t image_to_rgb_interleaved(void* ctx, const uint8_t* src, std::size_t src_stride,
                                     uint8_t* rgb, std::size_t rgb_stride) const;

    // A frame is coming (the next one is being read): the pool's threads
    // wake now rather than when the frame's first call reaches them.
    void expect_frame() const;

private:
    struct Pool;
    Pool* pool_ = nullptr;
};

}  // namespace unwarp_tools

#endif
