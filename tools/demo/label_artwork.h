// The printed label of the demo scene: a checkerboard, a bar code, three
// colour patches and a grey ramp inside a frame.
#ifndef UNWARP_TOOLS_LABEL_ARTWORK_H
#define UNWARP_TOOLS_LABEL_ARTWORK_H

#include <cstdint>

#include "image.h"

namespace unwarp_tools {

struct Rgb {
    double r, g, b;  // 0 ... 255
};

// Writes the mean of `count` summed colours into an RGB pixel, rounded.
void store_mean(uint8_t* pixel, const Rgb& sum, double count);

// The ink at (x, y) of a label of width x height, both in label pixels
// (pixel (i, j) covers [i, i + 1) x [j, j + 1)). The artwork scales with
// the size.
Rgb label_colour(double x, double y, int32_t width, int32_t height);

// The label as printed, width x height RGB, each pixel averaged over a
// 4 x 4 grid of points.
Image render_label(int32_t width, int32_t height);

}  // namespace unwarp_tools

#endif
