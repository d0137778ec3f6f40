// Looking parameters up in the sheet and finding the first broken check.
#include <stdexcept>

#include "parameter_sheet.h"

namespace unwarp_host {

// Finds a parameter's row by either of its names and runs that row's checks over the values a host
// has gathered. first_broken_rule marks the parameter as the one being set, and each check then
// reads values through Facts, where an unset name or an index past the end counts as 0.
int64_t Facts::of(const std::string& name, std::size_t index) const {
    const auto found = stored_.find(name);
    if (found == stored_.end() || index >= found->second.size()) return 0;
    return found->second[index];
}

std::string Facts::named(const std::string& name) const { return prefix_ + parameter(name).key; }

const ParameterRow& parameter(const std::string& name) {
    for (const ParameterRow& row : parameter_sheet()) {
        if (name == row.name || name == row.key) return row;
    }
    throw std::out_of_range("no parameter " + name + " in the sheet");
}

std::string value_name(const ParameterRow& row) {
    const std::vector<std::string>& parts =
        row.kind == ParameterKind::choice ? row.choices : row.labels;
    const char* separator = row.kind == ParameterKind::choice ? "|" : ",";
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

std::string first_broken_rule(const std::string& name, Facts facts) {
    const ParameterRow& row = parameter(name);
    // `facts` is a copy, so this mark doesn't reach the caller's object.
    facts.checking(row.name);
    for (const Check& check : row.checks) {
        // Later checks aren't run once one fails.
        if (!check.holds(facts)) return check.says(facts);
    }
    return "";
}

}  // namespace unwarp_host
