// The source frame, output frame and window the options imply.
#include "frame_sizes.h"

namespace unwarp_tools {
namespace {

// Derives frame sizes and corner positions from the options. Defaults must be applied first,
// because the functions after it read origin, grid and target without testing them. One test
// decides whether the source is the full frame or the origin window, and the corners are shifted
// by that same test, so sizes and corners agree.
bool full_frame_is_source(const CliOptions& options) {
    return options.cut_in && (*options.cut_in)[2] > (*options.origin)[0] &&
           (*options.cut_in)[3] > (*options.origin)[1];
}

}  // namespace

std::string to_string(Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void apply_defaults(CliOptions& options, Size input) {
    if (!options.origin) options.origin = {{input.width, input.height}};
    const int32_t width = (*options.origin)[0];
    const int32_t height = (*options.origin)[1];
    // Corners are pixel positions, hence the minus one: 640x480 gives (0,0), (639,0), (0,479) and
    // (639,479).
    if (!options.grid) options.grid = {{0, 0, width - 1, 0, 0, height - 1, width - 1, height - 1}};
    if (!options.target) options.target = {{width, height}};
}

Size source_frame_size(const CliOptions& options) {
    // Both sides must be larger: with a 640x480 origin, a full frame of 800x600 becomes the
    // source, but 800x480 does not.
    if (full_frame_is_source(options)) return {(*options.cut_in)[2], (*options.cut_in)[3]};
    return {(*options.origin)[0], (*options.origin)[1]};
}

Size output_frame_size(const CliOptions& options) {
    const Size target{(*options.target)[0], (*options.target)[1]};
    return options.swap_axes ? Size{target.height, target.width} : target;
}

Size output_window_size(const CliOptions& options) {
    if (options.window) return {(*options.window)[2], (*options.window)[3]};
    return output_frame_size(options);
}

std::array<Point, 4> calibration_corners(const CliOptions& options) {
    const bool shifted = full_frame_is_source(options);
    const int64_t dx = shifted ? (*options.cut_in)[0] : 0;
    const int64_t dy = shifted ? (*options.cut_in)[1] : 0;
    const std::array<int32_t, 8>& grid = *options.grid;
    std::array<Point, 4> corners{};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // Widening before the addition avoids int32_t overflow. With a shift of (100,50), corner
        // (639,479) becomes (739,529).
        corners[i] = {int64_t{grid[2 * i]} + dx, int64_t{grid[2 * i + 1]} + dy};
    }
    return corners;
}

}  // namespace unwarp_tools
