// A picture of a calibration over its source frame, to be checked by eye.
#ifndef UNWARP_TOOLS_OVERLAY_H
#define UNWARP_TOOLS_OVERLAY_H

#include <array>

#include "context_setup.h"
#include "frame_sizes.h"
#include "image.h"

namespace unwarp_tools {

// The grayscale `source` as RGB with, in yellow, where every few rows and
// columns of the output window sample it (asked of the context's tables)
// and, in red, the calibration quadrilateral through `corners` (top-left,
// top-right, bottom-left, bottom-right, in source-frame pixels).
Image draw_overlay(const Image& source, const Context& context, Size window,
                   const std::array<Point, 4>& corners);

}  // namespace unwarp_tools

#endif
