// Reading any PNG as 8-bit RGB, for composing pictures.
#ifndef UNWARP_TOOLS_RGB_READER_H
#define UNWARP_TOOLS_RGB_READER_H

#include <string>

#include "image.h"

namespace unwarp_tools {

// Grayscale is expanded to RGB and alpha is composed onto black; raises
// ImageError when the file is not a readable PNG.
Image read_png_as_rgb(const std::string& path);

}  // namespace unwarp_tools

#endif
