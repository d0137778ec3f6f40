// "-" names standard input or standard output, as for other Unix tools.
#ifndef UNWARP_TOOLS_STREAM_NAMES_H
#define UNWARP_TOOLS_STREAM_NAMES_H

#include <string>

namespace unwarp_tools {

inline bool is_standard_stream(const std::string& path) { return path == "-"; }

// How messages name an input or an output.
inline std::string input_name(const std::string& path) {
    return is_standard_stream(path) ? "standard input" : path;
}
inline std::string output_name(const std::string& path) {
    return is_standard_stream(path) ? "standard output" : path;
}

}  // namespace unwarp_tools

#endif
