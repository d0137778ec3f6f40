// A closed range of integers, for the tool's own bounds and their text.
#ifndef UNWARP_TOOLS_INT_RANGE_H
#define UNWARP_TOOLS_INT_RANGE_H

#include <cstdint>
#include <string>

namespace unwarp_tools {

struct IntRange {
    int32_t lowest;
    int32_t highest;
    bool holds(int64_t value) const { return value >= lowest && value <= highest; }
    std::string text() const { return std::to_string(lowest) + ".." + std::to_string(highest); }
};

}  // namespace unwarp_tools

#endif
