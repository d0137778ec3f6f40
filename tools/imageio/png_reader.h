// The PNG part of the gray reader (gray_reader.h).
#ifndef UNWARP_TOOLS_PNG_READER_H
#define UNWARP_TOOLS_PNG_READER_H

#include <string>

#include "image.h"
#include "input_stream.h"

namespace unwarp_tools {

struct RequiredSize;

// Decodes the PNG whose signature `input` has just given (its first eight
// bytes) into 8-bit gray: colour by the rule of gray_conversion.h, alpha
// dropped, gray below 8 bits scaled to 8; `*conversion` then names what was
// converted. Raises ImageError starting with `name` for 16-bit samples,
// sizes the library does not take, and truncated or damaged data (a header
// claiming more rows than the data could hold fails before allocating).
// With `required`, a PNG of another size raises ImageSizeMismatch
// (gray_reader.h) before any row is decoded.
Image read_png(InputStream& input, const std::string& name, std::string* conversion,
               const RequiredSize* required = nullptr);

}  // namespace unwarp_tools

#endif
