// The table of the tool's options and what each kind of value looks like.
#include "option_table.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "frame_pool.h"
#include "library_limits.h"

namespace unwarp_tools {
namespace {

// Declares the options as rows and answers questions about them from the type of the CliOptions
// member each row points to. build_table() lists the rows, adds --threads where a frame pool is
// available, then completes the texts that depend on the whole table. option_table() builds this
// once and keeps it, and find_option() returns pointers into it. Callers look up a row, use its
// kind and count to judge a value, and pass the parsed value to store_option(), which writes it
// through the member pointer. ArrayLength supplies the list lengths at compile time, so a row
// can't disagree with its field.
template <typename T>
struct ArrayLength : std::integral_constant<std::size_t, 0> {};
// A plain array, as --perspective uses, is a list that always has a value. Types that match no
// specialisation, such as bool and std::string, keep the length 0.
template <std::size_t N>
struct ArrayLength<std::array<int32_t, N>> : std::integral_constant<std::size_t, N> {};
// An optional list counts like a plain one, so --target gives 2 and --grid gives 8.
template <std::size_t N>
struct ArrayLength<std::optional<std::array<int32_t, N>>> : std::integral_constant<std::size_t, N> {
};

// The separator goes in only once the text is non-empty, so none leads or trails. An empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names, const std::string& separator) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : separator) + name;
    return text;
}

// Makes one row, with the members few options need left to defaults. `choices` is stored as a
// pointer, not copied, so the vector must outlive the table, which lasts until the program ends.
OptionRow entry(std::string name, std::string alias, std::string value_name, Section section,
                Field field, bool calibration_key, std::string help,
                const std::vector<std::string>* choices = nullptr,
                std::optional<IntRange> range = std::nullopt) {
    // These initialisers are positional and must follow the order in which OptionRow declares its
    // members.
    OptionRow row{std::move(name),
                  std::move(alias),
                  std::move(value_name),
                  section,
                  field,
                  calibration_key,
                  std::move(help),
                  choices,
                  range};
    return row;
}

// Works in three passes: list the rows, insert --threads if it applies, then fill in the texts
// derived from other rows. The --calibration row is listed with an empty help text, and choice
// rows with an empty value name, for the last pass to complete.
std::vector<OptionRow> build_table() {
    using O = CliOptions;
    // The ranges are spelled out from the same constants that the rows use, so the help text
    // follows a change of a limit.
    const std::string tone_range = kToneRange.text();
    const std::string jpeg_quality_range = kJpegQualityRange.text();
    std::vector<OptionRow> table = {
        // Many frames.
        entry(
            "-o", "", "DIR", Section::many_frames, &O::output_dir, false,
            "rectify every INPUT (a folder stands for its .png, .pgm, .jpg and .jpeg files) "
            "through "
            "one set-up into DIR, keeping the names with .png; a frame that fails is reported and "
            "the others go on. On a terminal a progress line shows frames done, frames per second "
            "(set-up included) and time left"),
        entry("--quiet", "-q", "", Section::many_frames, &O::quiet, false, "no progress line"),
        entry(
            "--raw", "", "W,H", Section::many_frames, &O::raw, false,
            "read frames of W x H bytes (8-bit gray, or the GRBG mosaic with --rgb) from standard "
            "input until it ends, write each rectified frame raw to standard output (gray, or RGB "
            "with --rgb); a stream without a single frame is an error"),
        // Parameters from a file.
        entry("--calibration", "", "FILE", Section::parameter_file, &O::calibration, false, ""),
        // Geometry.
        entry("--cut-in", "", "X,Y,W,H", Section::geometry, &O::cut_in, true,
              "the origin window lies at X,Y in a full frame of WxH; 0 <= X < W, 0 <= Y < H; needs "
              "--origin"),
        entry("--origin", "", "W,H", Section::geometry, &O::origin, true,
              "size of the origin window the calibration refers to, inside the --cut-in frame "
              "(default: the input's size)"),
        entry(
            "--grid", "", "TLX,TLY,TRX,TRY,BLX,BLY,BRX,BRY", Section::geometry, &O::grid, true,
            "calibration corners in origin-window pixels: top-left, top-right, bottom-left, "
            "bottom-right; all >= 0, TRX and BRX at most the origin width, BLY and BRY at most its "
            "height (default: the corners of the origin window)"),
        entry("--target", "", "W,H", Section::geometry, &O::target, true,
              "size of the rectified image (default: the origin size)"),
        entry("--perspective", "", "L,T,R,B", Section::geometry, &O::perspective, true,
              "tilt of the left, top, right and bottom edge, in half degrees (default 0,0,0,0)"),
        entry("--window", "", "X,Y,W,H", Section::geometry, &O::window, true,
              "write only this part of the rectified image; 0 <= X < W, 0 <= Y < H, inside the "
              "output frame, and with --swap-axes inside the square of the smaller target side"),
        // Sampling and conditioning.
        entry("--quality", "", "", Section::sampling, &O::quality, true,
              "sampler (default nearest)", &quality_names()),
        entry("--tone", "", "N", Section::sampling, &O::tone, true,
              "tone-curve strength, " + tone_range + " (default 0: off)", nullptr, kToneRange),
        entry("--filter", "", "", Section::sampling, &O::filter, true,
              "3x3 filter before sampling; mosaic locks the map to green mosaic sites and, with "
              "--rgb, suppresses impulses (default none)",
              &filter_names()),
        entry("--dark", "", "FILE", Section::sampling, &O::dark, false,
              "black reference image; enables normalisation"),
        entry("--bright", "", "FILE", Section::sampling, &O::bright, false,
              "white reference image; enables normalisation"),
        entry("--invert", "", "", Section::sampling, &O::invert, true, "invert the output"),
        entry("--swap-axes", "", "", Section::sampling, &O::swap_axes, true,
              "exchange the output's width and height; the map is not transposed: its row order "
              "changes, and with a non-square target its cells are re-wrapped into the exchanged "
              "rows"),
        entry("--mirror-x", "", "", Section::sampling, &O::mirror_x, true,
              "mirror the output left to right"),
        entry("--mirror-y", "", "", Section::sampling, &O::mirror_y, true,
              "mirror the output top to bottom"),
        // Output.
        entry("--rgb", "", "", Section::output, &O::rgb, true,
              "treat INPUT as a GRBG mosaic stored as 8-bit gray, write an RGB image (nearest "
              "sampling only)"),
        entry("--jpeg-quality", "", "N", Section::output, &O::jpeg_quality, false,
              "quality of a .jpg or .jpeg OUTPUT or --overlay, " + jpeg_quality_range +
                  " (default " + std::to_string(EncodeSettings{}.jpeg_quality) + ")"),
        entry(
            "--overlay", "", "FILE", Section::output, &O::overlay, false,
            "also write INPUT as RGB with the calibration quadrilateral (red) and a sparse grid of "
            "sampling positions (yellow) drawn on it"),
        entry("--help", "-h", "", Section::output, &O::help, false, "print this text"),
        entry("--version", "-V", "", Section::output, &O::version, false,
              "print the tool's and the library's version"),
    };
    // The threads are the machine's, not the camera's: no calibration key.
    if (frame_pool_available()) {
        // Placed before the first output row, which keeps each section's rows together in the
        // order of the Section enum, as the printed headings need. Without a frame pool the row
        // doesn't exist, so find_option() returns null for --threads and -j.
        table.insert(
            std::find_if(table.begin(), table.end(),
                         [](const OptionRow& row) { return row.section == Section::output; }),
            entry("--threads", "-j", "N", Section::speed, &O::threads, false,
                  "spread each frame and the map's rebuild over N threads, the same bytes for "
                  "every N; 0 (the default) one per core, 1 none (the plain library calls); at "
                  "most " +
                      std::to_string(kMaxThreads)));
    }
    // The calibration file's keys are the table's own, listed in its help.
    std::vector<std::string> keys;
    // Collected in a pass of its own, since the --calibration row comes before the rows whose keys
    // its help text lists.
    for (const OptionRow& row : table) {
        if (row.calibration_key) keys.push_back(row.key());
    }
    for (OptionRow& row : table) {
        // A choice shows its names in place of a placeholder, for example
        // "nearest|bilinear|bicubic". shape() returns this text as it stands.
        if (row.choices != nullptr) row.value_name = joined(*row.choices, "|");
        if (row.name == "--calibration") {
            row.help =
                "a JSON object (at most 1 MB, \"-\" for standard input) whose keys are "
                "the long option names below without \"--\" (" +
                joined(keys, ", ") + "); options given on the command line override it";
        }
    }
    return table;
}

}  // namespace

// The field's type settles switches and file names. A choice and a single integer are both int32_t
// members, so only `choices` tells --quality from --tone. Whatever is left is a list or a lone
// integer.
ValueKind OptionRow::kind() const {
    if (std::holds_alternative<bool CliOptions::*>(field)) return ValueKind::none;
    if (std::holds_alternative<std::string CliOptions::*>(field)) return ValueKind::file;
    return choices != nullptr ? ValueKind::choice : ValueKind::integers;
}

// Visits the member pointer only for its type. The CliOptions() inside decltype is never
// evaluated, so no object is made. An int32_t member counts as 1, lists take their array length,
// and switches and file names give 0.
std::size_t OptionRow::count() const {
    return std::visit(
        [](auto member) -> std::size_t {
            using Member = std::remove_reference_t<decltype(CliOptions().*member)>;
            if constexpr (std::is_same_v<Member, int32_t>) return 1;
            return ArrayLength<Member>::value;
        },
        field);
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
// "--cut-in" becomes "cut-in", while "-o" has no such prefix and is returned whole.
std::string OptionRow::key() const { return name.rfind("--", 0) == 0 ? name.substr(2) : name; }

// Describes what a value should look like. --tone gives "an integer" and --target gives "W,H (2
// integers)".
std::string OptionRow::shape() const {
    switch (kind()) {
        case ValueKind::none: return "no value";
        case ValueKind::file: return "a file name";
        case ValueKind::choice: return value_name;
        // Leaves the switch for the code below, where the count decides between the two integer
        // wordings.
        case ValueKind::integers: break;
    }
    if (count() == 1) return "an integer";
    return value_name + " (" + std::to_string(count()) + " integers)";
}

// The geometry heading includes the library's pixel limit, so it is put together on each call.
std::string section_heading(Section section) {
    switch (section) {
        case Section::many_frames: return "Many frames:";
        case Section::parameter_file: return "Parameters from a file:";
        case Section::geometry:
            return "Geometry (sizes in pixels; every W x H at most " + std::to_string(kMaxPixels) +
                   "):";
        case Section::sampling: return "Sampling and conditioning:";
        case Section::speed: return "Speed:";
        case Section::output: return "Output:";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// Built on first use and constant afterwards, so references and pointers to its rows stay valid
// until the program ends.
const std::vector<OptionRow>& option_table() {
    static const std::vector<OptionRow> table = build_table();
    return table;
}

// Compares whole names, case included, and returns the first match. An unknown name gives null,
// which the caller must test for.
const OptionRow* find_option(const std::string& name) {
    for (const OptionRow& row : option_table()) {
        // The alias is compared only when there is one. Otherwise an empty name would match the
        // first row without an alias.
        if (name == row.name || (!row.alias.empty() && name == row.alias)) return &row;
    }
    return nullptr;
}

// Expects a value already parsed for this row, as its kind and count are not checked here. A list
// with too few integers makes at() throw std::out_of_range, and surplus ones are ignored.
void store_option(const OptionRow& row, const OptionValue& value, CliOptions& options) {
    std::visit(
        [&](auto member) {
            // A reference to the field itself, so the assignments below change `options`. Each
            // branch is compiled only for the member types it fits.
            auto& target = options.*member;
            using Member = std::remove_reference_t<decltype(target)>;
            if constexpr (std::is_same_v<Member, bool>) {
                target = target || value.on;  // a switch once on stays on
            } else if constexpr (std::is_same_v<Member, std::string>) {
                // File names, integers and lists replace what was stored before, so for these the
                // last call wins.
                target = value.text;
            } else if constexpr (std::is_same_v<Member, int32_t>) {
                target = value.integers.at(0);
            } else {
                // The array is filled completely before it is assigned, so a list that is too
                // short throws and leaves the field as it was. The same assignment serves plain
                // arrays and optional ones, where it also marks the option as given.
                std::array<int32_t, ArrayLength<Member>::value> values{};
                for (std::size_t i = 0; i < values.size(); ++i) values[i] = value.integers.at(i);
                target = values;
            }
        },
        row.field);
}

// Turns a parsed value back into command-line text. A switch has no value to show and gives an
// empty string.
std::string value_as_text(const OptionRow& row, const OptionValue& value) {
    switch (row.kind()) {
        case ValueKind::none: return "";
        case ValueKind::file: return value.text;
        case ValueKind::choice:
            // A choice is held as an index into its names. An index outside the list throws
            // instead of reading past the end.
            return row.choices->at(static_cast<std::size_t>(value.integers.at(0)));
        case ValueKind::integers: break;
    }
    std::string text;
    // The comma is added only after the first number, so {3, 4} gives "3,4" and {3} gives "3".
    for (int32_t v : value.integers) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

}  // namespace unwarp_tools
