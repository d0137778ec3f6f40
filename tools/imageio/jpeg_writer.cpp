// JPEG encoding through libjpeg(-turbo) into memory.
#include "jpeg_writer.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace unwarp_tools {
namespace {

// libjpeg reports a failure through error_exit, which must not return:
// the message is kept and control jumps back to compress().
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

void on_jpeg_error(j_common_ptr info) {
    // `manager` is the first member, so the pointer libjpeg holds is ours.
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    (*info->err->format_message)(info, failure->text);
    std::longjmp(failure->jump, 1);
}

// Kept free of C++ objects between setjmp and the calls that may jump
// back. On success *buffer (malloc'ed by libjpeg) holds *size bytes.
bool compress(const Image& image, int quality, unsigned char** buffer, unsigned long* size,
              JpegFailure* failure) {
    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&failure->manager);
    failure->manager.error_exit = on_jpeg_error;
    if (setjmp(failure->jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.channels;
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
    while (info.next_scanline < info.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(image.samples.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::vector<uint8_t> encode_jpeg(const Image& image, int quality, const std::string& name) {
    if (image.channels != 1 && image.channels != 3) {
        throw ImageError(name + ": cannot encode " + std::to_string(image.channels) +
                         " channels as JPEG");
    }
    if (image.width > kMaxJpegSide || image.height > kMaxJpegSide) {
        throw ImageError(name + ": " + std::to_string(image.width) + " x " +
                         std::to_string(image.height) + " is too large for JPEG (at most " +
                         std::to_string(kMaxJpegSide) + " pixels a side; write .png instead)");
    }
    JpegFailure failure{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool done = compress(image, quality, &buffer, &size, &failure);
    std::vector<uint8_t> bytes;
    if (done) bytes.assign(buffer, buffer + size);
    std::free(buffer);
    if (!done) throw ImageError(name + ": cannot write JPEG (" + failure.text + ")");
    return bytes;
}

}  // namespace unwarp_tools
