// Encoding an 8-bit grayscale image as binary PGM (P5).
#ifndef UNWARP_TOOLS_PGM_WRITER_H
#define UNWARP_TOOLS_PGM_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace unwarp_tools {

// The PGM file of `image` in memory; `name` only labels the error. Raises
// ImageError for an image of more than one channel (PGM holds gray only).
std::vector<uint8_t> encode_pgm(const Image& image, const std::string& name);

}  // namespace unwarp_tools

#endif
