/*
 * Loads an 8-bit grayscale image of a required size from a regular file. The whole file is read
 * into memory, its first bytes select the PNG or binary PGM decoder, and the decoder checks the
 * header before it touches samples. The outcome is read, other_size or failed: on other_size the
 * output holds the size found and no samples, and on failed the output is left as it was and the
 * reason is in why.
 */
#include "reference_image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace unwarp_gst {
namespace {

// Bounds width times height, not each side: 40000x40000 passes, 50000x50000 is refused.
constexpr int64_t kMaxPixels = 2147483647;

// Binary PGM: "P5", width, height, maxval 255, one whitespace, samples.
// Comments (#...) may stand between the header fields.
ReadOutcome read_pgm(const std::vector<uint8_t>& bytes, Size required, GrayImage* out,
                     std::string* why) {
    // Starts past "P5", which the caller has matched. For "P5\n4 2\n255\n" the fields end at index
    // 10, the samples start at 11, and 8 bytes must follow.
    std::size_t pos = 2;
    // Skips whitespace and comments, then parses one decimal number, leaving pos on the byte after
    // its last digit. Returns false if no digit is found.
    auto field = [&](int64_t* value) {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (std::isspace(bytes[pos])) {
                ++pos;
            } else {
                break;
            }
        }
        int64_t v = 0;
        std::size_t digits = 0;
        // Eleven digits at most, so v cannot overflow 64 bits.
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && digits < 11) {
            v = v * 10 + (bytes[pos++] - '0');
            ++digits;
        }
        *value = v;
        return digits > 0;
    };
    int64_t width = 0, height = 0, maxval = 0;
    if (!field(&width) || !field(&height) || !field(&maxval) || pos >= bytes.size() ||
        !std::isspace(bytes[pos])) {
        *why = "malformed PGM header";
        return ReadOutcome::failed;
    }
    // Skips exactly one byte. A further skip over whitespace would eat samples whose value happens
    // to be 10 or 32.
    ++pos;
    if (maxval != 255) {
        *why = "PGM with maxval " + std::to_string(maxval) + ", not an 8-bit image";
        return ReadOutcome::failed;
    }
    if (width <= 0 || height <= 0 || width * height > kMaxPixels) {
        *why = "PGM size " + std::to_string(width) + "x" + std::to_string(height) +
               " is empty or too large";
        return ReadOutcome::failed;
    }
    const Size size{static_cast<int32_t>(width), static_cast<int32_t>(height)};
    // Compared before the data length, so a truncated file of another size still reports
    // other_size.
    if (size != required) {
        out->size = size;
        out->samples.clear();
        return ReadOutcome::other_size;
    }
    const auto count = static_cast<std::size_t>(width * height);
    // The header check left pos at or below the size, so the subtraction cannot wrap. Bytes after
    // the samples are ignored.
    if (bytes.size() - pos < count) {
        *why = "PGM data is truncated";
        return ReadOutcome::failed;
    }
    out->size = size;
    out->samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                        bytes.begin() + static_cast<std::ptrdiff_t>(pos + count));
    return ReadOutcome::read;
}

// Read cursor over the file bytes, which it only references. It starts at 8 because the caller has
// already matched the signature.
struct PngReader {
    const std::vector<uint8_t>& bytes;
    std::size_t pos = 8;
};

void png_read_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // png_error does not return, so the copy runs only when enough bytes remain.
    if (reader->bytes.size() - reader->pos < length) png_error(png, "truncated PNG data");
    std::memcpy(data, reader->bytes.data() + reader->pos, length);
    reader->pos += length;
}

// libpng requires its error handler not to return. This one stores the message in the caller's why
// and jumps to the setjmp in read_png.
void png_fail(png_structp png, png_const_charp message) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    *why = message;
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

ReadOutcome read_png(const std::vector<uint8_t>& bytes, Size required, GrayImage* out,
                     std::string* why) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, why, png_fail, png_ignore_warning);
    if (png == nullptr) {
        *why = "cannot start the PNG reader";
        return ReadOutcome::failed;
    }
    png_infop info = png_create_info_struct(png);
    PngReader reader{bytes};
    std::vector<png_bytep> rows;
    GrayImage image;
    // No C++ object with a destructor is created between setjmp and the
    // calls that may jump back to it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ReadOutcome::failed;
    }
    png_set_read_fn(png, &reader, png_read_bytes);
    // Tells libpng that the signature is already consumed, matching the cursor's start at 8.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    // No libpng conversions are set up, so only this format gives rows of exactly one byte per
    // pixel, as the row pointers below assume.
    if (colour != PNG_COLOR_TYPE_GRAY || depth != 8) {
        *why = "not an 8-bit grayscale PNG";
        png_destroy_read_struct(&png, &info, nullptr);
        return ReadOutcome::failed;
    }
    // Widened first, since 65536x65536 would wrap to 0 in 32 bits. Passing this also makes both
    // sides fit the int32_t casts below.
    if (int64_t{width} * height > kMaxPixels) {
        *why = "PNG is too large";
        png_destroy_read_struct(&png, &info, nullptr);
        return ReadOutcome::failed;
    }
    if (int64_t{width} != required.width || int64_t{height} != required.height) {
        out->size = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
        out->samples.clear();
        png_destroy_read_struct(&png, &info, nullptr);
        return ReadOutcome::other_size;
    }
    image.size = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    image.samples.resize(std::size_t{width} * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.samples.data() + std::size_t{y} * width;
    // Decodes into the local image, so an error jump halfway leaves the caller's output untouched.
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    *out = std::move(image);
    return ReadOutcome::read;
}

}  // namespace

ReadOutcome read_gray_image(const std::string& path, Size required, GrayImage* out,
                            std::string* why) {
    // Opened without waiting for a pipe's writer: the setter reads the
    // image, and only a regular file is taken.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        *why = std::string("cannot open (") + std::strerror(errno) + ")";
        return ReadOutcome::failed;
    }
    // Closes the descriptor on every return path below.
    struct Closer {
        int descriptor;
        ~Closer() { close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *why = S_ISDIR(status.st_mode)
                   ? "is a folder, not an image"
                   : "is not a regular file (a pipe, socket or device); only a file is read here";
        return ReadOutcome::failed;
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(descriptor, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("cannot read (") + std::strerror(errno) + ")";
            return ReadOutcome::failed;
        }
        // The file may have shrunk since fstat; the buffer is then cut to what was read, and the
        // decoders detect missing data.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) {
        return read_png(bytes, required, out, why);
    }
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5') {
        return read_pgm(bytes, required, out, why);
    }
    *why = "neither an 8-bit grayscale PNG nor a binary PGM";
    return ReadOutcome::failed;
}

}  // namespace unwarp_gst
