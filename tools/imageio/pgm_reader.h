// The PGM part of the gray reader (gray_reader.h).
#ifndef UNWARP_TOOLS_PGM_READER_H
#define UNWARP_TOOLS_PGM_READER_H

#include <string>

#include "image.h"
#include "input_stream.h"

namespace unwarp_tools {

struct RequiredSize;

// Reads the binary PGM whose "P5" `input` has just given. Raises ImageError
// starting with `name` for a malformed header, 16-bit samples, sizes the
// library does not take and truncated data (before allocating, where the
// file's size is known).
// With `required`, a PGM of another size raises ImageSizeMismatch
// (gray_reader.h) before its samples are read.
Image read_pgm(InputStream& input, const std::string& name, const RequiredSize* required = nullptr);

}  // namespace unwarp_tools

#endif
