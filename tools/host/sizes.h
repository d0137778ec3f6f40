// The sizes a set of parameter values implies, by the rules the library
// applies: the source frame every input and reference must have, the
// output frame and the window written out. Shared by the tool and the
// GStreamer element.
#ifndef UNWARP_HOST_SIZES_H
#define UNWARP_HOST_SIZES_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace unwarp_host {

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

std::string to_string(Size size);  // "320x240"

// The full frame of `cut_in` when it is strictly larger than the origin
// window in both directions, otherwise the origin window.
bool cut_in_frame_is_source(const std::optional<std::array<int32_t, 4>>& cut_in,
                            const std::array<int32_t, 2>& origin);
Size source_frame(const std::optional<std::array<int32_t, 4>>& cut_in,
                  const std::array<int32_t, 2>& origin);

// The target, with width and height exchanged by swap-axes.
Size output_frame(const std::array<int32_t, 2>& target, bool swap_axes);

// The window's size when there is one, otherwise the whole output frame.
Size output_window(const std::optional<std::array<int32_t, 4>>& window, Size frame);

// Whether the window lies inside the output frame (sums without overflow).
bool window_fits(const std::array<int32_t, 4>& window, Size frame);

// The corners of an origin window of `origin` size: the grid a host uses
// when none is given.
std::array<int32_t, 8> origin_corners(const std::array<int32_t, 2>& origin);

}  // namespace unwarp_host

#endif
