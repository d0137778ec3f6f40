// Decoding JPEG data held in memory into 8-bit gray, for gray_reader.cpp.
#ifndef UNWARP_TOOLS_JPEG_READER_H
#define UNWARP_TOOLS_JPEG_READER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image.h"

namespace unwarp_tools {
struct RequiredSize;
}

namespace unwarp_tools {

// Where the JPEG comes from: a regular file read from its start (its size
// known, so nothing is held but the image), or the whole data in memory
// (a pipe, read to its end first).
struct JpegSource {
    std::FILE* file = nullptr;
    const std::vector<uint8_t>* data = nullptr;
    uint64_t bytes = 0;  // the file's or the data's size
};

// Decodes the JPEG. A gray JPEG is taken as it is; a colour one (YCbCr or
// RGB) is decoded to RGB and converted by the rule of gray_conversion.h,
// and `*conversion` then names what was converted ("colour JPEG"). Raises
// ImageError, starting with `name`, for damaged or truncated data (any
// warning of the decoder counts), CMYK and other colour spaces, more
// pixels than the library takes, or a header claiming more pixels than the
// data could describe (see kMaxJpegPixelsPerByte).
// With `required`, a JPEG of another size raises ImageSizeMismatch
// (gray_reader.h) before any row is decoded.
Image decode_jpeg(const JpegSource& source, const std::string& name, std::string* conversion,
                  const RequiredSize* required = nullptr);

// A Huffman-coded JPEG spends at least one bit on every 8 x 8 block of its
// full-resolution component, so N bytes describe at most 512 N pixels; a
// header claiming more is refused before any pixel memory is allocated.
constexpr uint64_t kMaxJpegPixelsPerByte = 512;

}  // namespace unwarp_tools

#endif
