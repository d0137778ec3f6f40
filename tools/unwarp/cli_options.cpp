#include "cli_options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

#include "calibration_file.h"
#include "stream_names.h"
#include "tool_error.h"

namespace unwarp_tools {
namespace {

[[noreturn]] void usage_error(const std::string& message) {
    throw ToolError(ExitCode::usage, message + " (see --help)");
}

bool parse_int32(const std::string& text, int32_t* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == text.c_str()) return false;
    if (parsed < std::numeric_limits<int32_t>::min() ||
        parsed > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

template <std::size_t N>
std::array<int32_t, N> parse_list(const std::string& option, const std::string& shape,
                                  const std::string& text) {
    std::array<int32_t, N> values{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i + 1 == N;
        if (last != (comma == std::string::npos) ||
            !parse_int32(text.substr(start, comma - start), &values[i])) {
            usage_error(option + " expects " + shape + ", got '" + text + "'");
        }
        start = comma + 1;
    }
    return values;
}

int32_t parse_choice(const std::string& option, const std::vector<std::string>& names,
                     const std::string& text) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<int32_t>(i);
    }
    std::string choices;
    for (const std::string& name : names) choices += (choices.empty() ? "" : "|") + name;
    usage_error(option + " expects " + choices + ", got '" + text + "'");
}

std::string parse_file(const std::string& option, const std::string& text) {
    if (text.empty()) usage_error(option + " expects a file name");
    return text;
}

using ApplyValue =
    std::function<void(CliOptions&, const std::string& option, const std::string& value)>;

template <std::size_t N, typename Field>
ApplyValue into_list(Field CliOptions::*field, const char* shape) {
    return [field, shape](CliOptions& o, const std::string& option, const std::string& value) {
        o.*field = parse_list<N>(option, shape, value);
    };
}

ApplyValue into_integer(int32_t CliOptions::*field) {
    return [field](CliOptions& o, const std::string& option, const std::string& value) {
        o.*field = parse_list<1>(option, "an integer", value)[0];
    };
}

ApplyValue into_choice(int32_t CliOptions::*field, std::vector<std::string> names) {
    return [field, names](CliOptions& o, const std::string& option, const std::string& value) {
        o.*field = parse_choice(option, names, value);
    };
}

ApplyValue into_file(std::string CliOptions::*field) {
    return [field](CliOptions& o, const std::string& option, const std::string& value) {
        o.*field = parse_file(option, value);
    };
}

struct ValueOption {
    const char* name;
    ApplyValue apply;
};

const std::vector<ValueOption>& value_options() {
    using O = CliOptions;
    static const std::vector<ValueOption> options = {
        {"--cut-in", into_list<4>(&O::cut_in, "X,Y,W,H (4 integers)")},
        {"--origin", into_list<2>(&O::origin, "W,H (2 integers)")},
        {"--grid", into_list<8>(&O::grid, "TLX,TLY,TRX,TRY,BLX,BLY,BRX,BRY (8 integers)")},
        {"--target", into_list<2>(&O::target, "W,H (2 integers)")},
        {"--perspective", into_list<4>(&O::perspective, "L,T,R,B (4 integers)")},
        {"--window", into_list<4>(&O::window, "X,Y,W,H (4 integers)")},
        {"--tone", into_integer(&O::tone)},
        {"--quality", into_choice(&O::quality, quality_names())},
        {"--filter", into_choice(&O::filter, filter_names())},
        {"--dark", into_file(&O::dark)},
        {"--bright", into_file(&O::bright)},
        {"--overlay", into_file(&O::overlay)},
        {"--calibration", into_file(&O::calibration)},
        {"-o", into_file(&O::output_dir)},
        {"--raw", into_list<2>(&O::raw, "W,H (2 integers)")},
    };
    return options;
}

struct SwitchOption {
    const char* name;
    bool CliOptions::*member;
};

const std::vector<SwitchOption>& switch_options() {
    static const std::vector<SwitchOption> options = {
        {"--invert", &CliOptions::invert},
        {"--swap-axes", &CliOptions::swap_axes},
        {"--mirror-x", &CliOptions::mirror_x},
        {"--mirror-y", &CliOptions::mirror_y},
        {"--rgb", &CliOptions::rgb},
        {"--quiet", &CliOptions::quiet},
        {"--help", &CliOptions::help},
        {"-h", &CliOptions::help},
    };
    return options;
}

// Applies the option at argv[*index] (advancing past its value); false when
// no option has that name.
bool apply_option(CliOptions& options, int argc, const char* const* argv, int* index) {
    const std::string argument = argv[*index];
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);

    for (const SwitchOption& option : switch_options()) {
        if (name != option.name) continue;
        if (equals != std::string::npos) usage_error(name + " takes no value");
        options.*option.member = true;
        return true;
    }
    for (const ValueOption& option : value_options()) {
        if (name != option.name) continue;
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (*index + 1 < argc) {
            value = argv[++*index];
        } else {
            usage_error(name + " needs a value");
        }
        option.apply(options, name, value);
        options.given[name] = value;
        return true;
    }
    return false;
}

}  // namespace

std::string CliOptions::shown(const std::string& option) const {
    const auto found = given.find(option);
    return found == given.end() ? option : option + " " + found->second;
}

CliOptions parse_arguments(int argc, const char* const* argv) {
    CliOptions options;
    std::vector<std::string> files;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && argument.size() > 1 && argument[0] == '-') {
            if (!apply_option(options, argc, argv, &i)) {
                usage_error("unknown option " + argument.substr(0, argument.find('=')));
            }
        } else {
            files.push_back(argument);
        }
    }
    if (options.help) return options;
    if (!options.calibration.empty()) apply_calibration_file(options);

    if (!options.output_dir.empty()) {
        if (files.empty()) usage_error("-o DIR needs at least one INPUT");
        if (options.raw) usage_error("--raw streams standard input to standard output, not to -o");
        if (!options.overlay.empty()) usage_error("--overlay draws one input and can't go with -o");
        for (const std::string& file : files) {
            if (is_standard_stream(file)) {
                usage_error("- (standard input) can't be one of many inputs");
            }
        }
        options.inputs = files;
    } else if (options.raw) {
        if (files.size() != 2 || !is_standard_stream(files[0]) || !is_standard_stream(files[1])) {
            usage_error("--raw reads standard input and writes standard output: give - - as files");
        }
        if (!options.overlay.empty()) {
            usage_error("--overlay draws one image and can't go with --raw");
        }
        if ((*options.raw)[0] <= 0 || (*options.raw)[1] <= 0) {
            usage_error(options.shown("--raw") + ": W and H must be > 0");
        }
        options.input = files[0];
        options.output = files[1];
    } else {
        if (files.size() != 2) {
            usage_error("expected an input and an output file, got " +
                        std::to_string(files.size()) + " file argument" +
                        (files.size() == 1 ? "" : "s") + " (many inputs need -o DIR)");
        }
        options.input = files[0];
        options.output = files[1];
    }
    if (options.rgb && options.quality != 0) {
        usage_error(
            "--rgb needs --quality nearest: colour output exists for nearest sampling only");
    }
    if (options.cut_in && !options.origin) {
        usage_error("--cut-in needs --origin, the size of the window inside the full frame");
    }
    return options;
}

const std::vector<std::string>& quality_names() {
    static const std::vector<std::string> names = {"nearest", "bilinear", "bicubic"};
    return names;
}

const std::vector<std::string>& filter_names() {
    static const std::vector<std::string> names = {"none", "smooth", "impulse", "mosaic"};
    return names;
}

std::string usage_text() {
    return R"(usage: unwarp [options] INPUT OUTPUT.png
       unwarp [options] INPUT... -o DIR
       unwarp --raw W,H [options] - -

Rectifies INPUT (8-bit grayscale PNG or binary PGM; with --rgb a raw GRBG
colour mosaic stored as 8-bit grayscale) through libunwarp and writes
OUTPUT.png (grayscale, or RGB with --rgb). "-" reads standard input or
writes standard output. Each option sets the library parameter of the same
name.

Many frames:
  -o DIR               rectify every INPUT (a folder stands for its .png
                       and .pgm files) through one set-up into DIR, keeping
                       the names with .png; a frame that fails is reported
                       and the others go on. On a terminal a progress line
                       shows frames done, frames per second and time left
  --quiet              no progress line
  --raw W,H            read frames of W x H bytes (8-bit gray, or the GRBG
                       mosaic with --rgb) from standard input until it ends,
                       write each rectified frame raw to standard output
                       (gray, or RGB with --rgb)

Parameters from a file:
  --calibration FILE   a JSON object whose keys are the long option names
                       below without "--" (cut-in, origin, grid, target,
                       perspective, window, tone, quality, filter, invert,
                       swap-axes, mirror-x, mirror-y, rgb); options given on
                       the command line override it

Geometry (sizes in pixels; every W x H at most 2147483647):
  --cut-in X,Y,W,H     the origin window lies at X,Y in a full frame of WxH;
                       0 <= X < W, 0 <= Y < H; needs --origin
  --origin W,H         size of the origin window the calibration refers to,
                       inside the --cut-in frame (default: the input's size)
  --grid TLX,TLY,TRX,TRY,BLX,BLY,BRX,BRY
                       calibration corners in origin-window pixels: top-left,
                       top-right, bottom-left, bottom-right; all >= 0, TRX
                       and BRX at most the origin width, BLY and BRY at most
                       its height (default: the corners of the origin window)
  --target W,H         size of the rectified image (default: the origin size)
  --perspective L,T,R,B
                       tilt of the left, top, right and bottom edge, in half
                       degrees (default 0,0,0,0)
  --window X,Y,W,H     write only this part of the rectified image;
                       0 <= X < W, 0 <= Y < H, inside the output frame, and
                       with --swap-axes inside the square of the smaller
                       target side

Sampling and conditioning:
  --quality nearest|bilinear|bicubic   sampler (default nearest)
  --tone N             tone-curve strength, -64..63 (default 0: off)
  --filter none|smooth|impulse|mosaic  3x3 filter before sampling; mosaic
                       locks the map to green mosaic sites and, with --rgb,
                       suppresses impulses (default none)
  --dark FILE          black reference image; enables normalisation
  --bright FILE        white reference image; enables normalisation
  --invert             invert the output
  --swap-axes          exchange the output's width and height; the map is
                       not transposed: its row order changes, and with a
                       non-square target its cells are re-wrapped into
                       the exchanged rows
  --mirror-x, --mirror-y
                       mirror the output

Output:
  --rgb                treat INPUT as a GRBG mosaic, write an RGB PNG
                       (nearest sampling only)
  --overlay FILE       also write INPUT as RGB with the calibration
                       quadrilateral (red) and a sparse grid of sampling
                       positions (yellow) drawn on it
  --help, -h           print this text

The input must have the source-frame size: the full frame of --cut-in when
it is larger than --origin in both directions, otherwise the origin size.
Reference images must have the same size. Outputs appear complete or not
at all; an output that is the same file as an input is refused.

Exit status: 0 success, 2 bad command line or calibration file, 3
unreadable or not 8-bit gray image (or a short raw frame), 4 image size
differs from the source-frame size, 5 a value the library rejected, 6
output could not be written or the library failed. With -o, the status
of the first frame that failed.

Example:
  unwarp --grid 12,8,300,20,4,230,310,236 --target 320,240 \
         --perspective 0,-6,0,4 --quality bicubic frame.png flat.png
)";
}

}  // namespace unwarp_tools
