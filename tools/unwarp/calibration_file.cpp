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
    std::vector<const OptionRow*> rows;
    std::vector<unwarp_calibration::Key> keys;
    for (const OptionRow& row : option_table()) {
        if (!row.calibration_key) continue;
        rows.push_back(&row);
        keys.push_back({row.key(), row.kind(), row.count(), row.value_name, row.choices});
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
        const OptionRow& row = *rows[entry.key];
        const bool is_switch = row.kind() == ValueKind::none;
        if (!is_switch && options.given.count(row.name) != 0) continue;
        store_option(row, entry.value, options);
        if (!is_switch) {
            options.given[row.name] = value_as_text(row, entry.value) + " (from " + name + ")";
        }
    }
}

}  // namespace unwarp_tools
