// The library's status codes in words.
#include "status_text.h"

#include "unwarp.h"
#include "unwarp_parallel.h"

namespace unwarp_tools {

// Puts a library status into words, followed by its number. Each listed case leaves its
// parenthesis open, and the last return adds the number and closes it.
std::string describe_status(int32_t status) {
    const char* words = "unknown status";
    switch (status) {
        case UNWARP_OK: words = "success (UNWARP_OK"; break;
        case UNWARP_E_HANDLE: words = "invalid handle (UNWARP_E_HANDLE"; break;
        case UNWARP_E_NOMEM: words = "out of memory (UNWARP_E_NOMEM"; break;
        case UNWARP_E_PARAM: words = "argument rejected (UNWARP_E_PARAM"; break;
        case UNWARP_E_BUFFER: words = "missing buffer (UNWARP_E_BUFFER"; break;
        case UNWARP_E_RUNNER: words = "the thread pool failed (UNWARP_E_RUNNER"; break;
        // Returns whole text itself: through the last return, 99 would read "unknown status, 99)".
        default: return "unknown status (" + std::to_string(status) + ")";
    }
    return std::string(words) + ", " + std::to_string(status) + ")";
}

}  // namespace unwarp_tools
