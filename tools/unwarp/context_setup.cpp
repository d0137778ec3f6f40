// Calling the library's setters with the options, and naming the rule a
// refused value breaks.
#include "context_setup.h"

#include "frame_sizes.h"
#include "memory_limit.h"
#include "parameter_limits.h"
#include "set_up.h"
#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

// `broken_rule` empty: the library refused a value breaking no rule the
// tool can name.
void require_accepted(int32_t status, const CliOptions& options, const std::string& option,
                      const std::string& broken_rule) {
    // The rule text is an argument, so callers have built it before this test runs: the rule
    // functions are called for accepted values too and must cope with them.
    if (status == UNWARP_OK) return;
    const std::string rule = broken_rule.empty()
                                 ? "the library refused a combination the tool does not know"
                                 : broken_rule;
    // For a tone of 64 the message starts "--tone 64: rejected by the library, ", followed by the
    // status, a semicolon and the rule.
    throw ToolError(ExitCode::rejected, options.shown(option) + ": rejected by the library, " +
                                            describe_status(status) + "; " + rule);
}

// The options' values, resolved (apply_defaults has run).
unwarp_host::HostValues values_of(const CliOptions& options) {
    unwarp_host::HostValues v;
    v.cut_in = options.cut_in;
    v.origin = *options.origin;
    v.grid = *options.grid;
    v.perspective = options.perspective;
    v.quality = options.quality;
    v.tone = options.tone;
    v.filter = options.filter;
    v.invert = options.invert;
    v.swap_axes = options.swap_axes;
    v.mirror_x = options.mirror_x;
    v.mirror_y = options.mirror_y;
    v.target = *options.target;
    v.window = options.window;
    v.normalise = !options.dark.empty() || !options.bright.empty();
    return v;
}

}  // namespace

Context::Context() {
    // The library writes the new context through this address. Throwing on failure means no caller
    // gets a Context without a working handle.
    const int32_t status = unwarp_init(&handle_);
    if (status != UNWARP_OK) {
        throw ToolError(ExitCode::failed, "cannot create a context: " + describe_status(status));
    }
}

// Copying is deleted, so one object owns the handle and it is freed once.
Context::~Context() { unwarp_free(handle_); }

void configure(const Context& context, const CliOptions& options, const FramePool& pool) {
    void* ctx = context.handle();
    const auto& target = *options.target;
    // The target builds the tables: refused first when they can't fit (a
    // size the library refuses is left to its rule).
    const bool taken =
        target[0] > 0 && target[1] > 0 && int64_t{target[0]} * target[1] <= unwarp_host::kMaxCells;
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
    // The rules name the other parameters as the command line does.
    if (const auto refused = unwarp_host::set_up(ctx, values_of(options), "--")) {
        const std::string option = "--" + refused->key;
        if (refused->outside_frame) {
            // Caught here, this spares allocating an output for it.
            throw ToolError(ExitCode::rejected, options.shown(option) + ": " + refused->rule +
                                                    ", which the library refuses when rectifying");
        }
        require_accepted(refused->status, options, option, refused->rule);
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
