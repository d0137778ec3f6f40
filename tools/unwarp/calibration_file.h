// Parameters from a calibration file: one JSON object whose keys are the
// tool's long option names without "--", for the options the option table
// marks (option_table.h): "cut-in", "origin", "grid", "target",
// "perspective", "window" as arrays of integers of the option's length;
// "tone" an integer; "quality", "filter" a choice's name; "invert",
// "swap-axes", "mirror-x", "mirror-y", "rgb" true or false. Every key is
// optional.
#ifndef UNWARP_TOOLS_CALIBRATION_FILE_H
#define UNWARP_TOOLS_CALIBRATION_FILE_H

#include <cstddef>

#include "cli_options.h"

namespace unwarp_tools {

// A calibration is a few hundred bytes; larger files are refused unread.
constexpr std::size_t kMaxCalibrationBytes = std::size_t{1} << 20;
// An object of arrays is two levels deep; deeper nesting is refused while
// parsing, before any value is built.
constexpr std::size_t kMaxCalibrationDepth = 8;

// Sets every parameter the file options.calibration ("-": standard input)
// holds, except those given on the command line (a switch given there
// stays on). Raises ToolError (ExitCode::usage) naming the file, and the
// key where there is one, for a file that can't be read, is a folder, is
// empty or larger than kMaxCalibrationBytes, isn't JSON, nests deeper than
// kMaxCalibrationDepth or isn't an object, an unknown key, or a value of
// the wrong type or length. Keys and values are quoted in messages by a
// short prefix only.
void apply_calibration_file(CliOptions& options);

}  // namespace unwarp_tools

#endif
