// Encoding an 8-bit grayscale or RGB image as baseline JPEG.
#ifndef UNWARP_TOOLS_JPEG_WRITER_H
#define UNWARP_TOOLS_JPEG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace unwarp_tools {

// The largest width or height a JPEG file can state.
constexpr int32_t kMaxJpegSide = 65500;

// The JPEG file of `image` (1 or 3 channels) at `quality` (1..100) in
// memory; `name` only labels the error. Raises ImageError when the image
// has another channel count or a side above kMaxJpegSide.
std::vector<uint8_t> encode_jpeg(const Image& image, int quality, const std::string& name);

}  // namespace unwarp_tools

#endif
