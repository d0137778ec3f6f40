// Reading the frames the tool rectifies: 8-bit grayscale PNG or binary PGM.
#ifndef UNWARP_TOOLS_GRAY_READER_H
#define UNWARP_TOOLS_GRAY_READER_H

#include <string>

#include "image.h"

namespace unwarp_tools {

// Reads an 8-bit grayscale image ("-": standard input), telling PNG and PGM
// apart by their first bytes; reads front to back, so pipes work. Anything
// else (missing file, another format, colour, more or fewer than 8 bits per
// sample, more pixels than the library takes, truncated data) raises
// ImageError. Memory grows with the data that arrives, and a regular file
// too short for the size in its header fails before the image is allocated.
Image read_gray_image(const std::string& path);

}  // namespace unwarp_tools

#endif
