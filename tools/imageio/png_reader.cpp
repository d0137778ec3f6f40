// Reading an 8-bit gray image from PNG data, within the data's own bounds.
#include "png_reader.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "gray_conversion.h"
#include "gray_reader.h"
#include "image_size_rules.h"

namespace unwarp_tools {
namespace {

// Deflate expands one input byte into at most 1032 output bytes, so a PNG
// file of N bytes cannot describe more than about 1032 N bytes of rows.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Where each of Adam7's seven passes starts and how far apart its pixels
// lie (1 << shift), in columns and rows; libpng's PNG_PASS_* macros in
// unsigned arithmetic.
struct Adam7Pass {
    unsigned start_column, column_shift, start_row, row_shift;
};
constexpr Adam7Pass kAdam7[7] = {{0, 3, 0, 3}, {4, 3, 0, 3}, {0, 2, 4, 3}, {2, 2, 0, 2},
                                 {0, 1, 2, 2}, {1, 1, 0, 1}, {0, 0, 1, 1}};

const Adam7Pass& adam7(int pass) { return kAdam7[static_cast<std::size_t>(pass)]; }

png_uint_32 pass_extent(png_uint_32 size, unsigned start, unsigned shift) {
    return static_cast<png_uint_32>((uint64_t{size} + (1u << shift) - 1u - start) >> shift);
}
png_uint_32 pass_columns(png_uint_32 width, int pass) {
    return pass_extent(width, adam7(pass).start_column, adam7(pass).column_shift);
}
png_uint_32 pass_rows(png_uint_32 height, int pass) {
    return pass_extent(height, adam7(pass).start_row, adam7(pass).row_shift);
}

// Where a PNG's reading stands, for the message when its data ends early
// or can't be read; filled by the read callback and read_rows.
struct PngProgress {
    std::FILE* file;
    uint64_t bytes;      // read so far, the signature included
    bool data_ended;     // the file ended before libpng had what it needed
    int read_errno;      // the system's reason when reading failed, else 0
    int pass;            // of an interlaced image, from 0; -1 before the rows
    uint32_t row;        // rows of the current pass done
    uint32_t pass_rows;  // rows the current pass has
    char text[200];      // libpng's message
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* progress = static_cast<PngProgress*>(png_get_error_ptr(png));
    std::snprintf(progress->text, sizeof progress->text, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_png_data(png_structp png, png_bytep data, png_size_t length) {
    auto* progress = static_cast<PngProgress*>(png_get_io_ptr(png));
    const std::size_t got = std::fread(data, 1, length, progress->file);
    progress->bytes += got;
    if (got == length) return;
    if (std::ferror(progress->file)) {
        progress->read_errno = errno;
        png_error(png, "read error");
    }
    progress->data_ended = true;
    png_error(png, "the data ends early");
}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = PNG_INTERLACE_NONE;
    int channels = 1;  // after the transforms: 1 gray, 3 RGB
};

enum class PngOutcome { decoded, wrong_format, too_large, other_size, too_short, failed };

bool other_size(const RequiredSize* required, uint64_t width, uint64_t height) {
    return required != nullptr && (width != required->width || height != required->height);
}

// Reads the rows in file order, as gray, appending them to `gray`: for an
// interlaced image the seven reduced pass images one after the other,
// otherwise the image itself. libpng's own de-interlacing is not used: it
// needs the whole image allocated before the first pass arrives, so memory
// would follow the size the header claims rather than the data that came.
// `row` holds one decoded row.
void read_rows(png_structp png, const PngHeader& header, std::vector<uint8_t>* gray,
               std::vector<uint8_t>* row, PngProgress* progress) {
    const int passes = header.interlace == PNG_INTERLACE_NONE ? 1 : 7;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 cols = passes == 1 ? header.width : pass_columns(header.width, pass);
        const png_uint_32 count = passes == 1 ? header.height : pass_rows(header.height, pass);
        if (cols == 0 || count == 0) continue;  // libpng skips empty passes
        progress->pass = pass;
        progress->pass_rows = count;
        for (png_uint_32 y = 0; y < count; ++y) {
            progress->row = y;
            // libpng fills a full-width row even when the pass row is
            // shorter; only the pass row's pixels are kept.
            png_read_row(png, row->data(), nullptr);
            const std::size_t start = gray->size();
            gray->resize(start + cols);
            if (header.channels == 1) {
                std::memcpy(gray->data() + start, row->data(), cols);
            } else {
                rgb_row_to_gray(row->data(), gray->data() + start, cols);
            }
        }
    }
    progress->pass = passes;
}

// Decodes the header and, for an 8-bit image of a size the library takes,
// the rows as gray into `gray` (see read_rows): palette images are
// expanded, gray below 8 bits scaled up, alpha dropped and colour
// converted. `file_bytes` is the size of a regular file, 0 when unknown.
// Kept free of C++ objects between setjmp and the calls that may jump
// back; `gray` and `row` belong to the caller.
PngOutcome decode_png(uint64_t file_bytes, const RequiredSize* required, PngHeader* header,
                      std::vector<uint8_t>* gray, std::vector<uint8_t>* row,
                      PngProgress* progress) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, progress, on_png_error, on_png_warning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(progress->text, sizeof progress->text, "out of memory");
        return PngOutcome::failed;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngOutcome::failed;
    }
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_read_fn(png, progress, read_png_data);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bit_depth = png_get_bit_depth(png, info);
    header->color_type = png_get_color_type(png, info);
    header->interlace = png_get_interlace_type(png, info);
    // The rows as stored, before any transform, bound what the data holds.
    const uint64_t stored_row = png_get_rowbytes(png, info);

    PngOutcome outcome = PngOutcome::decoded;
    if (header->bit_depth > 8) {
        outcome = PngOutcome::wrong_format;
    } else if (!pixel_count_fits(header->width, header->height)) {
        outcome = PngOutcome::too_large;
    } else if (other_size(required, header->width, header->height)) {
        outcome = PngOutcome::other_size;
    } else if (file_bytes != 0 && uint64_t{header->height} * (stored_row + 1) >
                                      kMaxDeflateRatio * (file_bytes + 1024)) {
        outcome = PngOutcome::too_short;
    } else {
        if (header->color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (header->color_type == PNG_COLOR_TYPE_GRAY && header->bit_depth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        // Alpha, stored or expanded from a palette's tRNS chunk, is dropped.
        if ((header->color_type & PNG_COLOR_MASK_ALPHA) != 0 ||
            png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
            png_set_strip_alpha(png);
        }
        png_read_update_info(png, info);
        header->channels = png_get_channels(png, info);
        try {
            row->resize(png_get_rowbytes(png, info));
            read_rows(png, *header, gray, row, progress);
        } catch (const std::bad_alloc&) {
            png_destroy_read_struct(&png, &info, nullptr);
            std::snprintf(progress->text, sizeof progress->text, "out of memory");
            return PngOutcome::failed;
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return outcome;
}

// Puts the seven reduced images of an interlaced image together.
std::vector<uint8_t> deinterlace(const std::vector<uint8_t>& passes, uint32_t width,
                                 uint32_t height) {
    std::vector<uint8_t> image(std::size_t{width} * height);
    std::size_t next = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint32_t cols = pass_columns(width, pass);
        const uint32_t count = pass_rows(height, pass);
        if (cols == 0 || count == 0) continue;
        for (uint32_t y = 0; y < count; ++y) {
            const std::size_t row =
                (std::size_t{y} << adam7(pass).row_shift) + adam7(pass).start_row;
            for (uint32_t x = 0; x < cols; ++x) {
                const std::size_t col =
                    (std::size_t{x} << adam7(pass).column_shift) + adam7(pass).start_column;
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

// Where reading stopped, e.g. "in row 3 of 12" or "in row 2 of 4 of pass 3
// of 7".
std::string png_position(const PngHeader& header, const PngProgress& progress) {
    if (progress.pass < 0) return "in the header";
    const bool interlaced = header.interlace != PNG_INTERLACE_NONE;
    if (progress.pass >= (interlaced ? 7 : 1)) return "after the last row";
    std::string where =
        "in row " + std::to_string(progress.row + 1) + " of " + std::to_string(progress.pass_rows);
    if (interlaced) where += " of pass " + std::to_string(progress.pass + 1) + " of 7";
    return where;
}

}  // namespace

Image read_png(InputStream& input, const std::string& name, std::string* conversion,
               const RequiredSize* required) {
    PngHeader header;
    std::vector<uint8_t> gray;
    std::vector<uint8_t> row;
    PngProgress progress{input.file(), 8, false, 0, -1, 0, 0, {}};
    const uint64_t file_bytes = input.remaining().value_or(0);
    switch (decode_png(file_bytes, required, &header, &gray, &row, &progress)) {
        case PngOutcome::decoded: break;
        case PngOutcome::wrong_format:
            throw ImageError(name + ": " + std::to_string(header.bit_depth) + "-bit " +
                             describe_png_colour(header.color_type) +
                             " PNG; only 8-bit samples (or fewer) are supported");
        case PngOutcome::too_large:
            throw ImageError(name + ": " + size_out_of_range("PNG", header.width, header.height));
        case PngOutcome::other_size: throw ImageSizeMismatch(name, header.width, header.height);
        case PngOutcome::too_short:
            throw ImageError(name + ": truncated PNG data (" + std::to_string(file_bytes) +
                             " bytes cannot hold a " + std::to_string(header.width) + "x" +
                             std::to_string(header.height) + " image)");
        case PngOutcome::failed:
            if (progress.data_ended) {
                throw ImageError(name + ": truncated PNG (the data ends after " +
                                 std::to_string(progress.bytes) + " bytes, " +
                                 png_position(header, progress) + ")");
            }
            if (progress.read_errno != 0) {
                throw ImageError(name + ": cannot read (" + std::strerror(progress.read_errno) +
                                 ", " + png_position(header, progress) + ")");
            }
            throw ImageError(name + ": unreadable PNG (" + progress.text + ", " +
                             png_position(header, progress) + ")");
    }
    const bool gray_stored =
        header.color_type == PNG_COLOR_TYPE_GRAY || header.color_type == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (conversion != nullptr) {
        if (!gray_stored) {
            *conversion = std::string(describe_png_colour(header.color_type)) + " PNG";
        } else if (header.color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
            *conversion = "grayscale PNG with alpha";
        }
    }
    Image image;
    image.width = static_cast<int32_t>(header.width);
    image.height = static_cast<int32_t>(header.height);
    image.channels = 1;
    image.samples = header.interlace == PNG_INTERLACE_NONE
                        ? std::move(gray)
                        : deinterlace(gray, header.width, header.height);
    return image;
}

}  // namespace unwarp_tools
