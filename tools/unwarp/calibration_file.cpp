// Reading the calibration file against the option table and storing its
// values.
#include "calibration_file.h"

#include <vector>

#include "calibration_reader.h"
#include "option_table.h"
#include "stream_names.h"
#include "tool_error.h"

namespace unwarp_tools {

void apply_calibration_file(CliOptions& options) {
    // The file's keys are the options the table marks, in its order.
    std::vector<const OptionSpec*> specs;
    std::vector<unwarp_calibration::Key> keys;
    for (const OptionSpec& spec : option_table()) {
        if (!spec.calibration_key) continue;
        specs.push_back(&spec);
        keys.push_back({spec.key(), spec.kind(), spec.count(), spec.value_name, spec.choices});
    }
    std::vector<unwarp_calibration::Entry> entries;
    try {
        entries = is_standard_stream(options.calibration)
                      ? unwarp_calibration::read_calibration_input(keys)
                      : unwarp_calibration::read_calibration_file(options.calibration, keys);
    } catch (const unwarp_calibration::FileError& error) {
        throw ToolError(ExitCode::usage, error.what());
    }
    const std::string name = input_name(options.calibration);
    for (const unwarp_calibration::Entry& entry : entries) {
        // The file's value is checked even where the command line's wins.
        const OptionSpec& spec = *specs[entry.key];
        const bool is_switch = spec.kind() == ValueKind::none;
        if (!is_switch && options.given.count(spec.name) != 0) continue;
        store_option(spec, entry.value, options);
        if (!is_switch) {
            options.given[spec.name] = value_as_text(spec, entry.value) + " (from " + name + ")";
        }
    }
}

}  // namespace unwarp_tools
