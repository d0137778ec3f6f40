// The source frame, output frame and window the options imply.
#include "frame_sizes.h"

namespace unwarp_tools {

// Fills in the sizes the user left out and derives the others from them. apply_defaults must run
// first, because the functions after it dereference origin, grid or target without a check. Its
// own order matters too: grid and target fall back on origin, which by then has a value. Values
// already given are kept.
void apply_defaults(CliOptions& options, Size input) {
    if (!options.origin) options.origin = {{input.width, input.height}};
    if (!options.grid) options.grid = unwarp_host::origin_corners(*options.origin);
    if (!options.target) options.target = options.origin;
}

Size source_frame_size(const CliOptions& options) {
    return unwarp_host::source_frame(options.cut_in, *options.origin);
}

Size output_frame_size(const CliOptions& options) {
    return unwarp_host::output_frame(*options.target, options.swap_axes);
}

Size output_window_size(const CliOptions& options) {
    return unwarp_host::output_window(options.window, output_frame_size(options));
}

std::array<Point, 4> calibration_corners(const CliOptions& options) {
    // When this is true cut_in must be set, since its offset is read next.
    const bool shifted = unwarp_host::cut_in_frame_is_source(options.cut_in, *options.origin);
    const int64_t dx = shifted ? (*options.cut_in)[0] : 0;
    const int64_t dy = shifted ? (*options.cut_in)[1] : 0;
    const std::array<int32_t, 8>& grid = *options.grid;
    std::array<Point, 4> corners{};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // With a cut-in at 100, 50, the grid corner 10, 20 becomes 110, 70; unshifted it stays 10,
        // 20. Adding in 64 bits keeps large values from overflowing.
        corners[i] = {int64_t{grid[2 * i]} + dx, int64_t{grid[2 * i + 1]} + dy};
    }
    return corners;
}

}  // namespace unwarp_tools
