// Reading the frames the tool rectifies: 8-bit grayscale PNG or binary PGM.
#ifndef UNWARP_TOOLS_GRAY_READER_H
#define UNWARP_TOOLS_GRAY_READER_H

#include <string>

#include "image.h"

namespace unwarp_tools {

// Reads an 8-bit grayscale image, telling PNG and PGM apart by their first
// bytes. Anything else (missing file, another format, colour, more or fewer
// than 8 bits per sample, truncated data) raises ImageError.
Image read_gray_image(const std::string& path);

}  // namespace unwarp_tools

#endif
