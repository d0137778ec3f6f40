// The rule that turns a colour pixel into a gray one, the same as the
// calibration tool's (OpenCV's conversion of 8-bit colour to gray):
// 0.299 R + 0.587 G + 0.114 B in 15-bit fixed point, rounded to nearest.
#ifndef UNWARP_TOOLS_GRAY_CONVERSION_H
#define UNWARP_TOOLS_GRAY_CONVERSION_H

#include <cstddef>
#include <cstdint>

namespace unwarp_tools {

// How messages state the rule.
constexpr const char* kGrayRule = "0.299 R + 0.587 G + 0.114 B";

constexpr uint8_t gray_of(uint8_t red, uint8_t green, uint8_t blue) {
    // The weights sum to 32768, so white stays 255.
    return static_cast<uint8_t>((9798u * red + 19235u * green + 3735u * blue + 16384u) >> 15);
}

// Converts `count` interleaved RGB pixels into `gray` (which may not
// overlap `rgb` unless it starts at the same address).
inline void rgb_row_to_gray(const uint8_t* rgb, uint8_t* gray, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        gray[i] = gray_of(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    }
}

}  // namespace unwarp_tools

#endif
