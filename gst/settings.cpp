#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "unwarp.h"

namespace unwarp_gst {
namespace {

constexpr int64_t kMaxPixels = 2147483647;

template <typename T>
void take(std::optional<T>& mine, const std::optional<T>& theirs) {
    if (!mine) mine = theirs;
}

using Rule = std::pair<bool, std::string>;  // holds, what it says

std::string first_broken(std::initializer_list<Rule> rules) {
    for (const Rule& rule : rules) {
        if (!rule.first) return rule.second;
    }
    return "refused by the library";
}

Rule fits_pixel_limit(int32_t w, int32_t h) {
    return {int64_t{w} * h <= kMaxPixels, "W x H must be at most 2147483647 pixels (" +
                                              std::to_string(w) + " x " + std::to_string(h) +
                                              " is " + std::to_string(int64_t{w} * h) + ")"};
}

template <std::size_t N>
std::optional<Refusal> refused(int32_t status, const char* property,
                               const std::array<int32_t, N>& values, const std::string& rule) {
    if (status == UNWARP_OK) return std::nullopt;
    return Refusal{property, format_integers(values) + ": " + rule};
}

std::string cut_in_rule(const std::array<int32_t, 4>& c) {
    return first_broken({{c[0] >= 0, "X must be >= 0"},
                         {c[1] >= 0, "Y must be >= 0"},
                         {c[2] > 0, "W must be > 0"},
                         {c[3] > 0, "H must be > 0"},
                         {c[0] < c[2], "X must be smaller than W"},
                         {c[1] < c[3], "Y must be smaller than H"},
                         fits_pixel_limit(c[2], c[3])});
}

std::string origin_rule(const Resolved& r) {
    const auto& o = r.origin;
    const std::array<int32_t, 4> c = r.cut_in.value_or(std::array<int32_t, 4>{});
    const bool framed = r.cut_in.has_value();
    return first_broken({{o[0] > 0, "W must be > 0"},
                         {o[1] > 0, "H must be > 0"},
                         {!framed || int64_t{c[0]} + o[0] <= c[2],
                          "the window must fit inside the cut-in frame: X + W <= frame width"},
                         {!framed || int64_t{c[1]} + o[1] <= c[3],
                          "the window must fit inside the cut-in frame: Y + H <= frame height"},
                         fits_pixel_limit(o[0], o[1])});
}

std::string grid_rule(const Resolved& r) {
    const auto& g = r.grid;
    bool all_positive = true;
    for (int32_t v : g) all_positive = all_positive && v >= 0;
    const std::string width = std::to_string(r.origin[0]), height = std::to_string(r.origin[1]);
    return first_broken({{all_positive, "all values must be >= 0"},
                         {g[2] <= r.origin[0], "TRX must be at most the origin width " + width},
                         {g[6] <= r.origin[0], "BRX must be at most the origin width " + width},
                         {g[5] <= r.origin[1], "BLY must be at most the origin height " + height},
                         {g[7] <= r.origin[1], "BRY must be at most the origin height " + height}});
}

std::string target_rule(const std::array<int32_t, 2>& t) {
    return first_broken(
        {{t[0] > 0, "W must be > 0"}, {t[1] > 0, "H must be > 0"}, fits_pixel_limit(t[0], t[1])});
}

std::string window_rule(const Resolved& r) {
    const auto& w = *r.window;
    const int64_t side = std::min(r.target[0], r.target[1]);
    return first_broken(
        {{w[0] >= 0, "X must be >= 0"},
         {w[1] >= 0, "Y must be >= 0"},
         {w[2] > 0, "W must be > 0"},
         {w[3] > 0, "H must be > 0"},
         {w[0] < w[2], "X must be smaller than W"},
         {w[1] < w[3], "Y must be smaller than H"},
         {!r.swap_axes || (int64_t{w[0]} + w[2] <= side && int64_t{w[1]} + w[3] <= side),
          "with swap-axes the window must lie inside the square of the smaller target side (" +
              std::to_string(side) + ")"}});
}

bool parse_int32(const std::string& text, int32_t* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == text.c_str()) return false;
    if (parsed < std::numeric_limits<int32_t>::min() ||
        parsed > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

// ---- Calibration file ------------------------------------------------------

using nlohmann::json;

struct FileError {
    std::string key;  // empty: the file as a whole
    std::string what;
};

std::string shown(const json& value) {
    std::string text = value.dump();
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

bool json_int32(const json& value, int32_t* out) {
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
std::optional<FileError> json_list(const std::string& key, const json& value, const char* shape,
                                   std::optional<std::array<int32_t, N>>* out) {
    std::array<int32_t, N> values{};
    bool ok = value.is_array() && value.size() == N;
    for (std::size_t i = 0; ok && i < N; ++i) ok = json_int32(value[i], &values[i]);
    if (!ok) {
        return FileError{key, "must be an array of " + std::to_string(N) + " integers (" + shape +
                                  "), got " + shown(value)};
    }
    *out = values;
    return std::nullopt;
}

std::optional<FileError> json_choice(const std::string& key, const json& value,
                                     const std::vector<std::string>& names,
                                     std::optional<int32_t>* out) {
    if (value.is_string()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == value.get<std::string>()) {
                *out = static_cast<int32_t>(i);
                return std::nullopt;
            }
        }
    }
    std::string rule;
    for (const std::string& name : names) rule += (rule.empty() ? "" : ", ") + ('"' + name + '"');
    return FileError{key, "must be one of " + rule + ", got " + shown(value)};
}

std::optional<FileError> json_flag(const std::string& key, const json& value,
                                   std::optional<bool>* out) {
    if (!value.is_boolean()) return FileError{key, "must be true or false, got " + shown(value)};
    *out = value.get<bool>();
    return std::nullopt;
}

const char* const kFileKeys =
    "cut-in, origin, grid, target, perspective, window, tone, quality, filter, invert, "
    "swap-axes, mirror-x, mirror-y, rgb";

std::optional<FileError> apply_key(const std::string& key, const json& v, Settings* s) {
    if (key == "cut-in") return json_list<4>(key, v, "X,Y,W,H", &s->cut_in);
    if (key == "origin") return json_list<2>(key, v, "W,H", &s->origin);
    if (key == "grid") return json_list<8>(key, v, "TLX,TLY,TRX,TRY,BLX,BLY,BRX,BRY", &s->grid);
    if (key == "target") return json_list<2>(key, v, "W,H", &s->target);
    if (key == "perspective") return json_list<4>(key, v, "L,T,R,B", &s->perspective);
    if (key == "window") return json_list<4>(key, v, "X,Y,W,H", &s->window);
    if (key == "tone") {
        int32_t tone = 0;
        if (!json_int32(v, &tone)) return FileError{key, "must be an integer, got " + shown(v)};
        s->tone = tone;
        return std::nullopt;
    }
    if (key == "quality")
        return json_choice(key, v, {"nearest", "bilinear", "bicubic"}, &s->quality);
    if (key == "filter") {
        return json_choice(key, v, {"none", "smooth", "impulse", "mosaic"}, &s->filter);
    }
    if (key == "invert") return json_flag(key, v, &s->invert);
    if (key == "swap-axes") return json_flag(key, v, &s->swap_axes);
    if (key == "mirror-x") return json_flag(key, v, &s->mirror_x);
    if (key == "mirror-y") return json_flag(key, v, &s->mirror_y);
    if (key == "rgb") return json_flag(key, v, &s->rgb);
    return FileError{"", "unknown key \"" + key + "\" (known keys: " + kFileKeys + ")"};
}

}  // namespace

std::string to_string(Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

Settings Settings::over(const Settings& other) const {
    Settings s = *this;
    take(s.cut_in, other.cut_in);
    take(s.origin, other.origin);
    take(s.grid, other.grid);
    take(s.target, other.target);
    take(s.perspective, other.perspective);
    take(s.window, other.window);
    take(s.quality, other.quality);
    take(s.tone, other.tone);
    take(s.filter, other.filter);
    take(s.invert, other.invert);
    take(s.swap_axes, other.swap_axes);
    take(s.mirror_x, other.mirror_x);
    take(s.mirror_y, other.mirror_y);
    take(s.rgb, other.rgb);
    return s;
}

bool Resolved::source_is_cut_in_frame() const {
    return cut_in && (*cut_in)[2] > origin[0] && (*cut_in)[3] > origin[1];
}

Size Resolved::source_frame() const {
    if (source_is_cut_in_frame()) return {(*cut_in)[2], (*cut_in)[3]};
    return {origin[0], origin[1]};
}

Size Resolved::output_frame() const {
    return swap_axes ? Size{target[1], target[0]} : Size{target[0], target[1]};
}

Size Resolved::output_window() const {
    if (window) return {(*window)[2], (*window)[3]};
    return output_frame();
}

std::optional<Refusal> resolve(const Settings& s, Size input, bool mosaic_input, bool normalise,
                               Resolved* out) {
    Resolved r;
    if (s.cut_in && !s.origin) {
        return Refusal{"cut-in", "needs origin, the size of the window inside the full frame"};
    }
    r.cut_in = s.cut_in;
    r.origin = s.origin.value_or(std::array<int32_t, 2>{input.width, input.height});
    const int32_t w = r.origin[0], h = r.origin[1];
    r.grid = s.grid.value_or(std::array<int32_t, 8>{0, 0, w - 1, 0, 0, h - 1, w - 1, h - 1});
    r.target = s.target.value_or(r.origin);
    r.perspective = s.perspective.value_or(std::array<int32_t, 4>{});
    r.window = s.window;
    r.quality = s.quality.value_or(0);
    r.tone = s.tone.value_or(0);
    r.filter = s.filter.value_or(0);
    r.invert = s.invert.value_or(false);
    r.swap_axes = s.swap_axes.value_or(false);
    r.mirror_x = s.mirror_x.value_or(false);
    r.mirror_y = s.mirror_y.value_or(false);
    r.mosaic = mosaic_input || s.rgb.value_or(false);
    r.normalise = normalise;
    if (r.mosaic && r.quality != 0) {
        return Refusal{"quality",
                       "colour output (a GRBG mosaic input) exists for nearest "
                       "sampling only"};
    }
    *out = r;
    return std::nullopt;
}

std::optional<Refusal> configure_context(void* ctx, const Resolved& r) {
    if (r.cut_in) {
        const auto& c = *r.cut_in;
        if (auto e =
                refused(unwarp_cut_in(ctx, c[0], c[1], c[2], c[3]), "cut-in", c, cut_in_rule(c))) {
            return e;
        }
    }
    if (auto e = refused(unwarp_size_origin(ctx, r.origin[0], r.origin[1]), "origin", r.origin,
                         origin_rule(r))) {
        return e;
    }
    const auto& g = r.grid;
    if (auto e = refused(unwarp_grid(ctx, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]), "grid",
                         g, grid_rule(r))) {
        return e;
    }
    const auto& p = r.perspective;
    if (auto e = refused(unwarp_perspective(ctx, p[0], p[1], p[2], p[3]), "perspective", p,
                         "any tilt is accepted")) {
        return e;
    }
    if (unwarp_quality(ctx, r.quality) != UNWARP_OK) {
        return Refusal{"quality", "must be nearest, bilinear or bicubic"};
    }
    if (unwarp_linear(ctx, r.tone) != UNWARP_OK) {
        return Refusal{"tone", std::to_string(r.tone) + ": the strength must lie in -64..63"};
    }
    if (unwarp_option(ctx, r.normalise ? 1 : 0, r.filter, r.invert ? 1 : 0, r.swap_axes ? 1 : 0,
                      r.mirror_x ? 1 : 0, r.mirror_y ? 1 : 0) != UNWARP_OK) {
        return Refusal{"filter", "must be none, smooth, impulse or mosaic"};
    }
    if (auto e = refused(unwarp_size_target(ctx, r.target[0], r.target[1]), "target", r.target,
                         target_rule(r.target))) {
        return e;
    }
    if (r.window) {
        const auto& w = *r.window;
        if (auto e =
                refused(unwarp_cut_out(ctx, w[0], w[1], w[2], w[3]), "window", w, window_rule(r))) {
            return e;
        }
        const Size frame = r.output_frame();
        if (int64_t{w[0]} + w[2] > frame.width || int64_t{w[1]} + w[3] > frame.height) {
            return Refusal{"window", format_integers(w) + ": must lie inside the " +
                                         to_string(frame) + " output frame"};
        }
    }
    // The setters ignore the rebuilds they trigger; the query tells whether
    // usable tables exist.
    int32_t x = 0, y = 0;
    if (unwarp_get_ori_offset(ctx, 0, 0, &x, &y) != UNWARP_OK) {
        const char* property = r.quality == 0 ? "target" : "quality";
        return Refusal{property, "no usable sampling map for a " + to_string(r.source_frame()) +
                                     " source frame and a " + to_string(r.output_frame()) +
                                     " target (out of memory, or too few rows for the "
                                     "sampler: bilinear needs 2, bicubic 4)"};
    }
    return std::nullopt;
}

template <std::size_t N>
bool parse_integers(const std::string& text, std::array<int32_t, N>* out) {
    std::array<int32_t, N> values{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i + 1 == N;
        if (last != (comma == std::string::npos)) return false;
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parse_int32(part, &values[i])) return false;
        start = comma + 1;
    }
    *out = values;
    return true;
}

template <std::size_t N>
std::string format_integers(const std::array<int32_t, N>& values) {
    std::string text;
    for (int32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

template bool parse_integers<2>(const std::string&, std::array<int32_t, 2>*);
template bool parse_integers<4>(const std::string&, std::array<int32_t, 4>*);
template bool parse_integers<8>(const std::string&, std::array<int32_t, 8>*);
template std::string format_integers<2>(const std::array<int32_t, 2>&);
template std::string format_integers<4>(const std::array<int32_t, 4>&);
template std::string format_integers<8>(const std::array<int32_t, 8>&);

std::optional<Refusal> read_calibration(const std::string& path, Settings* out) {
    auto fail = [&path](const std::string& what) {
        return Refusal{"calibration", path + ": " + what};
    };
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return fail(std::string("cannot open (") + std::strerror(errno) + ")");
    std::stringstream text;
    text << stream.rdbuf();
    const json document = json::parse(text.str(), nullptr, false);
    if (document.is_discarded()) return fail("not valid JSON");
    if (!document.is_object()) {
        return fail(std::string("must hold one JSON object, got ") + document.type_name());
    }
    Settings settings;
    for (const auto& [key, value] : document.items()) {
        if (auto e = apply_key(key, value, &settings)) {
            return fail(e->key.empty() ? e->what : "\"" + e->key + "\" " + e->what);
        }
    }
    *out = settings;
    return std::nullopt;
}

}  // namespace unwarp_gst
