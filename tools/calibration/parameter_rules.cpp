// The parameters' rules, checked in the library's order.
#include "parameter_rules.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "library_limits.h"

namespace unwarp_calibration {
namespace {

using unwarp_tools::kMaxPixels;

using Rule = std::pair<bool, std::string>;  // holds, what it says

// The whole list is built before the loop starts, so every condition and message is evaluated even
// when the first rule already fails; each must therefore be computable for any input, negative
// values included. The order of the list decides which message the caller sees, and an empty
// string means that no listed rule is broken.
std::string first_broken(std::initializer_list<Rule> rules) {
    for (const Rule& rule : rules) {
        if (!rule.first) return rule.second;
    }
    return "";
}

// The product is taken in 64 bits, where two 32-bit factors can't overflow. It also runs for zero
// or negative sizes, whose product may pass the limit, so callers list their sign rules ahead of
// this one.
Rule fits_pixel_limit(int32_t w, int32_t h) {
    return {int64_t{w} * h <= kMaxPixels, "W x H must be at most " + std::to_string(kMaxPixels) +
                                              " pixels (" + std::to_string(w) + " x " +
                                              std::to_string(h) + " is " +
                                              std::to_string(int64_t{w} * h) + ")"};
}

}  // namespace

// A function-local static is built on the first call and lives until the program ends, so the
// reference stays valid, also for a Key that points at the list through its choices. A choice is
// stored as an index into the list, so reordering the names changes what an index means.
const std::vector<std::string>& quality_names() {
    static const std::vector<std::string> names = {"nearest", "bilinear", "bicubic"};
    return names;
}

const std::vector<std::string>& filter_names() {
    static const std::vector<std::string> names = {"none", "smooth", "impulse", "mosaic"};
    return names;
}

// The separator goes in front of each name. The test for the first name comes before the test for
// the last, so a list of one gives just that name, and an empty list gives an empty text.
std::string either(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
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

std::string origin_rule(const std::array<int32_t, 2>& o,
                        const std::optional<std::array<int32_t, 4>>& cut_in,
                        const std::string& prefix) {
    // Without a cut-in the zeros are mere placeholders: both frame rules below hold at once when
    // framed is false, so their values don't affect the result.
    const std::array<int32_t, 4> c = cut_in.value_or(std::array<int32_t, 4>{});
    const bool framed = cut_in.has_value();
    const std::string frame = "the window must fit inside the " + prefix + "cut-in frame: ";
    // The sums are widened to 64 bits so that large offsets can't wrap and pass. With a cut-in of
    // 16,12,320,240 and an origin of 288,216, X + W is 304 of 320 and Y + H is 228 of 240, so the
    // window fits.
    return first_broken({{o[0] > 0, "W must be > 0"},
                         {o[1] > 0, "H must be > 0"},
                         {!framed || int64_t{c[0]} + o[0] <= c[2], frame + "X + W <= frame width"},
                         {!framed || int64_t{c[1]} + o[1] <= c[3], frame + "Y + H <= frame height"},
                         fits_pixel_limit(o[0], o[1])});
}

// The grid holds x,y pairs for TL, TR, BL and BR, so indices 2 and 6 are the right corners' x and
// 5 and 7 the lower corners' y. A corner may lie exactly on the far edge, since the comparison
// includes the origin size, and zero passes the sign rule.
std::string grid_rule(const std::array<int32_t, 8>& g, const std::array<int32_t, 2>& o) {
    bool all_positive = true;
    for (int32_t v : g) all_positive = all_positive && v >= 0;
    const std::string width = std::to_string(o[0]), height = std::to_string(o[1]);
    return first_broken({{all_positive, "all values must be >= 0"},
                         {g[2] <= o[0], "TRX must be at most the origin width " + width},
                         {g[6] <= o[0], "BRX must be at most the origin width " + width},
                         {g[5] <= o[1], "BLY must be at most the origin height " + height},
                         {g[7] <= o[1], "BRY must be at most the origin height " + height}});
}

std::string target_rule(const std::array<int32_t, 2>& t) {
    return first_broken(
        {{t[0] > 0, "W must be > 0"}, {t[1] > 0, "H must be > 0"}, fits_pixel_limit(t[0], t[1])});
}

std::string window_rule(const std::array<int32_t, 4>& w, const std::array<int32_t, 2>& t,
                        bool swap_axes, const std::string& prefix) {
    // For a target of 240 x 160 the square's side is 160: with swapped axes X = 10, W = 150 still
    // fits, while X = 11, W = 150 doesn't. Without swapped axes this limit is skipped.
    const int64_t side = std::min(t[0], t[1]);
    return first_broken(
        {{w[0] >= 0, "X must be >= 0"},
         {w[1] >= 0, "Y must be >= 0"},
         {w[2] > 0, "W must be > 0"},
         {w[3] > 0, "H must be > 0"},
         {w[0] < w[2], "X must be smaller than W"},
         {w[1] < w[3], "Y must be smaller than H"},
         {!swap_axes || (int64_t{w[0]} + w[2] <= side && int64_t{w[1]} + w[3] <= side),
          "with " + prefix +
              "swap-axes the window must lie inside the square of the smaller target side (" +
              std::to_string(side) + ")"}});
}

// This and tone_rule look at no value and return a sentence in every case, so a non-empty result
// here doesn't show that a rule was broken.
std::string perspective_rule() { return "any tilt is accepted"; }

std::string tone_rule() { return "the strength must lie in " + unwarp_tools::kToneRange.text(); }

}  // namespace unwarp_calibration
