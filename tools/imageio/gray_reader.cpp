#include "gray_reader.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace unwarp_tools {
namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

constexpr int32_t kMaxSide = 1 << 16;

struct PngErrorText {
    char text[200];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
};

// Decodes the header, and the samples when the header describes an 8-bit
// grayscale image. Kept free of C++ objects between setjmp and the calls
// that may jump back; `samples` belongs to the caller.
bool decode_png(std::FILE* file, PngHeader* header, std::vector<uint8_t>* samples,
                PngErrorText* error) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(error->text, sizeof error->text, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(error->text, sizeof error->text, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_init_io(png, file);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bit_depth = png_get_bit_depth(png, info);
    header->color_type = png_get_color_type(png, info);
    if (header->bit_depth == 8 && header->color_type == PNG_COLOR_TYPE_GRAY) {
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        samples->assign(static_cast<std::size_t>(header->width) * header->height, 0);
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < header->height; ++y) {
                png_read_row(png, samples->data() + static_cast<std::size_t>(y) * header->width,
                             nullptr);
            }
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

const char* describe_png_colour(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: return "grayscale";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "grayscale with alpha";
        case PNG_COLOR_TYPE_PALETTE: return "palette";
        case PNG_COLOR_TYPE_RGB: return "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
        default: return "unknown colour type";
    }
}

Image read_png(std::FILE* file, const std::string& path) {
    PngHeader header;
    std::vector<uint8_t> samples;
    PngErrorText error{};
    if (!decode_png(file, &header, &samples, &error)) {
        throw ImageError(path + ": unreadable PNG (" + error.text + ")");
    }
    if (header.bit_depth != 8 || header.color_type != PNG_COLOR_TYPE_GRAY) {
        throw ImageError(path + ": " + std::to_string(header.bit_depth) + "-bit " +
                         describe_png_colour(header.color_type) +
                         " PNG; only 8-bit grayscale images are supported");
    }
    Image image;
    image.width = static_cast<int32_t>(header.width);
    image.height = static_cast<int32_t>(header.height);
    image.channels = 1;
    image.samples = std::move(samples);
    return image;
}

// Header fields of a PGM are separated by whitespace and may be preceded by
// comments that run to the end of the line.
bool read_pgm_number(std::FILE* file, long* value) {
    int c = std::fgetc(file);
    while (c != EOF && (std::isspace(c) || c == '#')) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::fgetc(file);
        }
        c = std::fgetc(file);
    }
    if (c == EOF || !std::isdigit(c)) return false;
    long number = 0;
    while (c != EOF && std::isdigit(c)) {
        if (number > kMaxSide) return false;
        number = number * 10 + (c - '0');
        c = std::fgetc(file);
    }
    // Exactly one whitespace character ends the header's last field.
    if (c == EOF || !std::isspace(c)) return false;
    *value = number;
    return true;
}

Image read_pgm(std::FILE* file, const std::string& path) {
    long width = 0;
    long height = 0;
    long max_value = 0;
    if (!read_pgm_number(file, &width) || !read_pgm_number(file, &height) ||
        !read_pgm_number(file, &max_value)) {
        throw ImageError(path + ": malformed PGM header");
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        throw ImageError(path + ": PGM size " + std::to_string(width) + "x" +
                         std::to_string(height) + " is out of range");
    }
    if (max_value <= 0 || max_value > 65535) {
        throw ImageError(path + ": malformed PGM header (maximum value " +
                         std::to_string(max_value) + ")");
    }
    if (max_value > 255) {
        throw ImageError(path + ": 16-bit PGM; only 8-bit grayscale images are supported");
    }
    Image image(static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
    if (std::fread(image.samples.data(), 1, image.samples.size(), file) != image.samples.size()) {
        throw ImageError(path + ": truncated PGM data");
    }
    return image;
}

}  // namespace

Image read_gray_image(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw ImageError(path + ": cannot open (" + std::strerror(errno) + ")");

    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
    if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
        std::rewind(file.get());
        return read_png(file.get(), path);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] == '5') {
        std::fseek(file.get(), 2, SEEK_SET);
        return read_pgm(file.get(), path);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] == '2') {
        throw ImageError(path + ": plain (ASCII) PGM; only binary PGM (P5) is supported");
    }
    throw ImageError(path + ": not a PNG or binary PGM image");
}

}  // namespace unwarp_tools
