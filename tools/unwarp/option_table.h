// Every option of the tool, declared once: its name, its value's shape,
// where the value is stored, whether a calibration file may hold it, and
// its help text. The parser, the calibration-file reader, the help text and
// the shell completion are all derived from this table.
#ifndef UNWARP_TOOLS_OPTION_TABLE_H
#define UNWARP_TOOLS_OPTION_TABLE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calibration_reader.h"
#include "cli_options.h"
#include "library_limits.h"
#include "parameter_rules.h"

namespace unwarp_tools {

// The help text's groups, in the order they are printed.
enum class Section { many_frames, parameter_file, geometry, sampling, speed, output };

// Where an option's value goes. The member's type says the kind of value:
// bool a switch, std::string a file name, int32_t an integer (or with
// `choices`, the index of a name), arrays a fixed number of integers.
using Field = std::variant<bool CliOptions::*, std::string CliOptions::*, int32_t CliOptions::*,
                           std::optional<std::array<int32_t, 2>> CliOptions::*,
                           std::optional<std::array<int32_t, 4>> CliOptions::*,
                           std::optional<std::array<int32_t, 8>> CliOptions::*,
                           std::array<int32_t, 4> CliOptions::*>;

// A switch, integers, a choice's name or a file name, as a calibration file
// knows them too.
using unwarp_calibration::ValueKind;

struct OptionRow {
    std::string name;        // "--target"
    std::string alias;       // another name ("-h"), or empty
    std::string value_name;  // "W,H", "N", "FILE", "DIR"; for a choice its names
    Section section;
    Field field;
    bool calibration_key;  // a calibration file may hold it, keyed by name without "--"
    std::string help;
    const std::vector<std::string>* choices = nullptr;
    std::optional<IntRange> range;  // stated in the help; the library checks it

    ValueKind kind() const;
    std::size_t count() const;  // integers the value holds (1 for a choice)
    std::string key() const;    // the calibration-file key: name without "--"
    // The value's shape in a message, e.g. "W,H (2 integers)", "an integer",
    // "nearest|bilinear|bicubic", "a file name".
    std::string shape() const;
};

const std::vector<OptionRow>& option_table();

// The heading the help text and the man page print above a section.
std::string section_heading(Section section);

// The entry named `name` (or its alias), or null.
const OptionRow* find_option(const std::string& name);

// A parsed value: the integers of an integer or list option, the index of a
// choice, the text of a file name, or true for a switch.
using OptionValue = unwarp_calibration::Value;

// Stores `value` into the option's field.
void store_option(const OptionRow& row, const OptionValue& value, CliOptions& options);

// The option's value in the form the command line takes, e.g. "3,4".
std::string value_as_text(const OptionRow& row, const OptionValue& value);

// The names of the --quality and --filter choices, in the library's order.
using unwarp_calibration::filter_names;
using unwarp_calibration::quality_names;

}  // namespace unwarp_tools

#endif
