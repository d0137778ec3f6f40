// Calling the library's setters with the options, and naming the rule a
// refused value breaks.
#include "context_setup.h"

#include "frame_sizes.h"
#include "library_limits.h"
#include "memory_limit.h"
#include "option_table.h"
#include "parameter_rules.h"
#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

using unwarp_calibration::cut_in_rule;
using unwarp_calibration::either;
using unwarp_calibration::grid_rule;
using unwarp_calibration::target_rule;

// `broken_rule` empty: the library refused a value breaking no rule the
// tool can name.
void require_accepted(int32_t status, const CliOptions& options, const std::string& option,
                      const std::string& broken_rule) {
    if (status == UNWARP_OK) return;
    const std::string rule = broken_rule.empty()
                                 ? "the library refused a combination the tool does not know"
                                 : broken_rule;
    throw ToolError(ExitCode::rejected, options.shown(option) + ": rejected by the library, " +
                                            describe_status(status) + "; " + rule);
}

// The rules name other options as the command line does.
std::string origin_rule(const CliOptions& options) {
    return unwarp_calibration::origin_rule(*options.origin, options.cut_in, "--");
}

std::string grid_rule(const CliOptions& options) {
    return grid_rule(*options.grid, *options.origin);
}

std::string window_rule(const CliOptions& options) {
    return unwarp_calibration::window_rule(*options.window, *options.target, options.swap_axes,
                                           "--");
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
                     unwarp_calibration::perspective_rule());
    require_accepted(unwarp_quality(ctx, options.quality), options, "--quality",
                     either(quality_names()));
    require_accepted(unwarp_linear(ctx, options.tone), options, "--tone",
                     unwarp_calibration::tone_rule());

    const bool normalise = !options.dark.empty() || !options.bright.empty();
    require_accepted(unwarp_option(ctx, normalise ? 1 : 0, options.filter, options.invert ? 1 : 0,
                                   options.swap_axes ? 1 : 0, options.mirror_x ? 1 : 0,
                                   options.mirror_y ? 1 : 0),
                     options, "--filter", either(filter_names()));

    const auto& target = *options.target;
    // The target builds the tables: refused first when they can't fit (a
    // size the library refuses is left to its rule).
    const bool taken =
        target[0] > 0 && target[1] > 0 && int64_t{target[0]} * target[1] <= kMaxPixels;
    const uint64_t needed = table_bytes(target[0], target[1]);
    const MemoryLimit limit = taken ? process_memory_limit() : MemoryLimit{};
    if (needed > limit.bytes) {
        throw ToolError(ExitCode::failed,
                        "out of memory building the sampling map for the " +
                            to_string({target[0], target[1]}) + " target: its tables need " +
                            std::to_string(needed) + " bytes, more than the " +
                            std::to_string(limit.bytes) + " bytes this process may have (" +
                            limit.source + ")");
    }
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
