// Reading a calibration file within fixed bounds and checking its values.
#include "calibration_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace unwarp_calibration {
namespace {

using nlohmann::json;

// How much of a key or a value a message quotes.
constexpr std::size_t kQuotedBytes = 40;

// A JSON text of `text`, cut to kQuotedBytes, ASCII only (so a cut through
// a multi-byte character or a control character can't break the line).
std::string quoted(const std::string& text) {
    // Only a cut text states its length: a key of 41 bytes shows its first 40 and then "(41
    // bytes)", while one of 40 bytes appears whole.
    const bool cut = text.size() > kQuotedBytes;
    const std::string shown =
        json(text.substr(0, kQuotedBytes)).dump(-1, ' ', true, json::error_handler_t::replace);
    return cut ? shown + "... (" + std::to_string(text.size()) + " bytes)" : shown;
}

// Escapes the whole value first and cuts afterwards. The dump is plain ASCII by then, so the cut
// can't split a character. Dumping recurses into nested values, which is acceptable because
// parse_document has already bounded their depth.
std::string shown_value(const json& value) {
    std::string shown = value.dump(-1, ' ', true, json::error_handler_t::replace);
    if (shown.size() > kQuotedBytes) shown = shown.substr(0, kQuotedBytes) + "...";
    return shown;
}

// The input being read, as messages name it. Both fail overloads throw FileError, so the functions
// below refuse input by calling them and carry on without error codes.
struct Source {
    std::string name;  // as messages show it
    [[noreturn]] void fail(const std::string& message) const {
        throw FileError(name + ": " + message);
    }
    // `rule` has to complete the phrase "must be", as "an integer" does.
    [[noreturn]] void fail(const std::string& key, const std::string& rule,
                           const json& value) const {
        fail("\"" + key + "\" must be " + rule + ", got " + shown_value(value));
    }
};

// Returns the whole input, from 1 to kMaxCalibrationBytes bytes, or throws through `source`. A
// regular file that is too large is refused by its size before a byte is read; other inputs are
// measured by reading them.
std::string read_bounded(int descriptor, const Source& source) {
    const std::string limit =
        "a calibration file holds at most " + std::to_string(kMaxCalibrationBytes) + " bytes";
    struct stat status {};
    // A failing fstat isn't an error of its own: the read below then decides.
    if (fstat(descriptor, &status) == 0) {
        if (S_ISDIR(status.st_mode)) source.fail("is a folder, not a calibration file");
        if (S_ISREG(status.st_mode) &&
            static_cast<uint64_t>(status.st_size) > kMaxCalibrationBytes) {
            source.fail("is " + std::to_string(status.st_size) + " bytes; " + limit);
        }
    }
    // Pipes and devices have no size: read one byte past the limit at most.
    std::string text(kMaxCalibrationBytes + 1, '\0');
    std::size_t got = 0;
    // One read may return less than was asked for, as pipes often do, so reading goes on until the
    // end of input or a full buffer.
    while (got < text.size()) {
        const ssize_t n = read(descriptor, text.data() + got, text.size() - got);
        // A signal interrupted the read before any data came; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) source.fail(std::string("cannot read (") + std::strerror(errno) + ")");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The buffer has room for one byte more than the limit, so filling it proves the input too
    // long, while an input of exactly the limit passes. This also catches a file that grew after
    // fstat.
    if (got > kMaxCalibrationBytes)
        source.fail("holds more than " + std::to_string(kMaxCalibrationBytes) + " bytes; " + limit);
    if (got == 0) source.fail("is empty, not a calibration file");
    // Drops the unused zero bytes, which the parser would otherwise take for part of the text.
    text.resize(got);
    return text;
}

// A first pass over the text that builds nothing: it stops at the first
// syntax error or at nesting deeper than kMaxCalibrationDepth, so that the
// document built afterwards is known to be shallow (printing and freeing a
// deeply nested value would recurse once per level).
class ShapeCheck : public nlohmann::json_sax<json> {
public:
    // Why the parse was stopped; empty while nothing is wrong.
    std::string problem;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Each open object gets its own key set, which end_object removes again, so the same key may
    // occur in two different objects.
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return enter();
    }
    bool key(string_t& name) override {
        if (keys_.back().insert(name).second) return true;
        problem =
            "duplicate key " + unwarp_calibration::quoted(name) + "; each key may appear once";
        // Returning false from a handler makes sax_parse stop and return false.
        return false;
    }
    bool end_object() override {
        keys_.pop_back();
        return leave();
    }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        std::string reason = error.what();
        const std::size_t tag_end = reason.find("] ");
        if (tag_end != std::string::npos) reason = reason.substr(tag_end + 2);
        problem = "not valid JSON (" + reason + ")";
        return false;
    }

private:
    // Counts objects and arrays alike. The level is added before the comparison, so a depth equal
    // to the limit is still allowed: with a limit of 2, an array in an object passes and an array
    // inside that array doesn't.
    bool enter() {
        if (++depth_ <= kMaxCalibrationDepth) return true;
        problem = "nested deeper than " + std::to_string(kMaxCalibrationDepth) +
                  " levels; a calibration is one object of arrays and values";
        return false;
    }
    bool leave() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
    std::vector<std::set<std::string>> keys_;  // of each object open, innermost last
};

// Parses twice: ShapeCheck first vets syntax, depth and repeated keys, and only text it accepts is
// built into a document.
json parse_document(const std::string& text, const Source& source) {
    ShapeCheck check;
    if (!json::sax_parse(text, &check) || !check.problem.empty()) {
        source.fail(check.problem.empty() ? std::string("not valid JSON") : check.problem);
    }
    return json::parse(text);
}

// False for anything but an integer that fits 32 bits; 3.0 is refused too, since the parser stores
// it as a float. `out` is written only on success.
bool to_int32(const json& value, int32_t* out) {
    // Unsigned values must be handled first, because is_number_integer is true for them as well.
    // Read as int64_t, 18446744073709551615 would turn into -1 and pass the range check below.
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        *out = static_cast<int32_t>(v);
        return true;
    }
    if (!value.is_number_integer()) return false;
    const auto v = value.get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

std::string choice_list(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + ('"' + name + '"');
    return text;
}

// The key's value as its kind takes it; the rule in messages follows the
// key's shape.
Value convert(const Key& entry, const Source& source, const json& value) {
    const std::string& key = entry.name;
    Value result;
    // Each kind either returns its value or fails. Only integers leave the switch, for the code
    // after it.
    switch (entry.kind) {
        case ValueKind::none:
            if (!value.is_boolean()) source.fail(key, "true or false", value);
            result.on = value.get<bool>();
            return result;
        case ValueKind::file:
            if (!value.is_string() || value.get<std::string>().empty()) {
                source.fail(key, "a file name", value);
            }
            result.text = value.get<std::string>();
            return result;
        case ValueKind::choice:
            // A value that isn't a string skips the search and ends in the same refusal as an
            // unknown name.
            if (value.is_string()) {
                for (std::size_t i = 0; i < entry.choices->size(); ++i) {
                    if ((*entry.choices)[i] == value.get<std::string>()) {
                        // A choice is stored as its position in the list, so the order of
                        // `choices` decides what the caller receives.
                        result.integers = {static_cast<int32_t>(i)};
                        return result;
                    }
                }
            }
            // fail doesn't return, so control can't fall into the next case.
            source.fail(key, "one of " + choice_list(*entry.choices), value);
        case ValueKind::integers: break;
    }
    const std::size_t count = entry.count;
    result.integers.resize(count);
    // A key of one integer takes a bare number: 5 is accepted, [5] is not.
    if (count == 1) {
        if (!to_int32(value, &result.integers[0])) source.fail(key, "an integer", value);
        return result;
    }
    const std::string rule =
        "an array of " + std::to_string(count) + " integers (" + entry.value_name + ")";
    if (!value.is_array() || value.size() != count) source.fail(key, rule, value);
    for (std::size_t i = 0; i < count; ++i) {
        // One bad element refuses the whole array, and the message quotes the array rather than
        // the element.
        if (!to_int32(value[i], &result.integers[i])) source.fail(key, rule, value);
    }
    return result;
}

std::vector<Entry> read_entries(int descriptor, const Source& source,
                                const std::vector<Key>& keys) {
    const json document = parse_document(read_bounded(descriptor, source), source);
    if (!document.is_object()) {
        source.fail(std::string("must hold one JSON object, got ") + document.type_name());
    }
    std::vector<Entry> entries;
    // The library keeps an object's members sorted by key, so entries come out in the order of
    // their names, not in the order of the file.
    for (const auto& [name, value] : document.items()) {
        std::size_t index = 0;
        while (index < keys.size() && keys[index].name != name) ++index;
        // The search ran off the end of the list, so no listed key has this name.
        if (index == keys.size()) {
            std::string known;
            for (const Key& k : keys) known += (known.empty() ? "" : ", ") + k.name;
            source.fail("unknown key " + quoted(name) + " (known keys: " + known + ")");
        }
        // The entry refers to its key by index, so the caller must look it up in the same
        // unchanged list.
        entries.push_back({index, convert(keys[index], source, value)});
    }
    return entries;
}

}  // namespace

std::vector<Entry> read_calibration_file(const std::string& path, const std::vector<Key>& keys,
                                         FileKinds kinds) {
    const Source source{path};
    // Opening a pipe waits for a writer unless it is opened non-blocking.
    const int flags = kinds == FileKinds::regular_only ? O_NONBLOCK : 0;
    // O_CLOEXEC keeps the descriptor from leaking into programs the host starts meanwhile.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (descriptor < 0) source.fail(std::string("cannot open (") + std::strerror(errno) + ")");
    // Closes the descriptor on return and also when fail throws.
    struct Closer {
        int descriptor;
        ~Closer() { close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    // Checks the opened descriptor, not the path, so the file examined is the one read. Folders
    // pass here because read_bounded refuses them with a message of its own.
    if (kinds == FileKinds::regular_only && fstat(descriptor, &status) == 0 &&
        !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        source.fail("is not a regular file (a pipe, socket or device); only a file is read here");
    }
    return read_entries(descriptor, source, keys);
}

// Standard input belongs to the process, so it is left open here.
std::vector<Entry> read_calibration_input(const std::vector<Key>& keys) {
    return read_entries(STDIN_FILENO, Source{"standard input"}, keys);
}

}  // namespace unwarp_calibration
