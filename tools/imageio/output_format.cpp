// The output's format by extension, and the encoder for each format.
#include "output_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "jpeg_writer.h"
#include "pgm_writer.h"
#include "png_writer.h"
#include "stream_names.h"

namespace unwarp_tools {
namespace {

std::string lower_extension(const std::string& destination) {
    std::string extension = std::filesystem::path(destination).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Standard output, or an existing destination (through symbolic links)
// that is not a regular file: a FIFO, a device, a socket (or a folder,
// which staging refuses with its own message).
bool is_stream(const std::string& destination) {
    if (is_standard_stream(destination)) return true;
    struct stat status {};
    if (stat(destination.c_str(), &status) != 0) return false;
    return !S_ISREG(status.st_mode);
}

}  // namespace

std::optional<ImageFormat> output_format_for(const std::string& destination) {
    const std::string extension = lower_extension(destination);
    if (extension == ".png") return ImageFormat::png;
    if (extension == ".pgm") return ImageFormat::pgm;
    if (extension == ".jpg" || extension == ".jpeg") return ImageFormat::jpeg;
    if (is_stream(destination)) return ImageFormat::png;
    return std::nullopt;
}

std::string known_output_extensions() { return ".png, .pgm, .jpg or .jpeg"; }

std::vector<uint8_t> encode_image(const Image& image, const EncodeSettings& settings,
                                  const std::string& name) {
    switch (settings.format) {
        case ImageFormat::png: break;
        case ImageFormat::pgm: return encode_pgm(image, name);
        case ImageFormat::jpeg: return encode_jpeg(image, settings.jpeg_quality, name);
    }
    return encode_png(image, name);
}

}  // namespace unwarp_tools
