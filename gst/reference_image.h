// Reading the dark and bright reference images: 8-bit grayscale PNG or
// binary PGM, as the tool takes them.
#ifndef UNWARP_GST_REFERENCE_IMAGE_H
#define UNWARP_GST_REFERENCE_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "settings.h"

namespace unwarp_gst {

struct GrayImage {
    Size size;
    std::vector<uint8_t> samples;  // rows back to back
};

enum class ReadOutcome { read, failed, other_size };

// Reads the file into *out; on failure says why in *why. An image whose
// header gives another size than `required` is not decoded: other_size,
// with that size in out->size and no samples.
ReadOutcome read_gray_image(const std::string& path, Size required, GrayImage* out,
                            std::string* why);

}  // namespace unwarp_gst

#endif
