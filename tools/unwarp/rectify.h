// Running one frame through the library.
#ifndef UNWARP_TOOLS_RECTIFY_H
#define UNWARP_TOOLS_RECTIFY_H

#include "context_setup.h"
#include "frame_sizes.h"
#include "image.h"

namespace unwarp_tools {

// Both take the frame by value because the library conditions it in place.
// A refusal raises ToolError naming the library's status.

// The grayscale output window of `frame`.
Image rectify_gray(const Context& context, Image frame, Size window);

// The output window of the GRBG mosaic `frame`, as one RGB image.
Image rectify_mosaic(const Context& context, Image frame, Size window);

}  // namespace unwarp_tools

#endif
