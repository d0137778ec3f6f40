// One setter per parameter, after the sheet's checks.
#include "set_up.h"

#include "number_text.h"
#include "parameter_sheet.h"
#include "unwarp.h"

namespace unwarp_host {
namespace {

// Turns one HostValues into named facts, then takes each parameter through the same step: look up
// the first sheet rule the facts break, and call the library setter only when there is none. The
// facts are built in full before the first setter runs, so a rule can relate a parameter to one
// that is set later. A single optional holds the first refusal and turns the steps after it into
// no-ops. The optional values, cut_in and window, become facts and reach their setters only when
// present.
Facts facts_of(const HostValues& v, const std::string& prefix) {
    Facts facts(prefix);
    if (v.cut_in) facts.set("cut_in", *v.cut_in);
    facts.set("origin", v.origin);
    facts.set("grid", v.grid);
    facts.set("perspective", v.perspective);
    facts.set("quality", int64_t{v.quality});
    facts.set("tone", int64_t{v.tone});
    facts.set("filter", int64_t{v.filter});
    facts.set("invert", v.invert);
    facts.set("swap_axes", v.swap_axes);
    facts.set("mirror_x", v.mirror_x);
    facts.set("mirror_y", v.mirror_y);
    facts.set("target", v.target);
    if (v.window) facts.set("window", *v.window);
    return facts;
}

}  // namespace

std::optional<Refused> set_up(void* ctx, const HostValues& v, const std::string& prefix) {
    const Facts facts = facts_of(v, prefix);
    std::optional<Refused> refused;
    // The sheet's checks first, so that a host takes what the sheet says;
    // then the library's own, which are the same.
    const auto set = [&](const char* name, const std::string& value, auto&& call) {
        // Setters that ran before the refusal are not undone, so the context then holds part of
        // the new values.
        if (refused) return;
        const std::string rule = first_broken_rule(name, facts);
        // A broken rule keeps the setter from being called; an empty rule in a refusal means the
        // library itself returned the status.
        const int32_t status = rule.empty() ? call() : UNWARP_E_PARAM;
        if (status != UNWARP_OK) refused = Refused{parameter(name).key, value, status, rule};
    };
    if (v.cut_in) {
        const auto& c = *v.cut_in;
        set("cut_in", integers_text(c), [&] { return unwarp_cut_in(ctx, c[0], c[1], c[2], c[3]); });
    }
    set("origin", integers_text(v.origin),
        [&] { return unwarp_size_origin(ctx, v.origin[0], v.origin[1]); });
    const auto& g = v.grid;
    set("grid", integers_text(g),
        [&] { return unwarp_grid(ctx, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]); });
    const auto& p = v.perspective;
    set("perspective", integers_text(p),
        [&] { return unwarp_perspective(ctx, p[0], p[1], p[2], p[3]); });
    // The text is built even after a refusal, so the index is checked first: -1 becomes a huge
    // size_t, fails the comparison and is written as "-1".
    const std::vector<std::string>& qualities = parameter("quality").choices;
    set("quality",
        static_cast<std::size_t>(v.quality) < qualities.size()
            ? qualities[static_cast<std::size_t>(v.quality)]
            : std::to_string(v.quality),
        [&] { return unwarp_quality(ctx, v.quality); });
    set("tone", std::to_string(v.tone), [&] { return unwarp_linear(ctx, v.tone); });
    const std::vector<std::string>& filters = parameter("filter").choices;
    set("filter",
        static_cast<std::size_t>(v.filter) < filters.size()
            ? filters[static_cast<std::size_t>(v.filter)]
            : std::to_string(v.filter),
        [&] {
            // The flags travel with the filter in one call, so a status the library returns for
            // them is reported under the filter's key.
            return unwarp_option(ctx, v.normalise ? 1 : 0, v.filter, v.invert ? 1 : 0,
                                 v.swap_axes ? 1 : 0, v.mirror_x ? 1 : 0, v.mirror_y ? 1 : 0);
        });
    set("target", integers_text(v.target),
        [&] { return unwarp_size_target(ctx, v.target[0], v.target[1]); });
    if (v.window) {
        const auto& w = *v.window;
        set("window", integers_text(w),
            [&] { return unwarp_cut_out(ctx, w[0], w[1], w[2], w[3]); });
        // Measured after swap_axes: a 640x480 target swapped gives a 480x640 frame, so a window at
        // X 100 of width 400 ends at 500 and is refused.
        if (!refused && !window_fits(w, v.output_frame())) {
            refused =
                Refused{"window", integers_text(w), UNWARP_E_PARAM,
                        "lies outside the " + to_string(v.output_frame()) + " output frame", true};
        }
    }
    return refused;
}

}  // namespace unwarp_host
