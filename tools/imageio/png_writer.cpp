#include "png_writer.h"

#include <png.h>

#include <cstring>

namespace unwarp_tools {

void write_png(std::FILE* file, const Image& image, const std::string& name) {
    if (image.channels != 1 && image.channels != 3) {
        throw ImageError(name + ": cannot encode " + std::to_string(image.channels) +
                         " channels as PNG");
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    if (png_image_write_to_stdio(&png, file, 0, image.samples.data(), 0, nullptr) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw ImageError(name + ": cannot write PNG (" + reason + ")");
    }
}

}  // namespace unwarp_tools
