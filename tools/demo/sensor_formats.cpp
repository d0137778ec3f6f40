// The demo sensor's frame formats: gray and the GRBG colour mosaic.
#include "sensor_formats.h"

#include <cmath>

namespace unwarp_tools {

// The three weights add up to 1, so the rounded result stays within 0 to 255 and white remains
// 255.
Image to_gray(const Image& rgb) {
    Image gray(rgb.width, rgb.height, 1);
    for (int32_t y = 0; y < rgb.height; ++y) {
        for (int32_t x = 0; x < rgb.width; ++x) {
            const uint8_t* p = rgb.pixel(x, y);
            *gray.pixel(x, y) =
                static_cast<uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
        }
    }
    return gray;
}

Image to_grbg_mosaic(const Image& rgb) {
    constexpr int kRed = 0, kGreen = 1, kBlue = 2;
    Image mosaic(rgb.width, rgb.height, 1);
    for (int32_t y = 0; y < rgb.height; ++y) {
        for (int32_t x = 0; x < rgb.width; ++x) {
            const bool odd_column = x % 2 != 0;
            const bool odd_row = y % 2 != 0;
            // Even rows read green, red, green, red and odd rows blue, green, blue, green: (0, 0)
            // is green, (1, 0) red, (0, 1) blue and (1, 1) green. Each pixel keeps one channel's
            // value and drops the other two.
            const int channel = odd_column == odd_row ? kGreen : (odd_column ? kRed : kBlue);
            *mosaic.pixel(x, y) = rgb.pixel(x, y)[channel];
        }
    }
    return mosaic;
}

}  // namespace unwarp_tools
