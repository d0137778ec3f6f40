// The threads a run spreads each frame and each rebuild over: a
// libunwarp_threads pool shared by every frame, or none, in which case the
// plain library calls run on the calling thread.
#ifndef UNWARP_TOOLS_FRAME_POOL_H
#define UNWARP_TOOLS_FRAME_POOL_H

#include <cstdint>

namespace unwarp_tools {

// The largest --threads the tool takes.
constexpr int32_t kMaxThreads = 1024;

// Whether this build has the pool (libunwarp_threads); without it every
// call is a plain one and the tool offers no --threads.
bool frame_pool_available();

class FramePool {
public:
    // `threads` as --threads gives it: 0 one per hardware thread, 1 no pool
    // (the plain calls), else that many. Raises ToolError (ExitCode::failed)
    // when the threads can't be started.
    explicit FramePool(int32_t threads);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    ~FramePool();

    // The threads each call runs on, the caller's included (1: no pool).
    uint32_t threads() const;

    // unwarp_image, unwarp_image_to_rgb and unwarp_update, split over the
    // pool's threads when there is one; the bytes are the same either way.
    int32_t image(void* ctx, uint8_t* src, uint8_t* dst) const;
    int32_t image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                         uint8_t* blue) const;
    int32_t update(void* ctx) const;

    // A frame is coming (the next one is being read): the pool's threads
    // wake now rather than when the frame's first call reaches them.
    void expect_frame() const;

private:
    struct Pool;
    Pool* pool_ = nullptr;
};

}  // namespace unwarp_tools

#endif
