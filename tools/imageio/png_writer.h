// Encoding an 8-bit grayscale or RGB image as PNG.
#ifndef UNWARP_TOOLS_PNG_WRITER_H
#define UNWARP_TOOLS_PNG_WRITER_H

#include <cstdio>
#include <string>
#include <vector>

#include "image.h"

namespace unwarp_tools {

// Writes `image` (1 or 3 channels) to an open file; `name` only labels the
// error. Raises ImageError on failure.
void write_png(std::FILE* file, const Image& image, const std::string& name);

// The PNG file of `image` in memory.
std::vector<uint8_t> encode_png(const Image& image, const std::string& name);

}  // namespace unwarp_tools

#endif
