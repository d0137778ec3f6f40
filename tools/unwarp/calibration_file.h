// Parameters from a calibration file: one JSON object whose keys are the
// tool's long option names without "--", for the options the option table
// marks (option_table.h): "cut-in", "origin", "grid", "target",
// "perspective", "window" as arrays of integers of the option's length;
// "tone" an integer; "quality", "filter" a choice's name; "invert",
// "swap-axes", "mirror-x", "mirror-y", "rgb" true or false. Every key is
// optional. The file is read by the reader the GStreamer element shares
// (calibration_reader.h), within its bounds.
#ifndef UNWARP_TOOLS_CALIBRATION_FILE_H
#define UNWARP_TOOLS_CALIBRATION_FILE_H

#include "cli_options.h"

namespace unwarp_tools {

// Sets every parameter the file options.calibration ("-": standard input)
// holds, except those given on the command line (a switch given there
// stays on). Raises ToolError (ExitCode::usage) naming the file, and the
// key where there is one, for a file the reader refuses (see
// read_calibration_file).
void apply_calibration_file(CliOptions& options);

}  // namespace unwarp_tools

#endif
