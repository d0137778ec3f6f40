// Calling the library's setters with the options, and naming the rule a
// refused value breaks.
#include "context_setup.h"

#include "frame_sizes.h"
#include "parameter_sheet.h"
#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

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

// Every value the options give, by the sheet's names; the rules name the
// other parameters as the command line does.
unwarp_host::Facts facts_of(const CliOptions& options) {
    unwarp_host::Facts facts("--");
    if (options.cut_in) facts.set("cut_in", *options.cut_in);
    facts.set("origin", *options.origin);
    facts.set("grid", *options.grid);
    facts.set("perspective", options.perspective);
    facts.set("quality", int64_t{options.quality});
    facts.set("tone", int64_t{options.tone});
    facts.set("filter", int64_t{options.filter});
    facts.set("invert", options.invert);
    facts.set("swap_axes", options.swap_axes);
    facts.set("mirror_x", options.mirror_x);
    facts.set("mirror_y", options.mirror_y);
    facts.set("target", *options.target);
    if (options.window) facts.set("window", *options.window);
    return facts;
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
    const unwarp_host::Facts facts = facts_of(options);
    // The sheet's checks first, so that the tool takes what the sheet
    // says; then the library's own, which are the same.
    const auto set = [&](const char* name, auto&& call) {
        const std::string broken = unwarp_host::first_broken_rule(name, facts);
        const int32_t status = broken.empty() ? call() : UNWARP_E_PARAM;
        require_accepted(status, options, std::string("--") + unwarp_host::parameter(name).key,
                         broken);
    };
    if (options.cut_in) {
        const auto& c = *options.cut_in;
        set("cut_in", [&] { return unwarp_cut_in(ctx, c[0], c[1], c[2], c[3]); });
    }
    const auto& origin = *options.origin;
    set("origin", [&] { return unwarp_size_origin(ctx, origin[0], origin[1]); });
    const auto& g = *options.grid;
    set("grid", [&] { return unwarp_grid(ctx, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]); });
    const auto& p = options.perspective;
    set("perspective", [&] { return unwarp_perspective(ctx, p[0], p[1], p[2], p[3]); });
    set("quality", [&] { return unwarp_quality(ctx, options.quality); });
    set("tone", [&] { return unwarp_linear(ctx, options.tone); });
    const bool normalise = !options.dark.empty() || !options.bright.empty();
    set("filter", [&] {
        return unwarp_option(ctx, normalise ? 1 : 0, options.filter, options.invert ? 1 : 0,
                             options.swap_axes ? 1 : 0, options.mirror_x ? 1 : 0,
                             options.mirror_y ? 1 : 0);
    });
    const auto& target = *options.target;
    set("target", [&] { return unwarp_size_target(ctx, target[0], target[1]); });
    if (options.window) {
        const auto& w = *options.window;
        set("window", [&] { return unwarp_cut_out(ctx, w[0], w[1], w[2], w[3]); });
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
