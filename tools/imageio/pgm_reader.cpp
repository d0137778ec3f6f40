// Reading an 8-bit gray image from binary PGM (P5) data.
#include "pgm_reader.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "gray_reader.h"
#include "image_size_rules.h"

namespace unwarp_tools {
namespace {

// Header fields of a PGM are separated by whitespace and may be preceded by
// comments that run to the end of the line. A number too large for any
// size the library takes is reported as unwarp_host::kMaxCells + 1.
bool read_pgm_number(InputStream& input, uint64_t* value) {
    int c = input.get();
    while (c != EOF && (std::isspace(c) || c == '#')) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = input.get();
        }
        c = input.get();
    }
    if (c == EOF || !std::isdigit(c)) return false;
    uint64_t number = 0;
    while (c != EOF && std::isdigit(c)) {
        number = std::min(number * 10 + static_cast<uint64_t>(c - '0'),
                          static_cast<uint64_t>(unwarp_host::kMaxCells) + 1);
        c = input.get();
    }
    // Exactly one whitespace character ends the header's last field.
    if (c == EOF || !std::isspace(c)) return false;
    *value = number;
    return true;
}

}  // namespace

Image read_pgm(InputStream& input, const std::string& name, const RequiredSize* required) {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t max_value = 0;
    if (!read_pgm_number(input, &width) || !read_pgm_number(input, &height) ||
        !read_pgm_number(input, &max_value)) {
        throw ImageError(name + ": malformed PGM header");
    }
    if (max_value == 0 || max_value > 65535) {
        throw ImageError(name + ": malformed PGM header (maximum value " +
                         (max_value > 65535 ? "above 65535" : std::to_string(max_value)) + ")");
    }
    if (max_value > 255) {
        throw ImageError(name + ": 16-bit PGM; only 8-bit grayscale images are supported");
    }
    if (!pixel_count_fits(width, height)) {
        throw ImageError(name + ": " + size_out_of_range("PGM", width, height));
    }
    if (required != nullptr && (width != required->width || height != required->height)) {
        throw ImageSizeMismatch(name, width, height);
    }
    const std::size_t size = static_cast<std::size_t>(width * height);
    const std::optional<uint64_t> remaining = input.remaining();
    const auto truncated = [&](uint64_t held) {
        return ImageError(name + ": truncated PGM data (" + std::to_string(held) + " of " +
                          std::to_string(size) + " bytes)");
    };
    if (remaining && *remaining < size) throw truncated(*remaining);

    Image image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.channels = 1;
    if (remaining) image.samples.reserve(size);
    const std::size_t got = input.append(&image.samples, size);
    if (got < size) throw truncated(got);
    return image;
}

}  // namespace unwarp_tools
