// The rules the library's setters apply to each parameter, as messages say
// them: the command-line tool and the GStreamer element name a refused
// value's broken rule with these texts. Each *_rule function gives the
// first rule the values break, in the library's order of checks, or ""
// when they break none the caller can name (then the library refused a
// combination of parameters).
#ifndef UNWARP_CALIBRATION_PARAMETER_RULES_H
#define UNWARP_CALIBRATION_PARAMETER_RULES_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unwarp_calibration {

// The names of the quality and filter choices, in the library's order.
const std::vector<std::string>& quality_names();
const std::vector<std::string>& filter_names();

// "nearest, bilinear or bicubic".
std::string either(const std::vector<std::string>& names);

// How a rule names another parameter: `prefix` + its key, "--cut-in" for
// the tool's options, "cut-in" for the element's properties.
std::string cut_in_rule(const std::array<int32_t, 4>& cut_in);
std::string origin_rule(const std::array<int32_t, 2>& origin,
                        const std::optional<std::array<int32_t, 4>>& cut_in,
                        const std::string& prefix);
std::string grid_rule(const std::array<int32_t, 8>& grid, const std::array<int32_t, 2>& origin);
std::string target_rule(const std::array<int32_t, 2>& target);
std::string window_rule(const std::array<int32_t, 4>& window, const std::array<int32_t, 2>& target,
                        bool swap_axes, const std::string& prefix);
// The perspective and tone rules, which depend on no other value.
std::string perspective_rule();
std::string tone_rule();

}  // namespace unwarp_calibration

#endif
