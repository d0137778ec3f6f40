// The block a frame call conditions a copy of the host's frame into, when
// the host's frame must stay as it was.
#ifndef UNWARP_FRAME_COPY_H
#define UNWARP_FRAME_COPY_H

#include <cstddef>
#include <cstdint>

#include "context/context.h"

namespace unwarp {

// Held for one frame call. The context's kept block is used when no other
// call holds it, grown when the frame needs more; an overlapping call gets
// a block of its own, released when the call ends.
class FrameCopy {
public:
    explicit FrameCopy(UnwarpContext& ctx) : ctx_(ctx) {}
    ~FrameCopy();
    FrameCopy(const FrameCopy&) = delete;
    FrameCopy& operator=(const FrameCopy&) = delete;

    // `bytes` bytes for this call, or null when they cannot be allocated.
    uint8_t* acquire(std::size_t bytes);

private:
    UnwarpContext& ctx_;
    bool claimed_ = false;
    uint8_t* own_ = nullptr;
};

// Releases the context's kept block (at unwarp_free).
void release_frame_copy(UnwarpContext& ctx);

}  // namespace unwarp

#endif
