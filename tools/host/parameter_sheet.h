// The host parameters as params/parameters.json lists them (the rows are
// generated into parameter_sheet.cpp), and the one lookup that names the
// first library check a value breaks. The tool and the element word their
// help, their refusals and their calibration keys with these rows.
#ifndef UNWARP_HOST_PARAMETER_SHEET_H
#define UNWARP_HOST_PARAMETER_SHEET_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "parameter_limits.h"

namespace unwarp_host {

// integers: a fixed list of labelled integers; range: one integer within
// bounds; choice: the index of a name; flag: on or off.
enum class ParameterKind { integers, range, choice, flag };

// The values a check reads: the one being set (`own`) and those stored
// before it, by the sheet's parameter names. A flag is 0 or 1, a choice its
// index. `prefix` is how the host names a parameter in a sentence: "--"
// for the tool's options, "" for the element's properties.
class Facts {
public:
    explicit Facts(std::string prefix) : prefix_(std::move(prefix)) {}

    template <typename Values>
    void set(const std::string& name, const Values& values) {
        stored_[name] = std::vector<int64_t>(std::begin(values), std::end(values));
    }
    void set(const std::string& name, int64_t value) { stored_[name] = {value}; }
    void set(const std::string& name, bool on) { stored_[name] = {on ? 1 : 0}; }
    void checking(const std::string& name) { own_ = name; }

    int64_t own(std::size_t index) const { return of(own_, index); }
    int64_t of(const std::string& name, std::size_t index) const;  // 0 while unset
    bool given(const std::string& name) const { return stored_.count(name) != 0; }
    std::string named(const std::string& name) const;  // "--cut-in"

private:
    std::string prefix_;
    std::string own_;
    std::map<std::string, std::vector<int64_t>> stored_;
};

struct Check {
    bool (*holds)(const Facts&);
    std::string (*says)(const Facts&);
};

struct ParameterRow {
    const char* name;  // "swap_axes": the C and Python name
    const char* key;   // "swap-axes": calibration key, option and property name; "" for none
    ParameterKind kind;
    std::vector<std::string> labels;       // "X", "Y", "W", "H"
    std::vector<std::string> choices;      // a choice's names, in the library's order
    std::vector<std::string> choice_help;  // a description per choice
    int64_t lowest;                        // a range's bounds
    int64_t highest;
    std::string section;        // "geometry", "sampling" or "output"
    std::string option_help;    // naming the others as options
    std::string property_help;  // naming the others as properties
    std::string default_help;   // what an unset value stands for
    std::vector<Check> checks;  // the library's, in its order
};

const std::vector<ParameterRow>& parameter_sheet();

// The row of parameter `name` (or of calibration key `name`); throws
// std::out_of_range for one the sheet lacks.
const ParameterRow& parameter(const std::string& name);

// "W,H"; the choices joined by "|" for a choice.
std::string value_name(const ParameterRow& row);

// The sentence of the first check of parameter `name` that `facts` break,
// or "" when they break none (then the library refused a combination the
// sheet does not name).
std::string first_broken_rule(const std::string& name, Facts facts);

}  // namespace unwarp_host

#endif
