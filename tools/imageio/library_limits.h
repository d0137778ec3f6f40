// The bounds the library's setters enforce, stated once for the tools'
// own checks, messages and help text.
#ifndef UNWARP_TOOLS_LIBRARY_LIMITS_H
#define UNWARP_TOOLS_LIBRARY_LIMITS_H

#include <cstdint>
#include <string>

namespace unwarp_tools {

// Frames, targets and the origin window hold at most this many pixels.
constexpr int64_t kMaxPixels = 2147483647;

struct IntRange {
    int32_t lowest;
    int32_t highest;
    bool holds(int64_t value) const { return value >= lowest && value <= highest; }
    std::string text() const { return std::to_string(lowest) + ".." + std::to_string(highest); }
};

// unwarp_linear's strength.
constexpr IntRange kToneRange{-64, 63};

}  // namespace unwarp_tools

#endif
