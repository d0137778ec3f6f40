// The sizes the image readers take: what the library takes, with a
// message naming the rule a size breaks.
#ifndef UNWARP_TOOLS_IMAGE_SIZE_RULES_H
#define UNWARP_TOOLS_IMAGE_SIZE_RULES_H

#include <cstdint>
#include <string>

#include "parameter_limits.h"

namespace unwarp_tools {

inline bool pixel_count_fits(uint64_t width, uint64_t height) {
    const uint64_t limit = static_cast<uint64_t>(unwarp_host::kMaxCells);
    return width > 0 && height > 0 && width <= limit && height <= limit && width * height <= limit;
}

inline std::string size_out_of_range(const std::string& what, uint64_t width, uint64_t height) {
    const std::string rule =
        width == 0 || height == 0
            ? "width and height must be > 0"
            : "at most " + std::to_string(unwarp_host::kMaxCells) + " pixels, the library's limit";
    return what + " size " + std::to_string(width) + "x" + std::to_string(height) +
           " is out of range (" + rule + ")";
}

}  // namespace unwarp_tools

#endif
