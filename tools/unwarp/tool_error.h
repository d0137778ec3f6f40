// The failures the tool reports, each with its own exit status.
#ifndef UNWARP_TOOLS_TOOL_ERROR_H
#define UNWARP_TOOLS_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace unwarp_tools {

enum class ExitCode : int {
    ok = 0,
    usage = 2,          // unknown or malformed option, missing argument
    bad_image = 3,      // an input or reference that is missing, unreadable or not 8-bit gray
    size_mismatch = 4,  // an image whose size is not the source-frame size
    rejected = 5,       // a value the library refused
    failed = 6,         // the output could not be written, or the library failed
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace unwarp_tools

#endif
