// The sizes and positions that the tool's parameters imply, resolved by the
// host layer's rules (sizes.h), which the library applies.
#ifndef UNWARP_TOOLS_FRAME_SIZES_H
#define UNWARP_TOOLS_FRAME_SIZES_H

#include <array>
#include <cstdint>
#include <string>

#include "cli_options.h"
#include "sizes.h"

namespace unwarp_tools {

using unwarp_host::Size;
using unwarp_host::to_string;

// Wide enough for any corner the library accepts plus any frame offset.
struct Point {
    int64_t x;
    int64_t y;
};

// Fills what the command line left out: the origin window is the input's
// size (unless --cut-in places one), the grid its corners, the target its
// size.
void apply_defaults(CliOptions& options, Size input);

// The full frame of --cut-in when it is strictly larger than the origin
// window in both directions, otherwise the origin window.
Size source_frame_size(const CliOptions& options);

// The target, with width and height exchanged by --swap-axes.
Size output_frame_size(const CliOptions& options);

// --window when given, otherwise the whole output frame.
Size output_window_size(const CliOptions& options);

// The calibration corners (top-left, top-right, bottom-left, bottom-right)
// in source-frame pixels: moved into the full frame when that is the source.
std::array<Point, 4> calibration_corners(const CliOptions& options);

}  // namespace unwarp_tools

#endif
