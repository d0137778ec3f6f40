// Calling the library's setters with the options, and naming the rule a
// refused value breaks.
#include "context_setup.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "frame_sizes.h"
#include "library_limits.h"
#include "option_table.h"
#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

// The first rule a refused value breaks, checked in the library's order.
using Rule = std::pair<bool, std::string>;  // holds, what it says

// "nearest, bilinear or bicubic".
std::string either(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

std::string first_broken(std::initializer_list<Rule> rules) {
    for (const Rule& rule : rules) {
        if (!rule.first) return rule.second;
    }
    return "the library refused a combination the tool does not know";
}

void require_accepted(int32_t status, const CliOptions& options, const std::string& option,
                      const std::string& broken_rule) {
    if (status == UNWARP_OK) return;
    throw ToolError(ExitCode::rejected, options.shown(option) + ": rejected by the library, " +
                                            describe_status(status) + "; " + broken_rule);
}

Rule fits_pixel_limit(int32_t w, int32_t h) {
    return {int64_t{w} * h <= kMaxPixels, "W x H must be at most " + std::to_string(kMaxPixels) +
                                              " pixels (" + std::to_string(w) + " x " +
                                              std::to_string(h) + " is " +
                                              std::to_string(int64_t{w} * h) + ")"};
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

std::string origin_rule(const CliOptions& options) {
    const auto& o = *options.origin;
    const std::array<int32_t, 4> c = options.cut_in.value_or(std::array<int32_t, 4>{});
    const bool framed = options.cut_in.has_value();
    return first_broken({{o[0] > 0, "W must be > 0"},
                         {o[1] > 0, "H must be > 0"},
                         {!framed || int64_t{c[0]} + o[0] <= c[2],
                          "the window must fit inside the --cut-in frame: X + W <= frame width"},
                         {!framed || int64_t{c[1]} + o[1] <= c[3],
                          "the window must fit inside the --cut-in frame: Y + H <= frame height"},
                         fits_pixel_limit(o[0], o[1])});
}

std::string grid_rule(const CliOptions& options) {
    const auto& g = *options.grid;
    const auto& o = *options.origin;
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

std::string window_rule(const CliOptions& options) {
    const auto& w = *options.window;
    const auto& t = *options.target;
    const int64_t side = std::min(t[0], t[1]);
    return first_broken(
        {{w[0] >= 0, "X must be >= 0"},
         {w[1] >= 0, "Y must be >= 0"},
         {w[2] > 0, "W must be > 0"},
         {w[3] > 0, "H must be > 0"},
         {w[0] < w[2], "X must be smaller than W"},
         {w[1] < w[3], "Y must be smaller than H"},
         {!options.swap_axes || (int64_t{w[0]} + w[2] <= side && int64_t{w[1]} + w[3] <= side),
          "with --swap-axes the window must lie inside the square of the smaller target side (" +
              std::to_string(side) + ")"}});
}

}  // namespace

Context::Context() {
    const int32_t status = unwarp_init(&handle_);
    if (status != UNWARP_OK) {
        throw ToolError(ExitCode::failed, "cannot create a context: " + describe_status(status));
    }
}

Context::~Context() { unwarp_free(handle_); }

void configure(const Context& context, const CliOptions& options, const FramePool& pool) {
    void* ctx = context.handle();
    if (options.cut_in) {
        const auto& c = *options.cut_in;
        require_accepted(unwarp_cut_in(ctx, c[0], c[1], c[2], c[3]), options, "--cut-in",
                         cut_in_rule(c));
    }
    const auto& origin = *options.origin;
    require_accepted(unwarp_size_origin(ctx, origin[0], origin[1]), options, "--origin",
                     origin_rule(options));

    const auto& g = *options.grid;
    require_accepted(unwarp_grid(ctx, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]), options,
                     "--grid", grid_rule(options));

    const auto& p = options.perspective;
    require_accepted(unwarp_perspective(ctx, p[0], p[1], p[2], p[3]), options, "--perspective",
                     "any tilt is accepted");
    require_accepted(unwarp_quality(ctx, options.quality), options, "--quality",
                     either(quality_names()));
    require_accepted(unwarp_linear(ctx, options.tone), options, "--tone",
                     "the strength must lie in " + kToneRange.text());

    const bool normalise = !options.dark.empty() || !options.bright.empty();
    require_accepted(unwarp_option(ctx, normalise ? 1 : 0, options.filter, options.invert ? 1 : 0,
                                   options.swap_axes ? 1 : 0, options.mirror_x ? 1 : 0,
                                   options.mirror_y ? 1 : 0),
                     options, "--filter", either(filter_names()));

    const auto& target = *options.target;
    require_accepted(unwarp_size_target(ctx, target[0], target[1]), options, "--target",
                     target_rule(target));
    if (options.window) {
        const auto& w = *options.window;
        require_accepted(unwarp_cut_out(ctx, w[0], w[1], w[2], w[3]), options, "--window",
                         window_rule(options));
        // The frame functions refuse a window outside the output frame;
        // catching it here spares allocating an output for it.
        const Size frame = output_frame_size(options);
        if (int64_t{w[0]} + w[2] > frame.width || int64_t{w[1]} + w[3] > frame.height) {
            throw ToolError(ExitCode::rejected,
                            options.shown("--window") + ": lies outside the " + to_string(frame) +
                                " output frame, which the library refuses when rectifying");
        }
    }

    // The setters ignore the outcome of the rebuilds they trigger; one more
    // tells whether the tables could be allocated.
    const int32_t status = pool.update(ctx);
    if (status == UNWARP_E_NOMEM) {
        throw ToolError(ExitCode::failed, "out of memory building the sampling map for the " +
                                              to_string({target[0], target[1]}) +
                                              " target: " + describe_status(status));
    }
    if (status != UNWARP_OK) {
        throw ToolError(ExitCode::failed,
                        "the library could not build the sampling map: " + describe_status(status));
    }
}

}  // namespace unwarp_tools
