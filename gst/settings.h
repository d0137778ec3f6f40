// The element's parameters: one value per tool option, kept in two layers
// (values set on the element, values read from a calibration file), and the
// rules that turn them into library calls for a given input size.
#ifndef UNWARP_GST_SETTINGS_H
#define UNWARP_GST_SETTINGS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "number_text.h"
#include "set_up.h"

namespace unwarp_gst {

using unwarp_host::Size;
using unwarp_host::to_string;  // "320x240"

// One layer of values; an empty optional leaves the value to the layer
// below (or to the default derived from the input size).
struct Settings {
    std::optional<std::array<int32_t, 4>> cut_in;       // X, Y, full-frame W, H
    std::optional<std::array<int32_t, 2>> origin;       // W, H
    std::optional<std::array<int32_t, 8>> grid;         // TL, TR, BL, BR corners
    std::optional<std::array<int32_t, 2>> target;       // W, H
    std::optional<std::array<int32_t, 4>> perspective;  // left, top, right, bottom
    std::optional<std::array<int32_t, 4>> window;       // X, Y, W, H
    std::optional<int32_t> quality;                     // 0 nearest, 1 bilinear, 2 bicubic
    std::optional<int32_t> tone;                        // within the sheet's bounds
    std::optional<int32_t> filter;                      // 0 none ... 3 mosaic
    std::optional<bool> invert, swap_axes, mirror_x, mirror_y;
    std::optional<bool> rgb;  // GRAY8 input holds a GRBG mosaic

    // This layer's values where set, other's elsewhere.
    Settings over(const Settings& other) const;
};

// A refused value: the property it belongs to and the rule it breaks.
struct Refusal {
    std::string property;
    std::string rule;
    std::string message() const { return "property '" + property + "': " + rule; }
};

// Every value resolved for one input size: what the setters take, and
// whether frames are colour mosaics.
struct Resolved : unwarp_host::HostValues {
    bool mosaic = false;

    // Whether the full frame of cut-in, not the origin window, is the size
    // every input frame and reference image must have.
    bool source_is_cut_in_frame() const {
        return unwarp_host::cut_in_frame_is_source(cut_in, origin);
    }
};

// Fills what the layers leave out as the tool does: the origin window is
// the input's size, the grid its corners, the target its size. Refuses a
// cut-in without an origin, and colour output with a sampler other than
// nearest.
std::optional<Refusal> resolve(const Settings& settings, Size input, bool mosaic_input,
                               bool normalise, Resolved* out);

// Calls one library setter per value on a fresh context (the hosts' set_up),
// and checks that usable tables were built. A refused value gives the
// property and the rule it breaks.
std::optional<Refusal> configure_context(void* ctx, const Resolved& r);

// "X,Y,W,H" and the like, as the tool's options take them.
using unwarp_host::integers_text;
using unwarp_host::parse_integers;

// Reads a calibration file: one JSON object whose keys are the tool's long
// option names without "--" (cut-in, origin, grid, target, perspective,
// window, tone, quality, filter, invert, swap-axes, mirror-x, mirror-y,
// rgb), read by the tool's reader (calibration_reader.h) within its bounds.
// Every key is optional; a file the reader refuses gives the reader's
// message (naming the file, and the key where there is one).
std::optional<Refusal> read_calibration(const std::string& path, Settings* out);

}  // namespace unwarp_gst

#endif
