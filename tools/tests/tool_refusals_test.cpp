// The refusals every surface words alike (params/refusals.json, read by the
// Python package's and the page's tests too): the tool names the first
// broken check with the sheet's sentence, and exits with the status of a
// value the library rejected.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "parameter_limits.h"
#include "parameter_sheet.h"
#include "test_images.h"

namespace unwarp_tools::testing {
namespace {

using nlohmann::json;

constexpr int kRejected = 5;

const json& cases() {
    static const json all = [] {
        std::ifstream file(std::string(UNWARP_SOURCE_DIR) + "/params/refusals.json");
        return json::parse(file).at("cases");
    }();
    return all;
}

int64_t limit(const std::string& name) {
    if (name == "TONE_MIN") return unwarp_host::kToneMin;
    if (name == "TONE_MAX") return unwarp_host::kToneMax;
    if (name == "MAX_CELLS") return unwarp_host::kMaxCells;
    throw std::out_of_range("no limit " + name);
}

// A case's value as the command line writes it; a limit may stand for a
// number ("TONE_MAX+1").
std::string option_value(const json& value) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const std::size_t sign = text.find_first_of("+-");
        if (sign == std::string::npos) return text;
        const int64_t offset = std::stoll(text.substr(sign + 1));
        return std::to_string(limit(text.substr(0, sign)) + (text[sign] == '+' ? offset : -offset));
    }
    if (value.is_array()) {
        std::string text;
        for (const json& item : value) text += (text.empty() ? "" : ",") + item.dump();
        return text;
    }
    return value.dump();
}

// The sentence with the limits ("{TONE_MAX}") and the options' names
// ("{@swap_axes}").
std::string sentence(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', at)) {
        const std::size_t close = text.find('}', open);
        out += text.substr(at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        out += name[0] == '@' ? std::string("--") + unwarp_host::parameter(name.substr(1)).key
                              : std::to_string(limit(name));
        at = close + 1;
    }
    return out + text.substr(at);
}

// Options for the values, a flag alone, in the sheet's (the setters') order.
std::vector<std::string> arguments_for(const json& values) {
    std::vector<std::string> arguments;
    for (const unwarp_host::ParameterRow& row : unwarp_host::parameter_sheet()) {
        if (!values.contains(row.name)) continue;
        const json& value = values.at(row.name);
        if (row.kind == unwarp_host::ParameterKind::flag) {
            if (value.get<bool>()) arguments.push_back(std::string("--") + row.key);
            continue;
        }
        arguments.insert(arguments.end(), {std::string("--") + row.key, option_value(value)});
    }
    return arguments;
}

class ToolRefusal : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ToolRefusal, NamesTheFirstBrokenCheck) {
    const json& c = cases().at(GetParam());
    SCOPED_TRACE(c.at("name").get<std::string>());
    json values = c.at("with");
    values[c.at("parameter").get<std::string>()] = c.at("value");
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(8, 6));
    std::vector<std::string> arguments = arguments_for(values);
    arguments.insert(arguments.end(), {scratch.path("in.png"), scratch.path("out.png")});

    const ToolRun run = run_tool(scratch, arguments);
    EXPECT_EQ(run.exit_code, kRejected) << run.err;
    const std::string option =
        std::string("--") + unwarp_host::parameter(c.at("parameter").get<std::string>()).key;
    EXPECT_EQ(run.err.rfind("unwarp: " + option + " ", 0), 0u) << run.err;
    const std::string says = "; " + sentence(c.at("says").get<std::string>()) + "\n";
    ASSERT_GE(run.err.size(), says.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - says.size()), says) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Sheet, ToolRefusal, ::testing::Range<std::size_t>(0, cases().size()));

}  // namespace
}  // namespace unwarp_tools::testing
