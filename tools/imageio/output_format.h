// Which file format an output is written in, chosen by its name.
#ifndef UNWARP_TOOLS_OUTPUT_FORMAT_H
#define UNWARP_TOOLS_OUTPUT_FORMAT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "library_limits.h"

namespace unwarp_tools {

enum class ImageFormat { png, pgm, jpeg };

// libjpeg's quality scale.
constexpr IntRange kJpegQualityRange{1, 100};

struct EncodeSettings {
    ImageFormat format = ImageFormat::png;
    int jpeg_quality = 90;  // 1..100
};

// The format the destination's extension names, in any letter case: .png,
// .pgm, .jpg or .jpeg. A destination that is a stream rather than a file
// (standard output "-", an existing FIFO or device; a folder too, which
// staging then refuses) and has none of these
// extensions is written as PNG. Any other name: nullopt.
std::optional<ImageFormat> output_format_for(const std::string& destination);

// The extensions output_format_for() knows, for messages: ".png, .pgm, .jpg or .jpeg".
std::string known_output_extensions();

// Encodes `image` in memory; `name` only labels the error. Raises
// ImageError when the format can't hold the image.
std::vector<uint8_t> encode_image(const Image& image, const EncodeSettings& settings,
                                  const std::string& name);

}  // namespace unwarp_tools

#endif
