// The tool's command line: one option per library setter, with the same
// meaning, plus the files to read and write.
#ifndef UNWARP_TOOLS_CLI_OPTIONS_H
#define UNWARP_TOOLS_CLI_OPTIONS_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "output_format.h"

namespace unwarp_tools {

struct CliOptions {
    // One image: INPUT OUTPUT ("-" for a standard stream), also the two
    // "-" of a raw stream.
    std::string input;
    std::string output;
    // Many images (-o DIR): every INPUT, files or folders.
    std::vector<std::string> inputs;
    std::string output_dir;
    std::optional<std::array<int32_t, 2>> raw;  // W, H of each raw frame
    bool quiet = false;
    std::string calibration;  // JSON file of parameters

    std::optional<std::array<int32_t, 4>> cut_in;  // X, Y, full-frame W, H
    std::optional<std::array<int32_t, 2>> origin;  // W, H
    std::optional<std::array<int32_t, 8>> grid;    // TL, TR, BL, BR corners
    std::optional<std::array<int32_t, 2>> target;  // W, H
    std::optional<std::array<int32_t, 4>> window;  // X, Y, W, H
    std::array<int32_t, 4> perspective{};          // left, top, right, bottom
    int32_t quality = 0;
    int32_t tone = 0;
    int32_t filter = 0;
    bool invert = false;
    bool swap_axes = false;
    bool mirror_x = false;
    bool mirror_y = false;
    bool rgb = false;
    std::string dark;
    std::string bright;
    std::string overlay;
    int32_t jpeg_quality = EncodeSettings{}.jpeg_quality;  // for .jpg/.jpeg outputs
    int32_t threads = 0;                                   // 0: one per hardware thread; 1: no pool
    bool help = false;
    bool version = false;

    // The text each value option was given with, for messages; values taken
    // from the calibration file say so.
    std::map<std::string, std::string> given;

    std::string shown(const std::string& option) const;  // "--tone 64"
};

// Raises ToolError (ExitCode::usage) for an unknown option, a malformed or
// missing value, a wrong number of file arguments, options that exclude each
// other, standard input named twice, or a calibration file that can't be
// used (see calibration_file.h; options given on the command line take
// precedence over it). With --help or --version the file arguments may be
// absent.
CliOptions parse_arguments(int argc, const char* const* argv);

// The --help text, built from the option table (option_table.h).
std::string usage_text();

// The --version text: the tool's version and the library's it was built
// with.
std::string version_text();

}  // namespace unwarp_tools

#endif
