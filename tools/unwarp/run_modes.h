// The tool's three ways to run; each returns the exit status or raises
// ToolError for a failure that ends the run.
#ifndef UNWARP_TOOLS_RUN_MODES_H
#define UNWARP_TOOLS_RUN_MODES_H

#include "cli_options.h"

namespace unwarp_tools {

// INPUT OUTPUT, with --overlay: one image, outputs all written or none.
int run_single_image(CliOptions& options);

// INPUT... -o DIR: every frame through one set-up, failures reported by
// frame and the others carried on (batch_run.cpp).
int run_batch(CliOptions& options);

// --raw W,H - -: raw frames from standard input to standard output
// (raw_stream.cpp).
int run_raw_stream(CliOptions& options);

}  // namespace unwarp_tools

#endif
