// PNG encoding through libpng's simplified write interface.
#include "png_writer.h"

#include <png.h>

#include <cstring>

namespace unwarp_tools {
namespace {

// Turns an Image into a PNG, either written to an open file or returned as bytes. Both ways start
// from describe(), which refuses channel counts other than 1 and 3 and fills in the header libpng
// works from, and both end in fail() when libpng reports an error.
png_image describe(const Image& image, const std::string& name) {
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
    return png;
}

[[noreturn]] void fail(png_image& png, const std::string& name) {
    const std::string reason = png.message;
    // The throw leaves no later chance to free what libpng holds.
    png_image_free(&png);
    throw ImageError(name + ": cannot write PNG (" + reason + ")");
}

}  // namespace

void write_png(std::FILE* file, const Image& image, const std::string& name) {
    png_image png = describe(image, name);
    if (png_image_write_to_stdio(&png, file, 0, image.samples.data(), 0, nullptr) == 0) {
        fail(png, name);
    }
}

std::vector<uint8_t> encode_png(const Image& image, const std::string& name) {
    png_image png = describe(image, name);
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes no data and only stores the needed size, which the second
    // call then takes as the buffer's capacity.
    if (png_image_write_to_memory(&png, nullptr, &size, 0, image.samples.data(), 0, nullptr) == 0) {
        fail(png, name);
    }
    std::vector<uint8_t> bytes(size);
    if (png_image_write_to_memory(&png, bytes.data(), &size, 0, image.samples.data(), 0, nullptr) ==
        0) {
        fail(png, name);
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace unwarp_tools
