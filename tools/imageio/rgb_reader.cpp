// Reading any PNG as RGB through libpng's simplified read interface.
#include "rgb_reader.h"

#include <png.h>

#include <cstring>

namespace unwarp_tools {

// Reads a PNG in libpng's two steps: the first opens the file and learns its size, the second
// decodes into the Image sized from it.
Image read_png_as_rgb(const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        throw ImageError(path + ": unreadable PNG (" + png.message + ")");
    }
    png.format = PNG_FORMAT_RGB;
    Image image(static_cast<int32_t>(png.width), static_cast<int32_t>(png.height), 3);
    // With no background given, libpng composes alpha onto what the buffer already holds.
    if (png_image_finish_read(&png, nullptr, image.samples.data(), 0, nullptr) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw ImageError(path + ": unreadable PNG (" + reason + ")");
    }
    return image;
}

}  // namespace unwarp_tools
