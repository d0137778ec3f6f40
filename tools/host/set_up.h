// Handing a complete set of parameter values to a library context, as both
// hosts (the tool and the GStreamer element) do: one setter per parameter
// in the order the library's checks depend on (frame before origin window
// before grid, options and target before the output window), each value
// first held against the parameter sheet's checks.
#ifndef UNWARP_HOST_SET_UP_H
#define UNWARP_HOST_SET_UP_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sizes.h"

namespace unwarp_host {

// Every value, resolved: what a host hands to the setters.
struct HostValues {
    std::optional<std::array<int32_t, 4>> cut_in;  // X, Y, full-frame W, H
    std::array<int32_t, 2> origin{};               // W, H
    std::array<int32_t, 8> grid{};                 // TL, TR, BL, BR corners
    std::array<int32_t, 4> perspective{};          // left, top, right, bottom
    int32_t quality = 0;                           // index of the sheet's choices
    int32_t tone = 0;
    int32_t filter = 0;
    bool invert = false, swap_axes = false, mirror_x = false, mirror_y = false;
    std::array<int32_t, 2> target{};               // W, H
    std::optional<std::array<int32_t, 4>> window;  // X, Y, W, H
    bool normalise = false;                        // a dark or bright reference is given

    Size source_frame() const { return unwarp_host::source_frame(cut_in, origin); }
    Size output_frame() const { return unwarp_host::output_frame(target, swap_axes); }
    Size output_window() const { return unwarp_host::output_window(window, output_frame()); }
};

// A value that was refused: its parameter (the sheet's key), the value as
// the hosts write it, the library's status and the first sheet check it
// breaks ("" when it breaks none the sheet names).
struct Refused {
    std::string key;
    std::string value;
    int32_t status;
    std::string rule;
    bool outside_frame = false;  // a window the frame calls would refuse
};

// Calls the setters with `values`; stops at the first refused value. The
// rules name other parameters with `prefix` before their keys ("--" for
// options, "" for properties). A window outside the output frame, which
// the frame calls would refuse, is refused here too (status
// UNWARP_E_PARAM). The setters ignore the rebuilds they trigger: the host
// asks whether usable tables exist.
std::optional<Refused> set_up(void* ctx, const HostValues& values, const std::string& prefix);

}  // namespace unwarp_host

#endif
