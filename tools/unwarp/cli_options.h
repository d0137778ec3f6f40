// The tool's command line: one option per library setter, with the same
// meaning, plus the files to read and write.
#ifndef UNWARP_TOOLS_CLI_OPTIONS_H
#define UNWARP_TOOLS_CLI_OPTIONS_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace unwarp_tools {

struct CliOptions {
    std::string input;
    std::string output;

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
    bool help = false;

    // The text each value option was given with, for messages.
    std::map<std::string, std::string> given;

    std::string shown(const std::string& option) const;  // "--tone 64"
};

// Raises ToolError (ExitCode::usage) for an unknown option, a malformed or
// missing value, or a wrong number of file arguments. With --help the file
// arguments may be absent.
CliOptions parse_arguments(int argc, const char* const* argv);

std::string usage_text();

}  // namespace unwarp_tools

#endif
