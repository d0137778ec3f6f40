// Running frames through a configured context.
#ifndef UNWARP_TOOLS_RECTIFY_H
#define UNWARP_TOOLS_RECTIFY_H

#include "context_setup.h"
#include "frame_pool.h"
#include "frame_sizes.h"
#include "image.h"

namespace unwarp_tools {

// Rectifies frame after frame into buffers allocated once.
class FrameRectifier {
public:
    // `mosaic`: frames are GRBG mosaics and the result is RGB. Each frame
    // is spread over `pool`'s threads.
    FrameRectifier(const Context& context, const FramePool& pool, Size window, bool mosaic);

    // The output window of `frame`: grayscale, the frame conditioned in
    // place, or RGB written by the library (the mosaic frame is read and
    // left as it is). The result stays
    // valid until the next call. A refusal raises ToolError naming the
    // library's status.
    const Image& rectify(Image& frame);

private:
    const Context& context_;
    const FramePool& pool_;
    bool mosaic_;
    Image result_;
};

}  // namespace unwarp_tools

#endif
