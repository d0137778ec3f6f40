#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <variant>
#include <vector>

#include "calibration_reader.h"
#include "parameter_rules.h"
#include "unwarp.h"

namespace unwarp_gst {
namespace {

template <typename T>
void take(std::optional<T>& mine, const std::optional<T>& theirs) {
    if (!mine) mine = theirs;
}

template <std::size_t N>
std::optional<Refusal> refused(int32_t status, const char* property,
                               const std::array<int32_t, N>& values, const std::string& rule) {
    if (status == UNWARP_OK) return std::nullopt;
    return Refusal{property, format_integers(values) + ": " +
                                 (rule.empty() ? "refused by the library" : rule)};
}

// The rules name other values by their property names.
std::string origin_rule(const Resolved& r) {
    return unwarp_calibration::origin_rule(r.origin, r.cut_in, "");
}

std::string window_rule(const Resolved& r) {
    return unwarp_calibration::window_rule(*r.window, r.target, r.swap_axes, "");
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

// The field of a Settings layer that a calibration key sets; its type says
// the value's kind and length.
using FileField = std::variant<std::optional<bool> Settings::*, std::optional<int32_t> Settings::*,
                               std::optional<std::array<int32_t, 2>> Settings::*,
                               std::optional<std::array<int32_t, 4>> Settings::*,
                               std::optional<std::array<int32_t, 8>> Settings::*>;

template <typename T>
struct ListLength : std::integral_constant<std::size_t, 0> {};
template <std::size_t N>
struct ListLength<std::optional<std::array<int32_t, N>>> : std::integral_constant<std::size_t, N> {
};

struct FileKey {
    unwarp_calibration::Key key;
    FileField field;
};

FileKey file_key(const char* name, FileField field, const char* value_name = "",
                 const std::vector<std::string>* choices = nullptr) {
    using unwarp_calibration::ValueKind;
    unwarp_calibration::Key key{name, ValueKind::integers, 1, value_name, choices};
    std::visit(
        [&key](auto member) {
            using Member = std::remove_reference_t<decltype(Settings().*member)>;
            if constexpr (std::is_same_v<Member, std::optional<bool>>) key.kind = ValueKind::none;
            if constexpr (ListLength<Member>::value != 0) key.count = ListLength<Member>::value;
        },
        field);
    if (choices != nullptr) key.kind = ValueKind::choice;
    return {key, field};
}

// The tool's calibration keys, in the order its option table lists them.
const std::vector<FileKey>& file_keys() {
    using S = Settings;
    static const std::vector<FileKey> keys = {
        file_key("cut-in", &S::cut_in, "X,Y,W,H"),
        file_key("origin", &S::origin, "W,H"),
        file_key("grid", &S::grid, "TLX,TLY,TRX,TRY,BLX,BLY,BRX,BRY"),
        file_key("target", &S::target, "W,H"),
        file_key("perspective", &S::perspective, "L,T,R,B"),
        file_key("window", &S::window, "X,Y,W,H"),
        file_key("quality", &S::quality, "", &unwarp_calibration::quality_names()),
        file_key("tone", &S::tone, "N"),
        file_key("filter", &S::filter, "", &unwarp_calibration::filter_names()),
        file_key("invert", &S::invert),
        file_key("swap-axes", &S::swap_axes),
        file_key("mirror-x", &S::mirror_x),
        file_key("mirror-y", &S::mirror_y),
        file_key("rgb", &S::rgb),
    };
    return keys;
}

void store(const FileField& field, const unwarp_calibration::Value& value, Settings* s) {
    std::visit(
        [&](auto member) {
            auto& target = s->*member;
            using Member = std::remove_reference_t<decltype(target)>;
            if constexpr (std::is_same_v<Member, std::optional<bool>>) {
                target = value.on;
            } else if constexpr (std::is_same_v<Member, std::optional<int32_t>>) {
                target = value.integers.at(0);
            } else {
                std::array<int32_t, ListLength<Member>::value> values{};
                for (std::size_t i = 0; i < values.size(); ++i) values[i] = value.integers.at(i);
                target = values;
            }
        },
        field);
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
        if (auto e = refused(unwarp_cut_in(ctx, c[0], c[1], c[2], c[3]), "cut-in", c,
                             unwarp_calibration::cut_in_rule(c))) {
            return e;
        }
    }
    if (auto e = refused(unwarp_size_origin(ctx, r.origin[0], r.origin[1]), "origin", r.origin,
                         origin_rule(r))) {
        return e;
    }
    const auto& g = r.grid;
    if (auto e = refused(unwarp_grid(ctx, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]), "grid",
                         g, unwarp_calibration::grid_rule(g, r.origin))) {
        return e;
    }
    const auto& p = r.perspective;
    if (auto e = refused(unwarp_perspective(ctx, p[0], p[1], p[2], p[3]), "perspective", p,
                         unwarp_calibration::perspective_rule())) {
        return e;
    }
    if (unwarp_quality(ctx, r.quality) != UNWARP_OK) {
        return Refusal{"quality", "must be " + unwarp_calibration::either(
                                                   unwarp_calibration::quality_names())};
    }
    if (unwarp_linear(ctx, r.tone) != UNWARP_OK) {
        return Refusal{"tone", std::to_string(r.tone) + ": " + unwarp_calibration::tone_rule()};
    }
    if (unwarp_option(ctx, r.normalise ? 1 : 0, r.filter, r.invert ? 1 : 0, r.swap_axes ? 1 : 0,
                      r.mirror_x ? 1 : 0, r.mirror_y ? 1 : 0) != UNWARP_OK) {
        return Refusal{"filter",
                       "must be " + unwarp_calibration::either(unwarp_calibration::filter_names())};
    }
    if (auto e = refused(unwarp_size_target(ctx, r.target[0], r.target[1]), "target", r.target,
                         unwarp_calibration::target_rule(r.target))) {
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
    std::vector<unwarp_calibration::Key> keys;
    for (const FileKey& k : file_keys()) keys.push_back(k.key);
    Settings settings;
    try {
        for (const auto& entry : unwarp_calibration::read_calibration_file(
                 path, keys, unwarp_calibration::FileKinds::regular_only)) {
            store(file_keys()[entry.key].field, entry.value, &settings);
        }
    } catch (const unwarp_calibration::FileError& error) {
        return Refusal{"calibration", error.what()};
    } catch (const std::bad_alloc&) {
        return Refusal{"calibration", path + ": out of memory reading the file"};
    }
    *out = settings;
    return std::nullopt;
}

}  // namespace unwarp_gst
