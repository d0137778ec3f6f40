// The element's values in two layers, resolved for an input size and
// handed to the library; the calibration file read into a layer.
#include "settings.h"

#include <new>
#include <type_traits>
#include <variant>
#include <vector>

#include "calibration_reader.h"
#include "parameter_fields.h"
#include "parameter_sheet.h"
#include "unwarp.h"

namespace unwarp_gst {
namespace {

// Merges layers of optional values, fills the gaps from the input size, applies the result to a
// library context, and fills a layer from a calibration file. The steps build on each other:
// Settings::over joins two layers, resolve turns the joined layer into a complete Resolved, and
// configure_context hands that to the library. Refusals come back as values, and an empty optional
// means success. resolve and read_calibration write their out parameter only on success, so a
// caller's earlier values survive a refusal.
template <typename T>
void take(std::optional<T>& mine, const std::optional<T>& theirs) {
    if (!mine) mine = theirs;
}

// ---- Calibration file ------------------------------------------------------

// The field of a Settings layer that a calibration key sets; its type says
// the value's kind and length.
using FileField = std::variant<std::optional<bool> Settings::*, std::optional<int32_t> Settings::*,
                               std::optional<std::array<int32_t, 2>> Settings::*,
                               std::optional<std::array<int32_t, 4>> Settings::*,
                               std::optional<std::array<int32_t, 8>> Settings::*>;

// Zero for types that are not an optional array; store asks for a length only where the
// specialisation below applies.
template <typename T>
struct ListLength : std::integral_constant<std::size_t, 0> {};
// Takes N from the member's own type: an optional of eight integers gives 8, so no separate length
// has to be kept in step.
template <std::size_t N>
struct ListLength<std::optional<std::array<int32_t, N>>> : std::integral_constant<std::size_t, N> {
};

// The key half goes to the reader and the field half to store; both are found by the same index.
struct FileKey {
    unwarp_calibration::Key key;
    FileField field;
};

// The calibration keys, in the sheet's order.
const std::vector<FileKey>& file_keys() {
    // Built on the first call and then only read. The order must stay fixed, because
    // read_calibration uses the reader's key index as an index into this list.
    static const std::vector<FileKey> keys = [] {
        using unwarp_calibration::ValueKind;
        using unwarp_host::ParameterKind;
        std::vector<FileKey> list;
        for (const unwarp_host::ParameterRow& row : unwarp_host::parameter_sheet()) {
            if (*row.key == '\0') continue;
            // Starts as an integer list with one integer per label; flags and choices change the
            // kind below.
            unwarp_calibration::Key key{row.key, ValueKind::integers, row.labels.size(),
                                        unwarp_host::value_name(row), nullptr};
            if (row.kind == ParameterKind::flag) key.kind = ValueKind::none;
            if (row.kind == ParameterKind::choice) {
                key.kind = ValueKind::choice;
                // Keeps an address instead of a copy, so the sheet's row has to outlive this
                // static list.
                key.choices = &row.choices;
            }
            list.push_back({key, unwarp_host::parameter_fields<FileField, Settings>().at(row.key)});
        }
        return list;
    }();
    return keys;
}

// The member's type picks what is read from the value: the switch, the first integer, or as many
// integers as the array holds.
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

// Precedence is settled value by value: tone 5 here over tone 9 and filter 1 there gives tone 5
// and filter 1. A new Settings member needs its own line here, or the lower layer's value is lost.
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

std::optional<Refusal> resolve(const Settings& s, Size input, bool mosaic_input, bool normalise,
                               Resolved* out) {
    Resolved r;
    // Has to look at the layer itself: once the defaults are in, a missing origin can't be told
    // from a given one.
    if (s.cut_in && !s.origin) {
        return Refusal{"cut-in", "needs origin, the size of the window inside the full frame"};
    }
    r.cut_in = s.cut_in;
    // Origin comes first because grid and target fall back to it. A 64x48 input with nothing set
    // gives origin 64,48 and target 64,48.
    r.origin = s.origin.value_or(std::array<int32_t, 2>{input.width, input.height});
    r.grid = s.grid.value_or(unwarp_host::origin_corners(r.origin));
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
    // Tests the resolved quality, so a mosaic with no quality set passes as 0.
    if (r.mosaic && r.quality != 0) {
        return Refusal{"quality",
                       "colour output (a GRBG mosaic input) exists for nearest "
                       "sampling only"};
    }
    *out = r;
    return std::nullopt;
}

std::optional<Refusal> configure_context(void* ctx, const Resolved& r) {
    // The rules name other values by their property names.
    if (const auto refused = unwarp_host::set_up(ctx, r, "")) {
        const std::string rule = refused->rule.empty() ? "refused by the library" : refused->rule;
        return Refusal{refused->key, refused->value + ": " + rule};
    }
    // The setters ignore the rebuilds they trigger; the query tells whether
    // usable tables exist.
    int32_t x = 0, y = 0;
    if (unwarp_get_ori_offset(ctx, 0, 0, &x, &y) != UNWARP_OK) {
        // Nearest sampling has no minimum row count in the message below, so the target is named;
        // otherwise the sampler is.
        const char* property = r.quality == 0 ? "target" : "quality";
        return Refusal{property, "no usable sampling map for a " + to_string(r.source_frame()) +
                                     " source frame and a " + to_string(r.output_frame()) +
                                     " target (out of memory, or too few rows for the "
                                     "sampler: bilinear needs 2, bicubic 4)"};
    }
    return std::nullopt;
}

std::optional<Refusal> read_calibration(const std::string& path, Settings* out) {
    std::vector<unwarp_calibration::Key> keys;
    for (const FileKey& k : file_keys()) keys.push_back(k.key);
    // Filled aside, so a file refused halfway leaves *out as it was.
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
