// Rectifying frames through the library into buffers kept between frames.
#include "rectify.h"

#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"
#include "unwarp_parallel.h"

namespace unwarp_tools {
namespace {

// Frames reach the library through the pool as raw sample pointers, and the status of either call
// comes through this one check, which returns on UNWARP_OK and otherwise raises ToolError. The
// result image is sized once at construction, so each frame overwrites the one before.
void require_rectified(int32_t status) {
    if (status == UNWARP_OK) return;
    std::string message = "the library could not rectify the frame: " + describe_status(status);
    if (status == UNWARP_E_PARAM) {
        message +=
            "; no usable sampling map (the source frame is too small for the sampler: "
            "bilinear needs 2 rows, bicubic 4)";
    }
    throw ToolError(ExitCode::failed, message);
}

}  // namespace

// Context and pool are held by reference, so both must outlive this object.
FrameRectifier::FrameRectifier(const Context& context, const FramePool& pool, Size window,
                               bool mosaic)
    : context_(context),
      pool_(pool),
      mosaic_(mosaic),
      result_(window.width, window.height, mosaic ? 3 : 1) {}

const Image& FrameRectifier::rectify(Image& frame) {
    if (!mosaic_) {
        require_rectified(
            pool_.image(context_.handle(), frame.samples.data(), result_.samples.data()));
        return result_;
    }
    // Strides count samples per row: a mosaic 640 wide passes 640, and a window 500 wide passes
    // 1500.
    require_rectified(pool_.image_to_rgb_interleaved(
        context_.handle(), frame.samples.data(), static_cast<std::size_t>(frame.width),
        result_.samples.data(), 3 * static_cast<std::size_t>(result_.width), UNWARP_LAYOUT_RGB));
    return result_;
}

}  // namespace unwarp_tools
