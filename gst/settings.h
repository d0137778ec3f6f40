// The element's parameters: one value per tool option, kept in two layers
// (values set on the element, values read from a calibration file), and the
// rules that turn them into library calls for a given input size.
#ifndef UNWARP_GST_SETTINGS_H
#define UNWARP_GST_SETTINGS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace unwarp_gst {

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

std::string to_string(Size size);  // "320x240"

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
    std::optional<int32_t> tone;                        // -64 ... 63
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

// Every value resolved for one input size.
struct Resolved {
    std::optional<std::array<int32_t, 4>> cut_in;
    std::array<int32_t, 2> origin{};
    std::array<int32_t, 8> grid{};
    std::array<int32_t, 2> target{};
    std::array<int32_t, 4> perspective{};
    std::optional<std::array<int32_t, 4>> window;
    int32_t quality = 0;
    int32_t tone = 0;
    int32_t filter = 0;
    bool invert = false, swap_axes = false, mirror_x = false, mirror_y = false;
    bool mosaic = false;
    bool normalise = false;  // a dark or bright reference is given

    // The full frame of cut-in when it is strictly larger than the origin
    // window in both directions, otherwise the origin window: the size every
    // input frame and reference image must have.
    Size source_frame() const;
    bool source_is_cut_in_frame() const;
    Size output_frame() const;   // target, exchanged by swap-axes
    Size output_window() const;  // window when set, else the output frame
};

// Fills what the layers leave out as the tool does: the origin window is
// the input's size, the grid its corners, the target its size. Refuses a
// cut-in without an origin, and colour output with a sampler other than
// nearest.
std::optional<Refusal> resolve(const Settings& settings, Size input, bool mosaic_input,
                               bool normalise, Resolved* out);

// Calls one library setter per value on a fresh context, in the order the
// library's checks depend on, and checks that usable tables were built.
// A refused value gives the property and the rule it breaks.
std::optional<Refusal> configure_context(void* ctx, const Resolved& r);

// "X,Y,W,H" and the like, as the tool's options take them. Parsing gives
// false for anything but exactly N integers separated by commas.
template <std::size_t N>
bool parse_integers(const std::string& text, std::array<int32_t, N>* out);
template <std::size_t N>
std::string format_integers(const std::array<int32_t, N>& values);

// Reads a calibration file: one JSON object whose keys are the tool's long
// option names without "--" (cut-in, origin, grid, target, perspective,
// window, tone, quality, filter, invert, swap-axes, mirror-x, mirror-y,
// rgb), read by the tool's reader (calibration_reader.h) within its bounds.
// Every key is optional; a file the reader refuses gives the reader's
// message (naming the file, and the key where there is one).
std::optional<Refusal> read_calibration(const std::string& path, Settings* out);

}  // namespace unwarp_gst

#endif
