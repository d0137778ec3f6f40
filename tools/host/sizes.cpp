// The source frame, output frame and window the values imply.
#include "sizes.h"

namespace unwarp_host {

// Derives frame and window sizes from the parameter values alone, keeping no state, so the same
// values give the same sizes wherever they are asked for.
std::string to_string(Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

bool cut_in_frame_is_source(const std::optional<std::array<int32_t, 4>>& cut_in,
                            const std::array<int32_t, 2>& origin) {
    // Both comparisons are strict: a 640x480 full frame with a 640x400 origin window fails on
    // width, so the origin window is the source.
    return cut_in && (*cut_in)[2] > origin[0] && (*cut_in)[3] > origin[1];
}

Size source_frame(const std::optional<std::array<int32_t, 4>>& cut_in,
                  const std::array<int32_t, 2>& origin) {
    if (cut_in_frame_is_source(cut_in, origin)) return {(*cut_in)[2], (*cut_in)[3]};
    return {origin[0], origin[1]};
}

Size output_frame(const std::array<int32_t, 2>& target, bool swap_axes) {
    return swap_axes ? Size{target[1], target[0]} : Size{target[0], target[1]};
}

Size output_window(const std::optional<std::array<int32_t, 4>>& window, Size frame) {
    if (window) return {(*window)[2], (*window)[3]};
    return frame;
}

bool window_fits(const std::array<int32_t, 4>& window, Size frame) {
    // Widened before adding, since X 2147483647 plus W 1 would overflow int32_t. A window ending
    // exactly on the frame's edge fits.
    return int64_t{window[0]} + window[2] <= frame.width &&
           int64_t{window[1]} + window[3] <= frame.height;
}

std::array<int32_t, 8> origin_corners(const std::array<int32_t, 2>& origin) {
    const int32_t w = origin[0], h = origin[1];
    // Corners are pixel positions, not sizes: 320x240 gives 0,0, 319,0, 0,239 and 319,239.
    return {0, 0, w - 1, 0, 0, h - 1, w - 1, h - 1};
}

}  // namespace unwarp_host
