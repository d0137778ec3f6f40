#include "gray_reader.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "stream_names.h"

namespace unwarp_tools {
namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The library takes frames of at most this many pixels.
constexpr uint64_t kMaxPixels = 2147483647;
// Deflate expands one input byte into at most 1032 output bytes, so a PNG
// file of N bytes cannot describe more than about 1032 N bytes of rows.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Data from a pipe is taken in pieces of at least this size, and memory
// grows with what has arrived.
constexpr std::size_t kReadPiece = std::size_t{1} << 16;

bool pixel_count_fits(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels &&
           width * height <= kMaxPixels;
}

std::string size_out_of_range(const std::string& what, uint64_t width, uint64_t height) {
    const std::string rule = width == 0 || height == 0
                                 ? "width and height must be > 0"
                                 : "at most 2147483647 pixels, the library's limit";
    return what + " size " + std::to_string(width) + "x" + std::to_string(height) +
           " is out of range (" + rule + ")";
}

// The input: a few bytes already taken to tell the format apart, then the
// rest of the stream, read front to back without seeking so that pipes
// work. `remaining` is known for regular files.
class InputStream {
 public:
    InputStream(std::FILE* file, const unsigned char* prefix, std::size_t prefix_size,
                std::optional<uint64_t> file_size)
        : file_(file), prefix_(prefix, prefix + prefix_size), file_size_(file_size) {
        consumed_ = prefix_size;
    }

    std::FILE* file() const { return file_; }

    int get() {
        if (next_ < prefix_.size()) return prefix_[next_++];
        const int c = std::fgetc(file_);
        if (c != EOF) ++consumed_;
        return c;
    }

    // Bytes the file still holds, when it is a regular file.
    std::optional<uint64_t> remaining() const {
        if (!file_size_) return std::nullopt;
        const uint64_t buffered = prefix_.size() - next_;
        return *file_size_ > consumed_ ? *file_size_ - consumed_ + buffered : buffered;
    }

    // Appends up to `count` bytes to `out`, growing it only as data arrives;
    // returns how many were appended.
    std::size_t append(std::vector<uint8_t>* out, std::size_t count) {
        std::size_t got = 0;
        while (got < count && next_ < prefix_.size()) {
            out->push_back(prefix_[next_++]);
            ++got;
        }
        while (got < count) {
            const std::size_t piece = std::min(count - got, std::max(kReadPiece, out->size()));
            const std::size_t start = out->size();
            out->resize(start + piece);
            const std::size_t read = std::fread(out->data() + start, 1, piece, file_);
            consumed_ += read;
            got += read;
            out->resize(start + read);
            if (read < piece) break;
        }
        return got;
    }

 private:
    std::FILE* file_;
    std::vector<unsigned char> prefix_;
    std::size_t next_ = 0;
    uint64_t consumed_ = 0;
    std::optional<uint64_t> file_size_;
};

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
    int interlace = PNG_INTERLACE_NONE;
};

enum class PngOutcome { decoded, wrong_format, too_large, too_short, failed };

// Reads the rows of an 8-bit grayscale PNG in file order, appending them to
// `rows`: for an interlaced image the seven reduced pass images one after
// the other, otherwise the image itself.
void read_rows(png_structp png, const PngHeader& header, std::vector<uint8_t>* rows) {
    const int passes = header.interlace == PNG_INTERLACE_NONE ? 1 : 7;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 cols = passes == 1 ? header.width : PNG_PASS_COLS(header.width, pass);
        const png_uint_32 count = passes == 1 ? header.height : PNG_PASS_ROWS(header.height, pass);
        if (cols == 0 || count == 0) continue;  // libpng skips empty passes
        for (png_uint_32 y = 0; y < count; ++y) {
            // libpng copies a full-width row even when the pass row is
            // shorter; the bytes past the pass row are dropped again.
            const std::size_t start = rows->size();
            rows->resize(start + header.width);
            png_read_row(png, rows->data() + start, nullptr);
            rows->resize(start + cols);
        }
    }
}

// Decodes the header and, for an 8-bit grayscale image of a size the
// library takes, the rows into `rows` (see read_rows). `file` is past the
// signature; `file_bytes` is the size of a regular file, 0 when unknown.
// Kept free of C++ objects between setjmp and the calls that may jump
// back; `rows` belongs to the caller.
PngOutcome decode_png(std::FILE* file, uint64_t file_bytes, PngHeader* header,
                      std::vector<uint8_t>* rows, PngErrorText* error) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(error->text, sizeof error->text, "out of memory");
        return PngOutcome::failed;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngOutcome::failed;
    }
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bit_depth = png_get_bit_depth(png, info);
    header->color_type = png_get_color_type(png, info);
    header->interlace = png_get_interlace_type(png, info);

    PngOutcome outcome = PngOutcome::decoded;
    if (header->bit_depth != 8 || header->color_type != PNG_COLOR_TYPE_GRAY) {
        outcome = PngOutcome::wrong_format;
    } else if (!pixel_count_fits(header->width, header->height)) {
        outcome = PngOutcome::too_large;
    } else if (file_bytes != 0 && uint64_t{header->height} * (uint64_t{header->width} + 1) >
                                      kMaxDeflateRatio * (file_bytes + 1024)) {
        outcome = PngOutcome::too_short;
    } else {
        png_read_update_info(png, info);
        try {
            read_rows(png, *header, rows);
        } catch (const std::bad_alloc&) {
            png_destroy_read_struct(&png, &info, nullptr);
            std::snprintf(error->text, sizeof error->text, "out of memory");
            return PngOutcome::failed;
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return outcome;
}

// Puts the seven reduced images of an interlaced PNG together.
std::vector<uint8_t> deinterlace(const std::vector<uint8_t>& passes, uint32_t width,
                                 uint32_t height) {
    std::vector<uint8_t> image(std::size_t{width} * height);
    std::size_t next = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint32_t cols = PNG_PASS_COLS(width, pass);
        const uint32_t count = PNG_PASS_ROWS(height, pass);
        if (cols == 0 || count == 0) continue;
        for (uint32_t y = 0; y < count; ++y) {
            const std::size_t row =
                std::size_t{y} * PNG_PASS_ROW_OFFSET(pass) + PNG_PASS_START_ROW(pass);
            for (uint32_t x = 0; x < cols; ++x) {
                const std::size_t col =
                    std::size_t{x} * PNG_PASS_COL_OFFSET(pass) + PNG_PASS_START_COL(pass);
                image[row * width + col] = passes[next++];
            }
        }
    }
    return image;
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

Image read_png(InputStream& input, const std::string& name) {
    PngHeader header;
    std::vector<uint8_t> rows;
    PngErrorText error{};
    const uint64_t file_bytes = input.remaining().value_or(0);
    switch (decode_png(input.file(), file_bytes, &header, &rows, &error)) {
        case PngOutcome::decoded: break;
        case PngOutcome::wrong_format:
            throw ImageError(name + ": " + std::to_string(header.bit_depth) + "-bit " +
                             describe_png_colour(header.color_type) +
                             " PNG; only 8-bit grayscale images are supported");
        case PngOutcome::too_large:
            throw ImageError(name + ": " + size_out_of_range("PNG", header.width, header.height));
        case PngOutcome::too_short:
            throw ImageError(name + ": truncated PNG data (" + std::to_string(file_bytes) +
                             " bytes cannot hold a " + std::to_string(header.width) + "x" +
                             std::to_string(header.height) + " image)");
        case PngOutcome::failed: throw ImageError(name + ": unreadable PNG (" + error.text + ")");
    }
    Image image;
    image.width = static_cast<int32_t>(header.width);
    image.height = static_cast<int32_t>(header.height);
    image.channels = 1;
    image.samples = header.interlace == PNG_INTERLACE_NONE
                        ? std::move(rows)
                        : deinterlace(rows, header.width, header.height);
    return image;
}

// Header fields of a PGM are separated by whitespace and may be preceded by
// comments that run to the end of the line. A number too large for any
// size the library takes is reported as kMaxPixels + 1.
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
        number = std::min(number * 10 + static_cast<uint64_t>(c - '0'), kMaxPixels + 1);
        c = input.get();
    }
    // Exactly one whitespace character ends the header's last field.
    if (c == EOF || !std::isspace(c)) return false;
    *value = number;
    return true;
}

Image read_pgm(InputStream& input, const std::string& name) {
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

}  // namespace

Image read_gray_image(const std::string& path) {
    const std::string name = input_name(path);
    const bool standard = is_standard_stream(path);
    FilePtr file(standard ? stdin : std::fopen(path.c_str(), "rb"),
                 standard ? +[](std::FILE*) { return 0; } : &std::fclose);
    if (!file) throw ImageError(name + ": cannot open (" + std::strerror(errno) + ")");

    struct stat status {};
    std::optional<uint64_t> file_size;
    if (fstat(fileno(file.get()), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw ImageError(name + ": is a folder, not an image");
        if (S_ISREG(status.st_mode)) file_size = static_cast<uint64_t>(status.st_size);
    }

    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
    InputStream input(file.get(), magic, got, file_size);
    if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
        return read_png(input, name);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] == '5') {
        input.get();
        input.get();
        return read_pgm(input, name);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] == '2') {
        throw ImageError(name + ": plain (ASCII) PGM; only binary PGM (P5) is supported");
    }
    throw ImageError(name + ": not a PNG or binary PGM image");
}

}  // namespace unwarp_tools
