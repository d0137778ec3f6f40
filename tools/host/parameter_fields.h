// Where each of the sheet's parameters goes in a host's layer of values:
// the tool's options and the element's settings name their members as the
// sheet names the parameters, so one table serves both.
#ifndef UNWARP_HOST_PARAMETER_FIELDS_H
#define UNWARP_HOST_PARAMETER_FIELDS_H

#include <map>
#include <string>

namespace unwarp_host {

// By calibration key; `Field` is a variant of the member pointers of
// `Layer` that the parameters use.
template <typename Field, typename Layer>
const std::map<std::string, Field>& parameter_fields() {
    static const std::map<std::string, Field> fields = {
        {"cut-in", &Layer::cut_in},       {"origin", &Layer::origin},
        {"grid", &Layer::grid},           {"perspective", &Layer::perspective},
        {"quality", &Layer::quality},     {"tone", &Layer::tone},
        {"filter", &Layer::filter},       {"invert", &Layer::invert},
        {"swap-axes", &Layer::swap_axes}, {"mirror-x", &Layer::mirror_x},
        {"mirror-y", &Layer::mirror_y},   {"target", &Layer::target},
        {"window", &Layer::window},       {"rgb", &Layer::rgb},
    };
    return fields;
}

}  // namespace unwarp_host

#endif
