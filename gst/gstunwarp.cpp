// The `unwarp` element: a GstBaseTransform whose properties come from the
// parameter sheet, whose caps follow from the values, and whose frames go
// through the engine; values change between frames under the object lock.
#include "gstunwarp.h"

#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "engine.h"
#include "parameter_sheet.h"
#include "settings.h"

GST_DEBUG_CATEGORY_STATIC(gst_unwarp_debug);
#define GST_CAT_DEFAULT gst_unwarp_debug

using unwarp_gst::Engine;
using unwarp_gst::OutputLayout;
using unwarp_gst::Plane;
using unwarp_gst::Refusal;
using unwarp_gst::Settings;
using unwarp_gst::Size;
using unwarp_gst::Snapshot;

namespace {

enum {
    PROP_0,
    PROP_CALIBRATION,
    PROP_CUT_IN,
    PROP_ORIGIN,
    PROP_GRID,
    PROP_TARGET,
    PROP_PERSPECTIVE,
    PROP_WINDOW,
    PROP_QUALITY,
    PROP_TONE,
    PROP_FILTER,
    PROP_INVERT,
    PROP_SWAP_AXES,
    PROP_MIRROR_X,
    PROP_MIRROR_Y,
    PROP_RGB,
    PROP_DARK,
    PROP_BRIGHT,
    PROP_THREADS,          // only where libunwarp_threads is built, as the next two
    PROP_RUNNING_THREADS,  // read-only, with `threads`
    PROP_PRIVATE_POOL,
    // The geometry as typed arrays of integers, beside the text form.
    PROP_CUT_IN_VALUES,
    PROP_ORIGIN_VALUES,
    PROP_GRID_VALUES,
    PROP_TARGET_VALUES,
    PROP_PERSPECTIVE_VALUES,
    PROP_WINDOW_VALUES,
};

// The `threads` property's default (one thread per core) and bound.
constexpr guint kDefaultThreads = 0;
constexpr auto kMaxThreads = static_cast<guint>(unwarp_host::kMaxThreads);

// What negotiation fixed; written by set_caps, read under the state's lock.
struct Negotiated {
    // False until set_caps succeeds and again after stop. The setter and transform test it before
    // they rely on the other fields.
    bool valid = false;
    Size input;
    bool mosaic_input = false;  // video/x-bayer input
    // The size in the output caps, kept so that a rebuilt engine can be compared with it: buffers
    // have this size until the next set_caps.
    Size output;
    bool mosaic_output = false;
    OutputLayout layout = OutputLayout::gray;
    GstVideoInfo in_info;  // GRAY8 input only
    GstVideoInfo out_info;
};

// The element's C++ state, behind one pointer in the GObject instance.
struct State {
    // Under `lock` (the element's own, so that ThreadSanitizer sees it; the
    // object lock is GLib's): the values as set, and what they resolve to.
    std::mutex lock;
    Settings values;       // set on the element
    Settings file_values;  // read from the calibration file
    std::string calibration, dark, bright;
    // What negotiation and frames use: taken from the values by the
    // streaming thread between frames (and by the first negotiation), so
    // that the caps and the engine built for them always come from the
    // same values, whatever another thread sets meanwhile.
    std::optional<Snapshot> applied;
    bool changed = false;  // values changed since `applied` was taken
    std::string posted;    // the negotiation refusal last posted, see first_posting
    // Values refused while the element was not running, by property; the
    // element refuses to start while one is left.
    std::map<std::string, Refusal> deferred;
    Negotiated negotiated;
    guint threads = kDefaultThreads;
    bool private_pool = false;
    guint running_threads = 0;  // those of `pool`, 0 while there is none

    // Streaming thread only (and start and stop).
    std::unique_ptr<Engine> engine;
    std::unique_ptr<unwarp_gst::FramePool> pool;  // made for `threads`, `private-pool`

    Snapshot snapshot() const { return {values.over(file_values), dark, bright}; }
    // Under `lock`: `applied`, taken from the values when unset.
    const Snapshot& negotiation_values() {
        if (!applied) {
            applied = snapshot();
            changed = false;
        }
        return *applied;
    }

    // Held by each setter from reading the values to storing them, so that
    // a setter tries and stores the values with every earlier setter's
    // value in them (recursive: a bus handler may set a value).
    std::recursive_mutex setters;
};

}  // namespace

// The parent instance has to come first, because GObject casts between the two types by address.
// GObject hands out zeroed memory and runs no C++ constructors, which is why the C++ members sit
// behind a pointer that gst_unwarp_init creates and gst_unwarp_finalize deletes.
struct _GstUnwarp {
    GstBaseTransform parent;
    State* state;
};

// Declares gst_unwarp_init and gst_unwarp_class_init as static functions at global scope and
// defines gst_unwarp_parent_class. The two functions are therefore defined after the unnamed
// namespace closes; inside it they would be different functions and the declared ones would stay
// undefined.
G_DEFINE_TYPE(GstUnwarp, gst_unwarp, GST_TYPE_BASE_TRANSFORM)

namespace {

// GRAY8 covers both plain gray frames and, with the rgb property, a raw mosaic carried as gray.
// The grbg order is the one mosaic order accepted.
constexpr const char* kSinkCaps =
    "video/x-raw, format = (string) GRAY8, width = (int) [ 1, max ], height = (int) [ 1, max ], "
    "framerate = (fraction) [ 0, max ]; "
    "video/x-bayer, format = (string) grbg, width = (int) [ 1, max ], "
    "height = (int) [ 1, max ], framerate = (fraction) [ 0, max ]";
// These four formats match the four OutputLayout values. The switch in set_caps sends whatever is
// not GRAY8, GBR or RGB to rgbx, so a format added here needs a case there too.
constexpr const char* kSrcCaps =
    "video/x-raw, format = (string) { GRAY8, GBR, RGB, RGBx }, width = (int) [ 1, max ], "
    "height = (int) [ 1, max ], framerate = (fraction) [ 0, max ]";

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(kSinkCaps));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(kSrcCaps));

// The properties that carry a sheet parameter, by the sheet's key; the
// sheet gives their kinds, ranges, choices and blurbs.
struct ParameterProperty {
    guint id;
    const char* key;
};

constexpr ParameterProperty kParameterProperties[] = {
    {PROP_CUT_IN, "cut-in"},
    {PROP_ORIGIN, "origin"},
    {PROP_GRID, "grid"},
    {PROP_TARGET, "target"},
    {PROP_PERSPECTIVE, "perspective"},
    {PROP_WINDOW, "window"},
    {PROP_QUALITY, "quality"},
    {PROP_TONE, "tone"},
    {PROP_FILTER, "filter"},
    {PROP_INVERT, "invert"},
    {PROP_SWAP_AXES, "swap-axes"},
    {PROP_MIRROR_X, "mirror-x"},
    {PROP_MIRROR_Y, "mirror-y"},
    {PROP_RGB, "rgb"},
};

// "W,H: size of the rectified image. Empty: the origin size".
std::string blurb(const unwarp_host::ParameterRow& row) {
    std::string text = row.property_help;
    if (row.kind == unwarp_host::ParameterKind::integers) {
        text = unwarp_host::value_name(row) + ": " + text;
        if (!row.default_help.empty()) text += ". Empty: " + row.default_help;
    } else if (row.kind != unwarp_host::ParameterKind::flag && !row.default_help.empty()) {
        text += " (default " + row.default_help + ")";
    }
    if (!text.empty()) text[0] = static_cast<char>(g_ascii_toupper(text[0]));
    return text;
}

// A GEnum for a choice parameter, from the sheet's names and descriptions.
GType enum_type(const char* type_name, const unwarp_host::ParameterRow& row) {
    // GLib keeps the values for the type's lifetime, the process's.
    auto* values = new GEnumValue[row.choices.size() + 1]();
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
        values[i] = {static_cast<gint>(i), row.choice_help[i].c_str(), row.choices[i].c_str()};
    }
    return g_enum_register_static(type_name, values);
}

GType quality_type() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, enum_type("GstUnwarpQuality", unwarp_host::parameter("quality")));
    }
    return type;
}

GType filter_type() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, enum_type("GstUnwarpFilter", unwarp_host::parameter("filter")));
    }
    return type;
}

// ---- Properties --------------------------------------------------------------

// A geometry property: its text form ("X,Y,W,H") and its typed array
// ("<X, Y, W, H>", named NAME-values), whose integers lie in low ... G_MAXINT;
// the sheet gives its blurb (`name` is its key there).
struct ListProperty {
    guint id;
    guint values_id;
    const char* name;
    const char* values_name;
    std::size_t count;
    gint low;
    const char* example;  // of the typed array, as gst-launch-1.0 takes it
};

constexpr gint kAnyInt = G_MININT;

const ListProperty kListProperties[] = {
    {PROP_CUT_IN, PROP_CUT_IN_VALUES, "cut-in", "cut-in-values", 4, 0, "<16, 12, 320, 240>"},
    {PROP_ORIGIN, PROP_ORIGIN_VALUES, "origin", "origin-values", 2, 1, "<288, 216>"},
    {PROP_GRID, PROP_GRID_VALUES, "grid", "grid-values", 8, 0,
     "<12, 8, 300, 20, 4, 230, 310, 236>"},
    {PROP_TARGET, PROP_TARGET_VALUES, "target", "target-values", 2, 1, "<256, 192>"},
    {PROP_PERSPECTIVE, PROP_PERSPECTIVE_VALUES, "perspective", "perspective-values", 4, kAnyInt,
     "<0, -6, 0, 4>"},
    {PROP_WINDOW, PROP_WINDOW_VALUES, "window", "window-values", 4, 0, "<0, 0, 128, 96>"},
};

// The geometry property of either form with this id, or null.
const ListProperty* list_property(guint id) {
    for (const ListProperty& p : kListProperties) {
        if (p.id == id || p.values_id == id) return &p;
    }
    return nullptr;
}

// A typed array's integers in the text form ("" for an empty array);
// refused when it holds another number of integers.
std::optional<std::string> array_as_text(const ListProperty& p, const GValue* array,
                                         std::string* text) {
    const guint size = gst_value_array_get_size(array);
    if (size != 0 && size != p.count) {
        return std::string("expects ") + std::to_string(p.count) + " integers (" + p.example +
               ") or none, got " + std::to_string(size);
    }
    text->clear();
    for (guint i = 0; i < size; ++i) {
        text->append((i == 0 ? "" : ",") +
                     std::to_string(g_value_get_int(gst_value_array_get_value(array, i))));
    }
    return std::nullopt;
}

// The text form's integers (which the element wrote) as a typed array,
// empty when unset.
void text_as_array(const gchar* text, GValue* array) {
    const std::string values = text;
    std::size_t start = 0;
    while (start < values.size()) {
        std::size_t end = values.find(',', start);
        if (end == std::string::npos) end = values.size();
        GValue item = G_VALUE_INIT;
        g_value_init(&item, G_TYPE_INT);
        g_value_set_int(&item, static_cast<gint>(std::strtol(
                                   values.substr(start, end - start).c_str(), nullptr, 10)));
        gst_value_array_append_and_take_value(array, &item);
        start = end + 1;
    }
}

// The field of a Settings layer that a list property sets.
template <std::size_t N>
using ListField = std::optional<std::array<int32_t, N>> Settings::*;

// Returns nothing on success and the reason on a refusal. The numbers are parsed into a local
// array first, so refused text leaves the field as it was. With N = 2, "640,480" stores {640,
// 480}, while refused text gives "expects 2 integers separated by commas, got '...'".
template <std::size_t N>
std::optional<std::string> set_list(Settings& s, ListField<N> field, const char* text) {
    // Null and empty text both unset the field, which is different from storing zeros: the
    // calibration file's value, or else the default, then applies.
    if (text == nullptr || *text == '\0') {
        (s.*field).reset();
        return std::nullopt;
    }
    std::array<int32_t, N> values{};
    if (!unwarp_gst::parse_integers<N>(text, &values)) {
        return std::string("expects ") + std::to_string(N) +
               " integers separated by commas, got '" + text + "'";
    }
    s.*field = values;
    return std::nullopt;
}

template <std::size_t N>
gchar* get_list(const Settings& s, ListField<N> field) {
    if (!(s.*field)) return g_strdup("");
    return g_strdup(unwarp_gst::integers_text(*(s.*field)).c_str());
}

// Picks the member and its length for the id. The caller must already know from list_property that
// the id is a list, as all other ids would end in the default branch and change window.
std::optional<std::string> set_list_property(Settings& s, guint id, const char* text) {
    switch (id) {
        case PROP_CUT_IN: return set_list<4>(s, &Settings::cut_in, text);
        case PROP_ORIGIN: return set_list<2>(s, &Settings::origin, text);
        case PROP_GRID: return set_list<8>(s, &Settings::grid, text);
        case PROP_TARGET: return set_list<2>(s, &Settings::target, text);
        case PROP_PERSPECTIVE: return set_list<4>(s, &Settings::perspective, text);
        default: return set_list<4>(s, &Settings::window, text);
    }
}

gchar* get_list_property(const Settings& s, guint id) {
    switch (id) {
        case PROP_CUT_IN: return get_list<4>(s, &Settings::cut_in);
        case PROP_ORIGIN: return get_list<2>(s, &Settings::origin);
        case PROP_GRID: return get_list<8>(s, &Settings::grid);
        case PROP_TARGET: return get_list<2>(s, &Settings::target);
        case PROP_PERSPECTIVE: return get_list<4>(s, &Settings::perspective);
        default: return get_list<4>(s, &Settings::window);
    }
}

// Returns a pointer to member, so that the setter and getter share one mapping for the five flags.
// The default is rgb, so it must be called with flag ids alone.
std::optional<bool> Settings::*flag_field(guint id) {
    switch (id) {
        case PROP_INVERT: return &Settings::invert;
        case PROP_SWAP_AXES: return &Settings::swap_axes;
        case PROP_MIRROR_X: return &Settings::mirror_x;
        case PROP_MIRROR_Y: return &Settings::mirror_y;
        default: return &Settings::rgb;
    }
}

State& state_of(gpointer object) { return *GST_UNWARP(object)->state; }

// A pending state counts too: an element in READY on its way to PAUSED is already running here,
// and one leaving PAUSED still is until the change completes. Call it with the object lock held,
// so that the two fields belong together.
bool is_running(GstElement* element) {
    return GST_STATE(element) >= GST_STATE_PAUSED || GST_STATE_PENDING(element) >= GST_STATE_PAUSED;
}

// A refused value: while running, a warning on the bus (the element goes on
// with the values it had); before, it is kept and refuses the start.
void report_refusal(GstUnwarp* self, const Refusal& refusal, bool running) {
    if (running) {
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("%s", refusal.message().c_str()),
                            ("refused while running; the element goes on with the previous "
                             "values"));
        return;
    }
    GST_WARNING_OBJECT(self, "%s", refusal.message().c_str());
    self->state->lock.lock();
    self->state->deferred[refusal.property] = refusal;
    self->state->lock.unlock();
}

void gst_unwarp_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstUnwarp* self = GST_UNWARP(object);
    State& st = state_of(object);
    const std::string property = g_param_spec_get_name(pspec);

    if (id == PROP_THREADS || id == PROP_PRIVATE_POOL) {
        // Taken between frames by the streaming thread (see take_pool).
        st.lock.lock();
        if (id == PROP_THREADS) {
            st.threads = g_value_get_uint(value);
        } else {
            st.private_pool = g_value_get_boolean(value) != FALSE;
        }
        st.lock.unlock();
        return;
    }
    const std::lock_guard<std::recursive_mutex> serialised(st.setters);
    GST_OBJECT_LOCK(self);
    const bool running = is_running(GST_ELEMENT(self));
    GST_OBJECT_UNLOCK(self);
    st.lock.lock();
    Settings values = st.values;
    Settings file_values = st.file_values;
    std::string calibration = st.calibration, dark = st.dark, bright = st.bright;
    const Negotiated negotiated = st.negotiated;
    st.lock.unlock();

    std::optional<Refusal> refusal;
    if (const ListProperty* list = list_property(id)) {
        std::string text;
        std::optional<std::string> why;
        if (id == list->values_id) {
            why = array_as_text(*list, value, &text);
        } else {
            const gchar* given = g_value_get_string(value);
            text = given != nullptr ? given : "";
        }
        if (!why) why = set_list_property(values, list->id, text.c_str());
        if (why) refusal = Refusal{property, *why};
    } else {
        switch (id) {
            case PROP_CALIBRATION: {
                const char* path = g_value_get_string(value);
                calibration = path != nullptr ? path : "";
                file_values = Settings{};
                if (!calibration.empty()) {
                    refusal = unwarp_gst::read_calibration(calibration, &file_values);
                }
                break;
            }
            case PROP_QUALITY: values.quality = g_value_get_enum(value); break;
            case PROP_TONE: values.tone = g_value_get_int(value); break;
            case PROP_FILTER: values.filter = g_value_get_enum(value); break;
            case PROP_INVERT:
            case PROP_SWAP_AXES:
            case PROP_MIRROR_X:
            case PROP_MIRROR_Y:
            case PROP_RGB: values.*flag_field(id) = g_value_get_boolean(value) != FALSE; break;
            case PROP_DARK:
            case PROP_BRIGHT: {
                const char* path = g_value_get_string(value);
                (id == PROP_DARK ? dark : bright) = path != nullptr ? path : "";
                break;
            }
            default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); return;
        }
    }

    // With frames flowing, the whole set-up is tried on a fresh context
    // first, so that a refused value leaves the running one untouched.
    bool new_caps = false;
    if (!refusal && negotiated.valid) {
        Engine trial;
        const Snapshot snapshot{values.over(file_values), dark, bright};
        refusal = trial.configure(snapshot, negotiated.input, negotiated.mosaic_input);
        new_caps = !refusal && (trial.output() != negotiated.output ||
                                trial.mosaic() != negotiated.mosaic_output);
    }
    if (refusal) {
        // A refused typed array is named as it was set.
        const ListProperty* list = list_property(id);
        if (list != nullptr && id == list->values_id && refusal->property == list->name) {
            refusal->property = list->values_name;
        }
        report_refusal(self, *refusal, running);
        return;
    }
    st.lock.lock();
    st.values = values;
    st.file_values = file_values;
    st.calibration = calibration;
    st.dark = dark;
    st.bright = bright;
    st.changed = true;
    st.posted.clear();
    st.deferred.erase(property);
    st.lock.unlock();
    if (new_caps) gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

void gst_unwarp_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    State& st = state_of(object);
    st.lock.lock();
    const Settings s = st.values.over(st.file_values);
    if (const ListProperty* list = list_property(id)) {
        gchar* text = get_list_property(s, list->id);
        if (id == list->values_id) {
            text_as_array(text, value);
            g_free(text);
        } else {
            g_value_take_string(value, text);
        }
    } else {
        switch (id) {
            case PROP_CALIBRATION: g_value_set_string(value, st.calibration.c_str()); break;
            case PROP_QUALITY: g_value_set_enum(value, s.quality.value_or(0)); break;
            case PROP_TONE: g_value_set_int(value, s.tone.value_or(0)); break;
            case PROP_FILTER: g_value_set_enum(value, s.filter.value_or(0)); break;
            case PROP_INVERT:
            case PROP_SWAP_AXES:
            case PROP_MIRROR_X:
            case PROP_MIRROR_Y:
            case PROP_RGB: g_value_set_boolean(value, (s.*flag_field(id)).value_or(false)); break;
            case PROP_DARK: g_value_set_string(value, st.dark.c_str()); break;
            case PROP_BRIGHT: g_value_set_string(value, st.bright.c_str()); break;
            case PROP_THREADS: g_value_set_uint(value, st.threads); break;
            case PROP_PRIVATE_POOL: g_value_set_boolean(value, st.private_pool); break;
            case PROP_RUNNING_THREADS: g_value_set_uint(value, st.running_threads); break;
            default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
        }
    }
    st.lock.unlock();
}

// ---- Caps ------------------------------------------------------------------------

bool may_have_format(const GstStructure* s, const char* format) {
    // Asks whether the structure could end up with this format. Caps during negotiation may hold a
    // single string, a list or no format at all; no field means any format, and a list { GBR, RGB
    // } can intersect with "RGB" but not with "GRAY8".
    const GValue* field = gst_structure_get_value(s, "format");
    if (field == nullptr) return true;
    GValue wanted = G_VALUE_INIT;
    g_value_init(&wanted, G_TYPE_STRING);
    g_value_set_static_string(&wanted, format);
    const bool may = gst_value_can_intersect(field, &wanted);
    g_value_unset(&wanted);
    return may;
}

// Succeeds when both fields are plain integers. A range such as [ 1, max ] fails, possibly after
// width has been written, so callers use *size on success alone.
bool fixed_size(const GstStructure* s, Size* size) {
    return gst_structure_get_int(s, "width", &size->width) &&
           gst_structure_get_int(s, "height", &size->height);
}

// Carries over the framerate and nothing else. Size and format differ between the two sides and
// are set by the caller, who owns the structure until it is appended to caps.
GstStructure* video_structure(const char* name, const GstStructure* from) {
    GstStructure* s = gst_structure_new_empty(name);
    const GValue* rate = gst_structure_get_value(from, "framerate");
    if (rate != nullptr) gst_structure_set_value(s, "framerate", rate);
    return s;
}

// Without a size it offers the full range from 1 to G_MAXINT, which leaves the decision to later
// negotiation instead of ruling the peer out.
void set_size(GstStructure* s, std::optional<Size> size) {
    if (size) {
        gst_structure_set(s, "width", G_TYPE_INT, size->width, "height", G_TYPE_INT, size->height,
                          nullptr);
    } else {
        gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE,
                          1, G_MAXINT, nullptr);
    }
}

void set_formats(GstStructure* s, bool mosaic) {
    if (!mosaic) {
        gst_structure_set(s, "format", G_TYPE_STRING, "GRAY8", nullptr);
        return;
    }
    // Appending copies `item`, so one GValue serves all three formats and is unset at the end. The
    // list itself is handed over to the structure and must not be unset here.
    GValue list = G_VALUE_INIT, item = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_LIST);
    g_value_init(&item, G_TYPE_STRING);
    for (const char* format : {"GBR", "RGB", "RGBx"}) {
        g_value_set_static_string(&item, format);
        gst_value_list_append_value(&list, &item);
    }
    gst_structure_take_value(s, "format", &list);
    g_value_unset(&item);
}

// The output size for an input size, when the values give one.
std::optional<Size> output_for(const Settings& s, const Size* input, bool mosaic) {
    // A window fixes the output size by itself: 10,20,300,200 gives 300x200 whatever the input.
    // Without a window or a target the size follows the input, so none can be given yet.
    if (input == nullptr) {
        if (s.window) return Size{(*s.window)[2], (*s.window)[3]};
        if (!s.target) return std::nullopt;
    }
    // Reached without an input size only when a target is set, so 1x1 is passed in place of the
    // input. If resolve refuses the values, the caller offers the full range, and the refusal
    // itself is reported by set_caps.
    unwarp_gst::Resolved r;
    if (unwarp_gst::resolve(s, input != nullptr ? *input : Size{1, 1}, mosaic, false, &r)) {
        return std::nullopt;
    }
    const Size out = r.output_window();
    if (out.width <= 0 || out.height <= 0) return std::nullopt;
    return out;
}

// The input size the values demand, when they fix one.
std::optional<Size> input_for(const Settings& s) {
    // Without an origin the calibration refers to whatever size arrives, so the values demand
    // none. With one, the frame size comes from the values, and the 1x1 passed to resolve just
    // fills the argument.
    if (!s.origin) return std::nullopt;
    unwarp_gst::Resolved r;
    if (unwarp_gst::resolve(s, Size{1, 1}, false, false, &r)) return std::nullopt;
    const Size in = r.source_frame();
    if (in.width <= 0 || in.height <= 0) return std::nullopt;
    return in;
}

GstCaps* gst_unwarp_transform_caps(GstBaseTransform* trans, GstPadDirection direction,
                                   GstCaps* caps, GstCaps* filter) {
    State& st = state_of(trans);
    st.lock.lock();
    const Settings s = st.negotiation_values().settings;
    st.lock.unlock();
    const bool rgb = s.rgb.value_or(false);

    GstCaps* result = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* in = gst_caps_get_structure(caps, i);
        Size size;
        const bool fixed = fixed_size(in, &size);
        if (direction == GST_PAD_SINK) {
            const bool bayer = gst_structure_has_name(in, "video/x-bayer");
            if (!bayer && !gst_structure_has_name(in, "video/x-raw")) continue;
            const bool mosaic = bayer || rgb;
            GstStructure* out = video_structure("video/x-raw", in);
            set_formats(out, mosaic);
            set_size(out, output_for(s, fixed ? &size : nullptr, mosaic));
            gst_caps_append_structure(result, out);
        } else {
            if (!gst_structure_has_name(in, "video/x-raw")) continue;
            const std::optional<Size> input = input_for(s);
            const bool colour = may_have_format(in, "GBR") || may_have_format(in, "RGB") ||
                                may_have_format(in, "RGBx");
            if (may_have_format(in, "GRAY8") && !rgb) {
                GstStructure* out = video_structure("video/x-raw", in);
                gst_structure_set(out, "format", G_TYPE_STRING, "GRAY8", nullptr);
                set_size(out, input);
                gst_caps_append_structure(result, out);
            }
            if (colour) {
                GstStructure* out = video_structure("video/x-bayer", in);
                gst_structure_set(out, "format", G_TYPE_STRING, "grbg", nullptr);
                set_size(out, input);
                gst_caps_append_structure(result, out);
                if (rgb) {
                    out = video_structure("video/x-raw", in);
                    gst_structure_set(out, "format", G_TYPE_STRING, "GRAY8", nullptr);
                    set_size(out, input);
                    gst_caps_append_structure(result, out);
                }
            }
        }
    }
    result = gst_caps_simplify(result);
    if (filter != nullptr) {
        GstCaps* narrowed = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = narrowed;
    }
    GST_DEBUG_OBJECT(trans, "%s %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT,
                     direction == GST_PAD_SINK ? "sink" : "src", caps, result);
    return result;
}

// Whether a negotiation refusal is new: the base class tries the same caps
// again on every frame that follows, and the refusal is posted only the
// first time (until the values change or a negotiation succeeds).
bool first_posting(State& st, const std::string& message) {
    const std::lock_guard<std::mutex> guard(st.lock);
    if (st.posted == message) return false;
    st.posted = message;
    return true;
}

gboolean gst_unwarp_set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps) {
    GstUnwarp* self = GST_UNWARP(trans);
    State& st = state_of(trans);
    Negotiated n;
    const GstStructure* in = gst_caps_get_structure(incaps, 0);
    n.mosaic_input = gst_structure_has_name(in, "video/x-bayer");
    if (!fixed_size(in, &n.input)) return FALSE;
    if (!n.mosaic_input && !gst_video_info_from_caps(&n.in_info, incaps)) return FALSE;
    if (!gst_video_info_from_caps(&n.out_info, outcaps)) return FALSE;
    n.output = {GST_VIDEO_INFO_WIDTH(&n.out_info), GST_VIDEO_INFO_HEIGHT(&n.out_info)};
    switch (GST_VIDEO_INFO_FORMAT(&n.out_info)) {
        case GST_VIDEO_FORMAT_GRAY8: n.layout = OutputLayout::gray; break;
        case GST_VIDEO_FORMAT_GBR: n.layout = OutputLayout::gbr_planes; break;
        case GST_VIDEO_FORMAT_RGB: n.layout = OutputLayout::rgb; break;
        default: n.layout = OutputLayout::rgbx; break;
    }
    n.mosaic_output = n.layout != OutputLayout::gray;

    st.lock.lock();
    const Snapshot snapshot = st.negotiation_values();
    st.lock.unlock();

    auto engine = std::make_unique<Engine>();
    if (auto refusal = engine->configure(snapshot, n.input, n.mosaic_input)) {
        if (first_posting(st, refusal->message())) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", refusal->message().c_str()),
                              ("caps %" GST_PTR_FORMAT, incaps));
        }
        return FALSE;
    }
    if (engine->output() != n.output || engine->mosaic() != n.mosaic_output) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("output caps %s %s don't match the %s output the values give",
                           unwarp_gst::to_string(n.output).c_str(),
                           gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&n.out_info)),
                           unwarp_gst::to_string(engine->output()).c_str()),
                          (nullptr));
        return FALSE;
    }
    st.engine = std::move(engine);
    n.valid = true;
    st.lock.lock();
    st.negotiated = n;
    st.posted.clear();
    st.lock.unlock();
    return TRUE;
}

gboolean gst_unwarp_transform_size(GstBaseTransform*, GstPadDirection direction, GstCaps*, gsize,
                                   GstCaps* othercaps, gsize* othersize) {
    // Input size to output size is the direction needed to allocate output buffers. The result
    // depends on the output caps alone, because rectifying may change the size and the number of
    // bytes per pixel.
    if (direction != GST_PAD_SINK) return FALSE;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, othercaps)) return FALSE;
    *othersize = GST_VIDEO_INFO_SIZE(&info);
    return TRUE;
}

gboolean gst_unwarp_propose_allocation(GstBaseTransform*, GstQuery*, GstQuery* query) {
    // Frames with any row stride are taken: the library reads them where
    // they lie (only the GBR planes layout copies them into tight rows).
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return TRUE;
}

// Output buffers come from a pool: downstream's when it offers one,
// otherwise a video buffer pool of our own, so that frames don't cost a
// fresh allocation (and its page faults) each.
gboolean gst_unwarp_decide_allocation(GstBaseTransform* trans, GstQuery* query) {
    if (gst_query_get_n_allocation_pools(query) == 0) {
        GstCaps* caps = nullptr;
        gst_query_parse_allocation(query, &caps, nullptr);
        GstVideoInfo info;
        if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return FALSE;
        GstBufferPool* pool = gst_video_buffer_pool_new();
        // The query takes a reference of its own, so ours is dropped right after. The two zeros
        // ask for no preallocated buffers and set no upper limit.
        gst_query_add_allocation_pool(query, pool, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)),
                                      0, 0);
        gst_object_unref(pool);
    }
    // The parent class then picks a pool from the query and configures it, so the entry has to be
    // added before this call.
    return GST_BASE_TRANSFORM_CLASS(gst_unwarp_parent_class)->decide_allocation(trans, query);
}

// The pool for the `threads` and `private-pool` values, taken anew when they
// changed: at start and between frames.
void take_pool(GstUnwarp* self) {
    State& st = state_of(self);
    st.lock.lock();
    const guint threads = st.threads;
    const bool private_pool = st.private_pool;
    st.lock.unlock();
    if (st.pool && st.pool->made_for(threads, private_pool)) return;
    st.pool.reset();  // a private pool's threads end before the new ones start
    st.pool = std::make_unique<unwarp_gst::FramePool>(threads, private_pool);
    if (threads != 1 && st.pool->threads() == 1 && unwarp_gst::frame_pool_available()) {
        GST_WARNING_OBJECT(self, "threads=%u: the threads can't be had, frames run on one",
                           threads);
    }
    GST_DEBUG_OBJECT(self, "threads=%u: frames run on %u threads", threads, st.pool->threads());
    st.lock.lock();
    st.running_threads = st.pool->threads();
    st.lock.unlock();
}

gboolean gst_unwarp_start(GstBaseTransform* trans) {
    GstUnwarp* self = GST_UNWARP(trans);
    State& st = state_of(trans);
    st.lock.lock();
    std::optional<Refusal> refusal;
    if (!st.deferred.empty()) refusal = st.deferred.begin()->second;
    st.applied.reset();  // the first negotiation takes the values as they are then
    st.lock.unlock();
    if (refusal) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", refusal->message().c_str()),
                          ("the value was refused when it was set"));
        return FALSE;
    }
    take_pool(self);
    return TRUE;
}

gboolean gst_unwarp_stop(GstBaseTransform* trans) {
    State& st = state_of(trans);
    st.lock.lock();
    st.negotiated = Negotiated{};
    st.applied.reset();
    st.posted.clear();
    st.running_threads = 0;
    st.lock.unlock();
    st.engine.reset();
    st.pool.reset();
    return TRUE;
}

// Values a GstController drives (the controllable properties) are set to
// their values at the frame's stream time before the frame is rectified.
void sync_controlled_values(GstBaseTransform* trans, GstBuffer* buffer) {
    const GstClockTime stream_time =
        gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (GST_CLOCK_TIME_IS_VALID(stream_time)) {
        gst_object_sync_values(GST_OBJECT(trans), stream_time);
    }
}

// Values changed since the last frame, taken on the streaming thread before
// the base class processes the next one. A change of the output size is
// applied by the renegotiation that follows right away, before this frame:
// its caps and its engine are both built from `applied`.
void gst_unwarp_before_transform(GstBaseTransform* trans, GstBuffer* buffer) {
    sync_controlled_values(trans, buffer);
    GstUnwarp* self = GST_UNWARP(trans);
    State& st = state_of(trans);
    st.lock.lock();
    const Negotiated n = st.negotiated;
    if (!st.changed || !n.valid) {
        st.lock.unlock();
        return;
    }
    const Snapshot snapshot = st.snapshot();
    st.changed = false;
    st.lock.unlock();

    auto engine = std::make_unique<Engine>();
    if (auto refusal = engine->configure(snapshot, n.input, n.mosaic_input)) {
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("%s", refusal->message().c_str()),
                            ("the element goes on with the previous values"));
        return;
    }
    st.lock.lock();
    st.applied = snapshot;
    st.lock.unlock();
    if (engine->output() != n.output || engine->mosaic() != n.mosaic_output) {
        gst_base_transform_reconfigure_src(trans);
        return;
    }
    st.engine = std::move(engine);
}

// Whether rows of `size` starting `offset` bytes into `bytes` bytes and
// `stride` bytes apart lie inside them. A video meta's offset and stride
// are the sender's word, so the sum is never formed beyond the bytes: an
// offset near 2^64 or a huge stride can't wrap it back into range.
bool plane_fits(uint64_t offset, int64_t stride, Size size, uint64_t bytes) {
    if (stride < size.width || offset > bytes) return false;
    // At most 2^31 rows of at most 2^31 bytes: no overflow in 64 bits.
    const uint64_t span = uint64_t(stride) * uint64_t(size.height - 1) + uint64_t(size.width);
    return span <= bytes - offset;
}

// The row stride of a GRBG frame: the video meta's when there is one, else
// GStreamer's default for 8-bit rows (padded to 4 bytes) when the buffer is
// that large, else tight rows.
bool bayer_layout(GstBuffer* buffer, Size size, gsize buffer_size, gsize* offset, int32_t* stride) {
    const gsize w = gsize(size.width), h = gsize(size.height);
    GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    if (meta != nullptr) {
        *offset = meta->offset[0];
        *stride = meta->stride[0];
    } else {
        *offset = 0;
        const gsize padded = (w + 3) & ~gsize{3};
        *stride = static_cast<int32_t>(buffer_size >= padded * h ? padded : w);
    }
    return plane_fits(*offset, *stride, size, buffer_size);
}

// Whether a mapped GRAY8 frame's plane, as its video meta places it, lies
// inside the memory that was mapped for it.
bool gray_plane_fits(const GstVideoFrame& frame, Size size) {
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const auto* start = static_cast<const uint8_t*>(frame.map[0].data);
    if (data < start) return false;
    return plane_fits(uint64_t(data - start), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), size,
                      frame.map[0].size);
}

GstFlowReturn gst_unwarp_transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf) {
    GstUnwarp* self = GST_UNWARP(trans);
    State& st = state_of(trans);
    st.lock.lock();
    const Negotiated n = st.negotiated;
    st.lock.unlock();
    if (!n.valid || !st.engine) {
        GST_ELEMENT_ERROR(self, CORE, NOT_IMPLEMENTED, ("no caps negotiated before a frame"),
                          (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    take_pool(self);

    GstVideoFrame out;
    if (!gst_video_frame_map(&out, &n.out_info, outbuf, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(self, CORE, FAILED, ("cannot map the output buffer"), (nullptr));
        return GST_FLOW_ERROR;
    }
    Plane planes[3];
    if (n.layout == OutputLayout::gbr_planes) {
        const int comps[3] = {GST_VIDEO_COMP_G, GST_VIDEO_COMP_B, GST_VIDEO_COMP_R};
        for (int i = 0; i < 3; ++i) {
            planes[i] = {static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&out, comps[i])),
                         GST_VIDEO_FRAME_COMP_STRIDE(&out, comps[i])};
        }
    } else {
        planes[0] = {static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0)};
    }

    int32_t status = 0;
    const std::string frame_size = unwarp_gst::to_string(n.input);
    if (!n.mosaic_input) {
        GstVideoFrame in;
        if (!gst_video_frame_map(&in, &n.in_info, inbuf, GST_MAP_READ)) {
            gst_video_frame_unmap(&out);
            GST_ELEMENT_ERROR(
                self, STREAM, FORMAT,
                ("a frame of %" G_GSIZE_FORMAT " bytes is too small for the %s "
                 "GRAY8 frames of the caps (%" G_GSIZE_FORMAT " bytes)",
                 gst_buffer_get_size(inbuf), frame_size.c_str(), GST_VIDEO_INFO_SIZE(&n.in_info)),
                (nullptr));
            return GST_FLOW_ERROR;
        }
        if (!gray_plane_fits(in, n.input)) {
            const auto offset = GST_VIDEO_FRAME_PLANE_OFFSET(&in, 0);
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0);
            const gsize bytes = gst_buffer_get_size(inbuf);
            gst_video_frame_unmap(&in);
            gst_video_frame_unmap(&out);
            GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                              ("a frame's video meta (offset %" G_GSIZE_FORMAT
                               ", stride %d) puts the %s GRAY8 frames of the caps outside "
                               "its %" G_GSIZE_FORMAT " bytes",
                               offset, stride, frame_size.c_str(), bytes),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        status = st.engine->rectify(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0)),
                                    GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0), n.layout, planes,
                                    st.pool.get());
        gst_video_frame_unmap(&in);
    } else {
        GstMapInfo map;
        if (!gst_buffer_map(inbuf, &map, GST_MAP_READ)) {
            gst_video_frame_unmap(&out);
            GST_ELEMENT_ERROR(self, CORE, FAILED, ("cannot map the input buffer"), (nullptr));
            return GST_FLOW_ERROR;
        }
        gsize offset = 0;
        int32_t stride = 0;
        if (!bayer_layout(inbuf, n.input, map.size, &offset, &stride)) {
            gst_buffer_unmap(inbuf, &map);
            gst_video_frame_unmap(&out);
            GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                              ("a frame of %" G_GSIZE_FORMAT " bytes (row offset %" G_GSIZE_FORMAT
                               ", stride %d) is too small for the %s GRBG frames of the caps",
                               map.size, offset, stride, frame_size.c_str()),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        status = st.engine->rectify(map.data + offset, stride, n.layout, planes, st.pool.get());
        gst_buffer_unmap(inbuf, &map);
    }
    gst_video_frame_unmap(&out);
    if (status != 0) {
        GST_ELEMENT_ERROR(self, LIBRARY, FAILED,
                          ("the library could not rectify the frame "
                           "(status %d)",
                           status),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

// The State destructor also releases an engine or pool that is still there. Chaining up comes
// last, as the parent frees the instance that holds the pointer.
void gst_unwarp_finalize(GObject* object) {
    delete GST_UNWARP(object)->state;
    G_OBJECT_CLASS(gst_unwarp_parent_class)->finalize(object);
}

// The typed-array form of a geometry property.
void install_values_property(GObjectClass* gobject_class, const ListProperty& p,
                             GParamFlags flags) {
    // The same value as integers; the blurb states each one's range.
    const std::string range =
        p.low == kAnyInt ? std::string("any integers")
                         : "each " + std::to_string(p.low) + " ... " + std::to_string(G_MAXINT);
    const gchar* blurb = g_intern_string(
        ("The " + std::string(p.name) + " property as " + std::to_string(p.count) +
         " integers, e.g. " + p.values_name + "=\"" + p.example + "\" in gst-launch-1.0 (" + range +
         "; the rules of " + p.name + " hold); an empty array unsets it")
            .c_str());
    GParamSpec* item =
        g_param_spec_int("value", "value", "one integer", p.low, G_MAXINT, std::max(p.low, 0),
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        gobject_class, p.values_id,
        gst_param_spec_array(p.values_name, p.values_name, blurb, item, flags));
}

}  // namespace

static void gst_unwarp_class_init(GstUnwarpClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);

    gobject_class->set_property = gst_unwarp_set_property;
    gobject_class->get_property = gst_unwarp_get_property;
    gobject_class->finalize = gst_unwarp_finalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                GST_PARAM_MUTABLE_PLAYING);
    std::string keys;
    for (const ParameterProperty& p : kParameterProperties) {
        keys += (keys.empty() ? "" : ", ") + std::string(p.key);
    }
    const std::string calibration_blurb =
        "JSON file (a regular file, not a pipe) of values, as the unwarp tool reads it: "
        "keys " +
        keys + "; at most " + std::to_string(unwarp_host::kCalibrationBytes) +
        " bytes; a value set on the element takes precedence over the file's";
    g_object_class_install_property(
        gobject_class, PROP_CALIBRATION,
        g_param_spec_string("calibration", "Calibration file",
                            g_intern_string(calibration_blurb.c_str()), "", flags));
    // What may change from one frame to the next without changing the
    // output's size: a GstController can drive it (before_transform syncs
    // the controlled values before each frame).
    const auto per_frame = static_cast<GParamFlags>(flags | GST_PARAM_CONTROLLABLE);
    for (const ParameterProperty& p : kParameterProperties) {
        const unwarp_host::ParameterRow& row = unwarp_host::parameter(p.key);
        const bool changes_per_frame = p.id == PROP_TONE || p.id == PROP_INVERT ||
                                       p.id == PROP_MIRROR_X || p.id == PROP_MIRROR_Y;
        const GParamFlags spec_flags = changes_per_frame ? per_frame : flags;
        // Interned: the class keeps the strings as long as the process.
        const char* text = g_intern_string(blurb(row).c_str());
        GParamSpec* declared = nullptr;
        switch (row.kind) {
            case unwarp_host::ParameterKind::integers:
                declared = g_param_spec_string(p.key, p.key, text, "", flags);
                install_values_property(gobject_class, *list_property(p.id), flags);
                break;
            case unwarp_host::ParameterKind::range:
                declared = g_param_spec_int(p.key, p.key, text, static_cast<gint>(row.lowest),
                                            static_cast<gint>(row.highest), 0, spec_flags);
                break;
            case unwarp_host::ParameterKind::choice:
                declared = g_param_spec_enum(p.key, p.key, text,
                                             p.id == PROP_QUALITY ? quality_type() : filter_type(),
                                             0, flags);
                break;
            case unwarp_host::ParameterKind::flag:
                declared = g_param_spec_boolean(p.key, p.key, text, FALSE, spec_flags);
                break;
        }
        g_object_class_install_property(gobject_class, p.id, declared);
    }
    g_object_class_install_property(
        gobject_class, PROP_DARK,
        g_param_spec_string("dark", "Dark reference",
                            "Black reference image of the source frame's size (a regular file, "
                            "not a pipe: PNG, binary PGM or JPEG, read as the unwarp tool "
                            "reads it: colour is converted to gray); enables normalisation",
                            "", flags));
    g_object_class_install_property(
        gobject_class, PROP_BRIGHT,
        g_param_spec_string("bright", "Bright reference",
                            "White reference image of the source frame's size (a regular file, "
                            "not a pipe: PNG, binary PGM or JPEG, read as the unwarp tool "
                            "reads it: colour is converted to gray); enables normalisation",
                            "", flags));

    if (unwarp_gst::frame_pool_available()) {
        g_object_class_install_property(
            gobject_class, PROP_THREADS,
            g_param_spec_uint(
                "threads", "Threads",
                "Threads each frame is spread over (libunwarp_threads), the same bytes for every "
                "count: 0 one per CPU the process may run on, 1 none (the plain library calls). "
                "The elements of a process share one pool per count unless private-pool is set. "
                "A change takes effect between frames",
                0, kMaxThreads, kDefaultThreads, flags));
        g_object_class_install_property(
            gobject_class, PROP_RUNNING_THREADS,
            g_param_spec_uint("running-threads", "Running threads",
                              "Threads each frame runs on now, the streaming thread included: "
                              "`threads` as the start or the last frame took it (0 while stopped)",
                              0, G_MAXUINT, 0,
                              static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
        g_object_class_install_property(
            gobject_class, PROP_PRIVATE_POOL,
            g_param_spec_boolean(
                "private-pool", "Private pool",
                "Spread frames over threads of this element's own instead of the pool the "
                "process's elements share (which runs one frame at a time). A change takes "
                "effect between frames",
                FALSE, flags));
    }

    gst_element_class_set_static_metadata(
        element_class, "Unwarp", "Filter/Effect/Video",
        "Rectifies camera frames through a calibrated quadrilateral (libunwarp): GRAY8, or a "
        "GRBG colour mosaic into GBR, RGB or RGBx",
        UNWARP_GST_AUTHOR);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);

    trans_class->transform_caps = gst_unwarp_transform_caps;
    trans_class->set_caps = gst_unwarp_set_caps;
    trans_class->transform_size = gst_unwarp_transform_size;
    trans_class->propose_allocation = gst_unwarp_propose_allocation;
    trans_class->decide_allocation = gst_unwarp_decide_allocation;
    trans_class->start = gst_unwarp_start;
    trans_class->stop = gst_unwarp_stop;
    trans_class->before_transform = gst_unwarp_before_transform;
    trans_class->transform = gst_unwarp_transform;
    trans_class->passthrough_on_same_caps = FALSE;

    gst_type_mark_as_plugin_api(quality_type(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(filter_type(), static_cast<GstPluginAPIFlags>(0));
}

// Runs for each new instance, before any property can be set, so the other functions may use the
// state pointer without a null check.
static void gst_unwarp_init(GstUnwarp* self) { self->state = new State(); }

// The debug category has to exist before the element logs its first message. The rank of none
// keeps automatic pipeline builders from choosing the element; it is used when asked for by name.
gboolean gst_unwarp_register(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(gst_unwarp_debug, "unwarp", 0, "libunwarp rectification");
    return gst_element_register(plugin, "unwarp", GST_RANK_NONE, GST_TYPE_UNWARP);
}
