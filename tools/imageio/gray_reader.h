// Reading the frames the tool rectifies as 8-bit gray: PNG, binary PGM or
// JPEG.
#ifndef UNWARP_TOOLS_GRAY_READER_H
#define UNWARP_TOOLS_GRAY_READER_H

#include <cstdint>
#include <string>

#include "image.h"

namespace unwarp_tools {

// Reads an image as 8-bit gray ("-": standard input), telling PNG, JPEG and
// PGM apart by their first bytes; reads front to back, so pipes work.
// Colour (RGB, palette, colour JPEG) is converted by the rule of
// gray_conversion.h, alpha is dropped and gray PNGs below 8 bits are scaled
// to 8; `*conversion` (when given) then names what was converted, e.g.
// "RGB PNG" or "grayscale PNG with alpha", and is left empty for an image
// stored as gray alone. Anything else
// (missing file, folder, empty file, another format, 16-bit samples, more
// pixels than the library takes, truncated or damaged data) raises
// ImageError. Memory grows with the data that arrives, and data too short
// for the size its header claims fails before the image is allocated.
//
// With `required`, an image whose header gives another size raises
// ImageSizeMismatch as soon as the header is read, before any row is
// decoded or allocated (format errors the header shows come first).
struct RequiredSize {
    uint32_t width;
    uint32_t height;
};

class ImageSizeMismatch : public ImageError {
public:
    ImageSizeMismatch(const std::string& name, uint64_t image_width, uint64_t image_height)
        : ImageError(name + ": the image is " + std::to_string(image_width) + "x" +
                     std::to_string(image_height)),
          width(image_width),
          height(image_height) {}
    uint64_t width, height;
};

// What a path may name: anything that can be read (a pipe waits for its
// writer), or only a regular file (for a host that must not block while it
// reads; a pipe or device is refused without waiting).
enum class ImageFileKinds { readable, regular_only };

Image read_gray_image(const std::string& path, std::string* conversion = nullptr,
                      const RequiredSize* required = nullptr,
                      ImageFileKinds kinds = ImageFileKinds::readable);

}  // namespace unwarp_tools

#endif
