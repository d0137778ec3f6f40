// What a camera delivers for an RGB view: a grayscale frame, or the raw
// frame of a sensor behind a GRBG colour-filter mosaic.
#ifndef UNWARP_TOOLS_SENSOR_FORMATS_H
#define UNWARP_TOOLS_SENSOR_FORMATS_H

#include "image.h"

namespace unwarp_tools {

// Luma (0.299 R + 0.587 G + 0.114 B), rounded.
Image to_gray(const Image& rgb);

// One sample per pixel: in each 2 x 2 cell starting at an even column and
// row, green at top-left and bottom-right, red at top-right, blue at
// bottom-left.
Image to_grbg_mosaic(const Image& rgb);

}  // namespace unwarp_tools

#endif
