#include "context_setup.h"

#include "frame_sizes.h"
#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

void require_accepted(int32_t status, const CliOptions& options, const std::string& option,
                      const std::string& requirement) {
    if (status == UNWARP_OK) return;
    throw ToolError(ExitCode::rejected, options.shown(option) + ": rejected by the library, " +
                                            describe_status(status) + "; " + requirement);
}

}  // namespace

Context::Context() {
    const int32_t status = unwarp_init(&handle_);
    if (status != UNWARP_OK) {
        throw ToolError(ExitCode::failed, "cannot create a context: " + describe_status(status));
    }
}

Context::~Context() {
    unwarp_free(handle_);
}

void configure(const Context& context, const CliOptions& options) {
    void* ctx = context.handle();
    if (options.cut_in) {
        const auto& c = *options.cut_in;
        require_accepted(unwarp_cut_in(ctx, c[0], c[1], c[2], c[3]), options, "--cut-in",
                         "X and Y must be >= 0 and smaller than W and H, W and H > 0");
    }
    const auto& origin = *options.origin;
    require_accepted(unwarp_size_origin(ctx, origin[0], origin[1]), options, "--origin",
                     "W and H must be > 0 and the window must fit inside the --cut-in frame");

    const auto& g = *options.grid;
    require_accepted(unwarp_grid(ctx, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]), options,
                     "--grid",
                     "all values must be >= 0, TRX and BRX at most the origin width " +
                         std::to_string(origin[0]) + ", BLY and BRY at most the origin height " +
                         std::to_string(origin[1]));

    const auto& p = options.perspective;
    require_accepted(unwarp_perspective(ctx, p[0], p[1], p[2], p[3]), options, "--perspective",
                     "any tilt is accepted");
    require_accepted(unwarp_quality(ctx, options.quality), options, "--quality",
                     "nearest, bilinear or bicubic");
    require_accepted(unwarp_linear(ctx, options.tone), options, "--tone",
                     "the strength must lie in -64..63");

    const bool normalise = !options.dark.empty() || !options.bright.empty();
    require_accepted(unwarp_option(ctx, normalise ? 1 : 0, options.filter, options.invert ? 1 : 0,
                                   options.swap_axes ? 1 : 0, options.mirror_x ? 1 : 0,
                                   options.mirror_y ? 1 : 0),
                     options, "--filter", "none, smooth, impulse or mosaic");

    const auto& target = *options.target;
    require_accepted(unwarp_size_target(ctx, target[0], target[1]), options, "--target",
                     "W and H must be > 0");
    if (options.window) {
        const auto& w = *options.window;
        require_accepted(unwarp_cut_out(ctx, w[0], w[1], w[2], w[3]), options, "--window",
                         "X and Y must be >= 0 and smaller than W and H, W and H > 0; with "
                         "--swap-axes the window must lie inside the square of the smaller "
                         "target side");
        // The frame functions refuse a window outside the output frame;
        // catching it here spares allocating an output for it.
        const Size frame = output_frame_size(options);
        if (int64_t{w[0]} + w[2] > frame.width || int64_t{w[1]} + w[3] > frame.height) {
            throw ToolError(ExitCode::rejected,
                            options.shown("--window") + ": lies outside the " + to_string(frame) +
                                " output frame, which the library refuses when rectifying");
        }
    }
}

}  // namespace unwarp_tools
