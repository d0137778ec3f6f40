// Reading a calibration file: one JSON object of parameters, each key one
// the caller lists with the shape of its value. The command-line tool and
// the GStreamer element read their files through this one reader, within
// the same bounds and with the same messages.
#ifndef UNWARP_CALIBRATION_READER_H
#define UNWARP_CALIBRATION_READER_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "parameter_limits.h"

namespace unwarp_calibration {

// A calibration is a few hundred bytes; larger files are refused unread.
constexpr auto kMaxCalibrationBytes = static_cast<std::size_t>(unwarp_host::kCalibrationBytes);
// An object of arrays is two levels deep; deeper nesting is refused while
// parsing, before any value is built.
constexpr auto kMaxCalibrationDepth = static_cast<std::size_t>(unwarp_host::kCalibrationDepth);

// What a key's value is: a switch (true or false in a file), integers, the
// name of a choice, or a file name.
enum class ValueKind { none, integers, choice, file };

struct Key {
    std::string name;  // "grid"
    ValueKind kind = ValueKind::none;
    std::size_t count = 1;                              // integers: how many (1: a single integer)
    std::string value_name;                             // integers: their names, e.g. "W,H"
    const std::vector<std::string>* choices = nullptr;  // choice: the names, in order
};

// A value: the integers of an integer or list key, the index of a choice,
// the text of a file name, or the state of a switch.
struct Value {
    std::vector<int32_t> integers;
    std::string text;
    bool on = false;
};

struct Entry {
    std::size_t key;  // index into the keys the file was read against
    Value value;
};

// A file that can't be used; what() names the file ("standard input" for
// standard input), and the key where there is one.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a path may name: anything that can be read (a pipe waits for its
// writer), or only a regular file (for a host that must not block in a
// setter; a pipe or device is refused without waiting).
enum class FileKinds { readable, regular_only };

// Every key the file at `path` holds, in the order of their names, each
// value checked against its key. Throws FileError for a file that can't be
// read, is a folder, is empty or larger than kMaxCalibrationBytes, isn't
// JSON, nests deeper than kMaxCalibrationDepth or isn't an object, holds
// a key twice in one object, an unknown key, or a value of the wrong type
// or length, and with
// regular_only for anything but a regular file. Keys and values are quoted
// in messages by a short prefix only.
std::vector<Entry> read_calibration_file(const std::string& path, const std::vector<Key>& keys,
                                         FileKinds kinds = FileKinds::readable);

// The same for standard input.
std::vector<Entry> read_calibration_input(const std::vector<Key>& keys);

}  // namespace unwarp_calibration

#endif
