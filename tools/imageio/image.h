// An 8-bit image in memory: rows back to back, `channels` samples per pixel
// (1 for grayscale, 3 for RGB).
#ifndef UNWARP_TOOLS_IMAGE_H
#define UNWARP_TOOLS_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace unwarp_tools {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    std::vector<uint8_t> samples;

    Image() = default;
    Image(int32_t w, int32_t h, int32_t ch, uint8_t fill = 0)
        : width(w),
          height(h),
          channels(ch),
          samples(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                      static_cast<std::size_t>(ch),
                  fill) {}

    std::size_t offset(int32_t x, int32_t y) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)) *
               static_cast<std::size_t>(channels);
    }
    uint8_t* pixel(int32_t x, int32_t y) { return samples.data() + offset(x, y); }
    const uint8_t* pixel(int32_t x, int32_t y) const { return samples.data() + offset(x, y); }
};

// Raised when a file can't be read or written as an image; the message is
// one line and names the file.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace unwarp_tools

#endif
