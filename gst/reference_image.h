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

// Reads the file into *out; on failure returns false and says why in *why.
bool read_gray_image(const std::string& path, GrayImage* out, std::string* why);

}  // namespace unwarp_gst

#endif
