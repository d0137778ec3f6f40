// Parsing the command line against the option table, and the help text.
#include "cli_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "calibration_file.h"
#include "frame_pool.h"
#include "help_text.h"
#include "option_table.h"
#include "stream_names.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

// Every refusal in this file leaves through here. Being noreturn, it lets a branch or switch case
// that ends in it go without a return or break.
[[noreturn]] void usage_error(const std::string& message) {
    throw ToolError(ExitCode::usage, message + " (see --help)");
}

// Malformed text and a number too large are kept apart so that parse_integers can word a different
// cause for each.
enum class IntegerText { ok, not_integer, out_of_range };

// Writes *value only when it returns ok. "-5" and "+5" are accepted, "12x" and the empty text are
// not_integer, and 4294967296 is out_of_range.
IntegerText parse_int32(const std::string& text, int32_t* value) {
    // strtoll skips leading whitespace; trailing whitespace stops it. Both
    // are refused alike.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return IntegerText::not_integer;
    }
    // strtoll sets errno on overflow but doesn't clear it on success, so an ERANGE left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Tested before the range, so a long run of digits followed by a letter counts as not an
    // integer rather than as too large.
    if (*end != '\0' || end == text.c_str()) return IntegerText::not_integer;
    // Beyond long long, strtoll clamps its result and reports ERANGE; the comparisons catch what
    // fits long long but not int32_t.
    if (errno == ERANGE || parsed < std::numeric_limits<int32_t>::min() ||
        parsed > std::numeric_limits<int32_t>::max()) {
        return IntegerText::out_of_range;
    }
    *value = static_cast<int32_t>(parsed);
    return IntegerText::ok;
}

// The names of a list's items ("W", "H") from the value's shape ("W,H").
std::vector<std::string> item_names(const OptionRow& row) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = row.value_name.find(',', start);
        // Without a further comma, comma is npos and the length comes out huge; substr clips it to
        // the end, which yields the last name.
        names.push_back(row.value_name.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

[[noreturn]] void malformed(const OptionRow& row, const std::string& text,
                            const std::string& cause) {
    usage_error(row.name + " expects " + row.shape() + ", got '" + text + "' (" + cause + ")");
}

// Splits at every comma and keeps empty items, so "640," for a W,H option passes the count with
// two items and is then refused because H is not an integer.
std::vector<int32_t> parse_integers(const OptionRow& row, const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::size_t count = row.count();
    // The count must match before the loop below, which indexes items by it.
    if (items.size() != count) {
        malformed(row, text,
                  std::to_string(items.size()) + (items.size() == 1 ? " value" : " values"));
    }
    const std::vector<std::string> names = item_names(row);
    std::vector<int32_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        // "H is not an integer", "W 4294967296 is outside ..."; for a single
        // value the cause alone.
        const bool named = count > 1 && names.size() == count;
        // Names serve only when the shape splits into as many names as there are values; otherwise
        // the offending item itself is quoted, as in "'x' is not an integer".
        const std::string label = named ? names[i] : count > 1 ? "'" + items[i] + "'" : "";
        const std::string subject = label.empty() ? "" : label + " is ";
        switch (parse_int32(items[i], &values[i])) {
            case IntegerText::ok: break;
            case IntegerText::not_integer:
                malformed(row, text, (label.empty() ? "" : label + " is ") + "not an integer");
            case IntegerText::out_of_range:
                // A name alone doesn't show the number, so it is added here; an unnamed item's
                // label already quotes it.
                malformed(row, text,
                          (named ? names[i] + " " + items[i] + " is " : subject) +
                              "outside the 32-bit range -2147483648..2147483647");
        }
    }
    return values;
}

// Fills the one member of OptionValue that the row's kind calls for. A choice becomes its position
// in the row's list, so the second name gives integers = {1}.
OptionValue parse_value(const OptionRow& row, const std::string& text) {
    OptionValue value;
    switch (row.kind()) {
        case ValueKind::none: value.on = true; break;
        case ValueKind::file:
            if (text.empty()) usage_error(row.name + " expects a file name");
            value.text = text;
            break;
        case ValueKind::choice:
            for (std::size_t i = 0; i < row.choices->size(); ++i) {
                if ((*row.choices)[i] == text) value.integers = {static_cast<int32_t>(i)};
            }
            // A match at position 0 still leaves one element, so an empty list can only mean that
            // no name matched.
            if (value.integers.empty()) {
                usage_error(row.name + " expects " + row.shape() + ", got '" + text + "'");
            }
            break;
        case ValueKind::integers: value.integers = parse_integers(row, text); break;
    }
    return value;
}

// Applies the option at argv[*index] (advancing past its value); false when
// no option has that name.
bool apply_option(CliOptions& options, int argc, const char* const* argv, int* index) {
    const std::string argument = argv[*index];
    // Only the first '=' separates, so a value may contain others. "--threads=7" gives equals = 9
    // and the name "--threads"; without '=' equals is npos and the name is the whole argument.
    std::size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    const OptionRow* row = find_option(name);
    // A short option with its value attached: -j4.
    if (row == nullptr && argument.size() > 2 && argument[1] != '-') {
        row = find_option(argument.substr(0, 2));
        // A switch can't carry attached text, so such an argument is reported as an unknown
        // option.
        if (row == nullptr || row->kind() == ValueKind::none) return false;
        name = argument.substr(0, 2);
        // Points at the last character of the name, so that the value taken from equals + 1 starts
        // at index 2: "-j4" gives "4".
        equals = 1;
    }
    if (row == nullptr) return false;
    if (row->kind() == ValueKind::none) {
        if (equals != std::string::npos) usage_error(name + " takes no value");
        // Switches are not entered in `given`; apply_calibration_file likewise handles them apart
        // from options with values.
        store_option(*row, parse_value(*row, ""), options);
        return true;
    }
    std::string text;
    if (equals != std::string::npos) {
        text = argument.substr(equals + 1);
    } else if (*index + 1 < argc) {
        // The next argument is taken whatever it starts with, so negative numbers and "-" work as
        // values. Advancing *index keeps the loop in parse_arguments from reading it again as an
        // option or file.
        text = argv[++*index];
    } else {
        usage_error(name + " needs a value: " + row->shape());
    }
    store_option(*row, parse_value(*row, text), options);
    // Filed under the table's name rather than the one typed, so that "-j 4" is found by
    // shown("--threads") and by the calibration file's check for options already given.
    options.given[row->name] = text;
    return true;
}

// Standard input can feed one thing only.
void require_one_standard_input(const CliOptions& options, const std::vector<std::string>& files) {
    std::vector<std::string> readers;
    // In raw mode this entry stands for the input, so the "-" among the files isn't counted as a
    // second reader.
    if (options.raw) readers.push_back("--raw");
    // The first file is the input (later ones are outputs, or refused in
    // a batch).
    if (!options.raw && !files.empty() && is_standard_stream(files[0])) readers.push_back("INPUT");
    if (is_standard_stream(options.calibration)) readers.push_back("--calibration");
    if (is_standard_stream(options.dark)) readers.push_back("--dark");
    if (is_standard_stream(options.bright)) readers.push_back("--bright");
    if (readers.size() > 1) {
        // With more than two readers, only the first two in the order above are named.
        usage_error("standard input (-) can feed only one of " + readers[0] + " and " + readers[1]);
    }
}

// Needs options.raw to be set, since it is dereferenced at once.
void check_raw_size(const CliOptions& options) {
    const auto& raw = *options.raw;
    if (raw[0] <= 0 || raw[1] <= 0) {
        usage_error(options.shown("--raw") + ": W and H must be > 0");
    }
    // Widened before multiplying: 65536 x 65536 is 4294967296, which would overflow in 32 bits and
    // could slip past the limit.
    const int64_t pixels = int64_t{raw[0]} * raw[1];
    if (pixels > kMaxPixels) {
        usage_error(options.shown("--raw") + ": W x H must be at most " +
                    std::to_string(kMaxPixels) + " pixels, the library's limit (" +
                    std::to_string(raw[0]) + " x " + std::to_string(raw[1]) + " is " +
                    std::to_string(pixels) + ")");
    }
}

// Breaks `text` into lines of at most `width` characters (a longer word
// gets a line of its own).
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word: at width 74, a line of 70 characters still takes a
        // 3-letter word but not a 4-letter one.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Rows are printed in table order with a heading wherever the section changes, so the rows of a
// section must be adjacent in the table or its heading appears twice.
std::string options_text() {
    constexpr std::size_t kTextColumn = 23;
    constexpr std::size_t kLineWidth = 78;
    std::string text;
    bool first = true;
    // The starting value is arbitrary; `first` forces the first heading even if the first row
    // belongs to this very section.
    Section current = Section::many_frames;
    for (const OptionRow& row : option_table()) {
        if (first || row.section != current) {
            text += (first ? "" : "\n") + section_heading(row.section) + "\n";
            current = row.section;
            first = false;
        }
        // "  -j, --threads N": the short name first, as in other tools' help.
        std::string head = "  " + (row.alias.empty() ? "" : row.alias + ", ") + row.name;
        if (!row.value_name.empty()) head += " " + row.value_name;
        const std::vector<std::string> lines = wrapped(row.help, kLineWidth - kTextColumn);
        std::size_t line = 0;
        // At least two spaces must separate head and help, so a head of up to 21 characters shares
        // its line. "  -j, --threads N" has 17 and gets 6 spaces; a longer head stands alone with
        // its help below.
        if (head.size() + 2 <= kTextColumn && !lines.empty()) {
            text += head + std::string(kTextColumn - head.size(), ' ') + lines[line++] + "\n";
        } else {
            text += head + "\n";
        }
        for (; line < lines.size(); ++line) {
            text += std::string(kTextColumn, ' ') + lines[line] + "\n";
        }
    }
    return text;
}

}  // namespace

// For messages: the option with its text as typed, or as the calibration file gave it with the
// file's name. An option left at its default shows its name alone. Expects the name used in the
// table, not an alias.
std::string CliOptions::shown(const std::string& option) const {
    const auto found = given.find(option);
    return found == given.end() ? option : option + " " + found->second;
}

// Collects options and files first, then merges the calibration file, then checks the combination.
// Options and files may be mixed in any order, as the files are judged only after the loop.
CliOptions parse_arguments(int argc, const char* const* argv) {
    CliOptions options;
    std::vector<std::string> files;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Only the first "--" ends the options; what follows, a second "--" included, is a file. A
        // lone "-" is a file too, by the size test below.
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && argument.size() > 1 && argument[0] == '-') {
            if (!apply_option(options, argc, argv, &i)) {
                usage_error("unknown option " + argument.substr(0, argument.find('=')));
            }
        } else {
            files.push_back(argument);
        }
    }
    // Returns before the checks on files, so --help needs no input or output. Errors in the
    // options themselves have been raised by now.
    if (options.help || options.version) return options;
    // Must come before the calibration file is applied, which may already consume standard input.
    require_one_standard_input(options, files);
    // Applied before the checks below, so that values from the file, such as rgb or cut-in, meet
    // the same rules as those typed.
    if (!options.calibration.empty()) apply_calibration_file(options);

    // One of three modes is chosen here: a batch fills `inputs`, while raw and single-image runs
    // fill `input` and `output`.
    if (!options.output_dir.empty()) {
        if (files.empty()) usage_error("-o DIR needs at least one INPUT");
        if (options.raw) usage_error("--raw streams standard input to standard output, not to -o");
        if (!options.overlay.empty()) usage_error("--overlay draws one input and can't go with -o");
        for (const std::string& file : files) {
            if (is_standard_stream(file)) {
                usage_error("- (standard input) can't be one of many inputs");
            }
        }
        options.inputs = files;
    } else if (options.raw) {
        if (files.size() != 2 || !is_standard_stream(files[0]) || !is_standard_stream(files[1])) {
            usage_error("--raw reads standard input and writes standard output: give - - as files");
        }
        if (!options.overlay.empty()) {
            usage_error("--overlay draws one image and can't go with --raw");
        }
        check_raw_size(options);
        options.input = files[0];
        options.output = files[1];
    } else {
        if (files.size() != 2) {
            usage_error("expected an input and an output file, got " +
                        std::to_string(files.size()) + " file argument" +
                        (files.size() == 1 ? "" : "s") + " (many inputs need -o DIR)");
        }
        options.input = files[0];
        options.output = files[1];
        if (!kJpegQualityRange.holds(options.jpeg_quality)) {
            usage_error(options.shown("--jpeg-quality") + ": N must lie in " +
                        kJpegQualityRange.text());
        }
    }
    if (options.rgb && options.quality != 0) {
        usage_error(
            "--rgb needs --quality nearest: colour output exists for nearest sampling only");
    }
    // 0 passes and stands for the usable CPUs. Negative counts must stop here, because
    // batch_workers casts the number to an unsigned type.
    if (options.threads < 0 || options.threads > kMaxThreads) {
        usage_error(options.shown("--threads") + ": N must be 0 (one per core) or 1.." +
                    std::to_string(kMaxThreads));
    }
    if (options.cut_in && !options.origin) {
        usage_error("--cut-in needs --origin, the size of the window inside the full frame");
    }
    return options;
}

std::string usage_text() {
    constexpr std::size_t kLineWidth = 74;
    const HelpText& help = help_text();
    std::string text;
    for (std::size_t i = 0; i < help.synopsis.size(); ++i) {
        // Both prefixes are 7 characters wide, so the synopsis lines align.
        text += (i == 0 ? "Usage: " : "  or:  ") + help.synopsis[i] + "\n";
    }
    // Appends to `text` directly, so the order of the calls is the order of the help. Each
    // paragraph brings its own blank line before it.
    const auto paragraph = [&](const std::string& words) {
        text += "\n";
        for (const std::string& line : wrapped(words, kLineWidth)) text += line + "\n";
    };
    for (const std::string& words : help.description) paragraph(words);
    text += "\n" + options_text();
    for (const std::string& words : help.details) paragraph(words);
    std::string statuses;
    for (const ExitStatus& status : help.exit_statuses) {
        statuses +=
            (statuses.empty() ? "" : ", ") + std::to_string(status.code) + " " + status.meaning;
    }
    paragraph("Exit status: " + statuses + ". " + help.exit_note);
    text += "\nExamples:\n";
    for (const Example& example : help.examples) {
        text += "  " + example.what + "\n";
        // Commands are not wrapped, so they keep the line breaks given in the help table.
        for (const std::string& line : example.command) text += "    " + line + "\n";
    }
    return text;
}

std::string version_text() {
    return "unwarp (libunwarp) " + std::to_string(UNWARP_VERSION_MAJOR) + "." +
           std::to_string(UNWARP_VERSION_MINOR) + "." + std::to_string(UNWARP_VERSION_PATCH) + "\n";
}

}  // namespace unwarp_tools
