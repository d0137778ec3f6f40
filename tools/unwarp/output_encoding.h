// The file format of an output of one image, from its name.
#ifndef UNWARP_TOOLS_OUTPUT_ENCODING_H
#define UNWARP_TOOLS_OUTPUT_ENCODING_H

#include <string>

#include "cli_options.h"
#include "output_format.h"

namespace unwarp_tools {

// How `destination` is written (output_format.h), with the --jpeg-quality
// of `options`. Raises ToolError (ExitCode::usage), naming `role` ("OUTPUT",
// "--overlay"), for a name of no known format, or a PGM name for an RGB
// (`colour`) image.
EncodeSettings output_encoding(const CliOptions& options, const std::string& destination,
                               const std::string& role, bool colour);

}  // namespace unwarp_tools

#endif
