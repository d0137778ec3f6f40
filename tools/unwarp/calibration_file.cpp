#include "calibration_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "tool_error.h"

namespace unwarp_tools {
namespace {

using nlohmann::json;

struct Source {
    const std::string& file;
    [[noreturn]] void fail(const std::string& message) const {
        throw ToolError(ExitCode::usage, file + ": " + message);
    }
    [[noreturn]] void fail(const std::string& key, const std::string& rule,
                           const json& value) const {
        std::string shown = value.dump();
        if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
        fail("\"" + key + "\" must be " + rule + ", got " + shown);
    }
};

bool to_int32(const json& value, int32_t* out) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        *out = static_cast<int32_t>(v);
        return true;
    }
    if (!value.is_number_integer()) return false;
    const auto v = value.get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

template <std::size_t N>
std::array<int32_t, N> integers(const Source& source, const std::string& key, const json& value,
                                const char* shape) {
    const std::string rule = N == 1
                                 ? std::string("an integer")
                                 : "an array of " + std::to_string(N) + " integers (" + shape + ")";
    std::array<int32_t, N> result{};
    if (N == 1) {
        if (!to_int32(value, &result[0])) source.fail(key, rule, value);
        return result;
    }
    if (!value.is_array() || value.size() != N) source.fail(key, rule, value);
    for (std::size_t i = 0; i < N; ++i) {
        if (!to_int32(value[i], &result[i])) source.fail(key, rule, value);
    }
    return result;
}

template <std::size_t N>
std::string as_option_text(const std::array<int32_t, N>& values) {
    std::string text;
    for (int32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// Stores one key's value; returns the option text for messages.
using Apply = std::function<std::string(CliOptions&, const Source&, const std::string& key,
                                        const json& value)>;

template <std::size_t N, typename Field>
Apply list(Field CliOptions::*field, const char* shape) {
    return [field, shape](CliOptions& o, const Source& s, const std::string& key, const json& v) {
        const auto values = integers<N>(s, key, v, shape);
        o.*field = values;
        return as_option_text(values);
    };
}

Apply integer(int32_t CliOptions::*field) {
    return [field](CliOptions& o, const Source& s, const std::string& key, const json& v) {
        o.*field = integers<1>(s, key, v, "")[0];
        return std::to_string(o.*field);
    };
}

Apply choice(int32_t CliOptions::*field, const std::vector<std::string>& names) {
    return [field, &names](CliOptions& o, const Source& s, const std::string& key, const json& v) {
        std::string rule;
        for (const std::string& name : names)
            rule += (rule.empty() ? "" : ", ") + ('"' + name + '"');
        if (v.is_string()) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] == v.get<std::string>()) {
                    o.*field = static_cast<int32_t>(i);
                    return names[i];
                }
            }
        }
        s.fail(key, "one of " + rule, v);
    };
}

Apply flag(bool CliOptions::*field) {
    return [field](CliOptions& o, const Source& s, const std::string& key, const json& v) {
        if (!v.is_boolean()) s.fail(key, "true or false", v);
        o.*field = o.*field || v.get<bool>();
        return std::string();
    };
}

struct Key {
    const char* name;
    Apply apply;
    bool is_flag;
};

const std::vector<Key>& keys() {
    using O = CliOptions;
    static const std::vector<Key> table = {
        {"cut-in", list<4>(&O::cut_in, "X,Y,W,H"), false},
        {"origin", list<2>(&O::origin, "W,H"), false},
        {"grid", list<8>(&O::grid, "TLX,TLY,TRX,TRY,BLX,BLY,BRX,BRY"), false},
        {"target", list<2>(&O::target, "W,H"), false},
        {"perspective", list<4>(&O::perspective, "L,T,R,B"), false},
        {"window", list<4>(&O::window, "X,Y,W,H"), false},
        {"tone", integer(&O::tone), false},
        {"quality", choice(&O::quality, quality_names()), false},
        {"filter", choice(&O::filter, filter_names()), false},
        {"invert", flag(&O::invert), true},
        {"swap-axes", flag(&O::swap_axes), true},
        {"mirror-x", flag(&O::mirror_x), true},
        {"mirror-y", flag(&O::mirror_y), true},
        {"rgb", flag(&O::rgb), true},
    };
    return table;
}

json read_json(const Source& source) {
    std::ifstream stream(source.file, std::ios::binary);
    if (!stream) source.fail(std::string("cannot open (") + std::strerror(errno) + ")");
    std::stringstream text;
    text << stream.rdbuf();
    try {
        return json::parse(text.str());
    } catch (const json::parse_error& error) {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        std::string reason = error.what();
        const std::size_t tag_end = reason.find("] ");
        if (tag_end != std::string::npos) reason = reason.substr(tag_end + 2);
        source.fail("not valid JSON (" + reason + ")");
    }
}

}  // namespace

void apply_calibration_file(CliOptions& options) {
    const Source source{options.calibration};
    const json document = read_json(source);
    if (!document.is_object()) {
        source.fail(std::string("must hold one JSON object, got ") + document.type_name());
    }
    for (const auto& [name, value] : document.items()) {
        const Key* key = nullptr;
        for (const Key& candidate : keys()) {
            if (name == candidate.name) key = &candidate;
        }
        if (key == nullptr) {
            std::string known;
            for (const Key& k : keys()) known += (known.empty() ? "" : ", ") + std::string(k.name);
            source.fail("unknown key \"" + name + "\" (known keys: " + known + ")");
        }
        const std::string option = "--" + name;
        // A value the command line gives wins, but the file's is checked too.
        if (!key->is_flag && options.given.count(option) != 0) {
            CliOptions overridden;
            key->apply(overridden, source, name, value);
            continue;
        }
        const std::string text = key->apply(options, source, name, value);
        if (!key->is_flag) options.given[option] = text + " (from " + options.calibration + ")";
    }
}

}  // namespace unwarp_tools
