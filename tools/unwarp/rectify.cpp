#include "rectify.h"

#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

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

Image rectify_gray(const Context& context, Image frame, Size window) {
    Image result(window.width, window.height, 1);
    require_rectified(unwarp_image(context.handle(), frame.samples.data(), result.samples.data()));
    return result;
}

Image rectify_mosaic(const Context& context, Image frame, Size window) {
    Image red(window.width, window.height, 1);
    Image green(window.width, window.height, 1);
    Image blue(window.width, window.height, 1);
    require_rectified(unwarp_image_to_rgb(context.handle(), frame.samples.data(),
                                          red.samples.data(), green.samples.data(),
                                          blue.samples.data()));
    Image result(window.width, window.height, 3);
    for (std::size_t i = 0; i < red.samples.size(); ++i) {
        result.samples[3 * i] = red.samples[i];
        result.samples[3 * i + 1] = green.samples[i];
        result.samples[3 * i + 2] = blue.samples[i];
    }
    return result;
}

}  // namespace unwarp_tools
