// Binary PGM: a text header, then the samples row by row.
#include "pgm_writer.h"

namespace unwarp_tools {

std::vector<uint8_t> encode_pgm(const Image& image, const std::string& name) {
    if (image.channels != 1) {
        throw ImageError(name + ": PGM holds grayscale only, not " +
                         std::to_string(image.channels) + " channels (write .png or .jpg)");
    }
    const std::string header =
        "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.samples.begin(), image.samples.end());
    return bytes;
}

}  // namespace unwarp_tools
