// Reading the frames the tool rectifies as 8-bit gray: PNG, binary PGM or
// JPEG.
#ifndef UNWARP_TOOLS_GRAY_READER_H
#define UNWARP_TOOLS_GRAY_READER_H

#include <string>

#include "image.h"

namespace unwarp_tools {

// Reads an image as 8-bit gray ("-": standard input), telling PNG, JPEG and
// PGM apart by their first bytes; reads front to back, so pipes work.
// Colour (RGB, palette, colour JPEG) is converted by the rule of
// gray_conversion.h, alpha is dropped and gray PNGs below 8 bits are scaled
// to 8; `*conversion` (when given) then names what was converted, e.g.
// "RGB PNG" or "grayscale PNG with alpha", and is left empty for an image
// stored as gray alone. Anything else
// (missing file, folder, empty file, another format, 16-bit samples, more
// pixels than the library takes, truncated or damaged data) raises
// ImageError. Memory grows with the data that arrives, and data too short
// for the size its header claims fails before the image is allocated.
Image read_gray_image(const std::string& path, std::string* conversion = nullptr);

}  // namespace unwarp_tools

#endif
