// JPEG decoding through libjpeg(-turbo), row by row into gray.
#include "jpeg_reader.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h: the codes of its messages.
#include <jerror.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "gray_conversion.h"
#include "gray_reader.h"
#include "parameter_limits.h"

namespace unwarp_tools {
namespace {

// libjpeg reports a failure through error_exit, which must not return:
// the message is kept and control jumps back to decode().
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // JMSG_LENGTH_MAX is the size format_message expects of its buffer.
    char text[JMSG_LENGTH_MAX];
};

void on_jpeg_error(j_common_ptr info) {
    // `manager` is the first member, so the pointer libjpeg holds is ours.
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    (*info->err->format_message)(info, failure->text);
    // Lands in the setjmp branch of decode(), which must still be running. The jump runs no
    // destructors in the frames it leaves.
    std::longjmp(failure->jump, 1);
}

// Level -1 is a warning about damaged data (for example the file ending
// early, after which libjpeg would fill the rest with gray): a failure here.
void on_jpeg_message(j_common_ptr info, int level) {
    // Levels from 0 up are trace messages and are dropped.
    if (level < 0) on_jpeg_error(info);
}

// Filled in step by step by decode() but owned by decode_jpeg(), so what was learned before a
// failure is still there for the message.
struct JpegHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    J_COLOR_SPACE colour = JCS_UNKNOWN;
    int components = 0;
    uint32_t rows_done = 0;
};

// For `failed` the reason is in JpegFailure; the other refusals are worded from the JpegHeader.
enum class JpegOutcome { decoded, unsupported_colour, too_large, other_size, too_short, failed };

// Kept free of C++ objects between setjmp and the calls that may jump
// back; `gray` and `row` belong to the caller.
JpegOutcome decode(const JpegSource& source, const RequiredSize* required, JpegHeader* header,
                   std::vector<uint8_t>* gray, std::vector<uint8_t>* row, JpegFailure* failure) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    // Fills in the default handlers, format_message among them, so the two replacements below have
    // to come after it.
    info.err = jpeg_std_error(&failure->manager);
    failure->manager.error_exit = on_jpeg_error;
    failure->manager.emit_message = on_jpeg_message;
    // Returns 0 when first called and 1 when on_jpeg_error jumps back. It has to precede
    // jpeg_create_decompress, which can already report an error.
    if (setjmp(failure->jump)) {
        jpeg_destroy_decompress(&info);
        return JpegOutcome::failed;
    }
    jpeg_create_decompress(&info);
    if (source.data != nullptr) {
        jpeg_mem_src(&info, source.data->data(), static_cast<unsigned long>(source.data->size()));
    } else {
        jpeg_stdio_src(&info, source.file);
    }
    jpeg_read_header(&info, TRUE);
    header->width = info.image_width;
    header->height = info.image_height;
    header->colour = info.jpeg_color_space;
    header->components = info.num_components;

    JpegOutcome outcome = JpegOutcome::decoded;
    const uint64_t pixels = uint64_t{header->width} * header->height;
    const bool is_gray = info.jpeg_color_space == JCS_GRAYSCALE;
    // These checks need only the header and come before jpeg_start_decompress, so a refused image
    // costs no decoding buffers. Their order decides which message an image with several problems
    // gets.
    if (!is_gray && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) {
        outcome = JpegOutcome::unsupported_colour;
    } else if (pixels == 0 || pixels > static_cast<uint64_t>(unwarp_host::kMaxCells)) {
        outcome = JpegOutcome::too_large;
    } else if (required != nullptr &&
               (header->width != required->width || header->height != required->height)) {
        outcome = JpegOutcome::other_size;
    } else if (pixels > kMaxJpegPixelsPerByte * source.bytes) {
        // The header claims more pixels than this many bytes are taken to hold at
        // kMaxJpegPixelsPerByte; a count exactly at the bound is still decoded.
        outcome = JpegOutcome::too_short;
    } else {
        // Colour is requested as RGB, not as libjpeg's own gray, so that rgb_row_to_gray applies
        // the rule of gray_conversion.h.
        info.out_color_space = is_gray ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(&info);
        const std::size_t width = info.output_width;
        try {
            row->resize(width * static_cast<std::size_t>(info.output_components));
            // Reserving the whole image once means the resize for each row stays within capacity
            // and neither moves the samples nor allocates.
            gray->reserve(static_cast<std::size_t>(pixels));
            while (info.output_scanline < info.output_height) {
                JSAMPROW rows[1] = {row->data()};
                jpeg_read_scanlines(&info, rows, 1);
                const std::size_t start = gray->size();
                gray->resize(start + width);
                if (is_gray) {
                    std::memcpy(gray->data() + start, row->data(), width);
                } else {
                    rgb_row_to_gray(row->data(), gray->data() + start, width);
                }
                // Updated after each finished row: if the data breaks in row 101 of 480, this
                // still holds 100 and the message says "after row 100 of 480".
                header->rows_done = info.output_scanline;
            }
        } catch (const std::bad_alloc&) {
            // The exception is caught here because letting it leave decode() would skip the
            // release of libjpeg's memory.
            jpeg_destroy_decompress(&info);
            std::snprintf(failure->text, sizeof failure->text, "out of memory");
            return JpegOutcome::failed;
        }
        // Reads on to the end of the image, so damage behind the last row can still jump back and
        // turn a full set of rows into `failed`.
        jpeg_finish_decompress(&info);
    }
    // Reached by refused headers as well as decoded images; the two failure paths above release
    // the decompressor themselves.
    jpeg_destroy_decompress(&info);
    return outcome;
}

const char* describe_jpeg_colour(J_COLOR_SPACE colour) {
    switch (colour) {
        case JCS_CMYK: return "CMYK";
        case JCS_YCCK: return "YCCK";
        default: return "unknown colour space";
    }
}

}  // namespace

// Owns the buffers decode() fills, so they are freed normally even after a jump, and turns each
// outcome but `decoded` into an exception. No partly decoded image is returned.
Image decode_jpeg(const JpegSource& source, const std::string& name, std::string* conversion,
                  const RequiredSize* required) {
    JpegHeader header;
    std::vector<uint8_t> gray;
    std::vector<uint8_t> row;
    JpegFailure failure{};
    switch (decode(source, required, &header, &gray, &row, &failure)) {
        case JpegOutcome::decoded: break;
        case JpegOutcome::unsupported_colour:
            throw ImageError(name + ": " + describe_jpeg_colour(header.colour) + " JPEG with " +
                             std::to_string(header.components) +
                             " components; only gray and colour (YCbCr or RGB) JPEGs are "
                             "supported");
        case JpegOutcome::too_large:
            throw ImageError(name + ": JPEG size " + std::to_string(header.width) + "x" +
                             std::to_string(header.height) + " is out of range (at most " +
                             std::to_string(unwarp_host::kMaxCells) +
                             " pixels, the library's limit)");
        // A type of its own, so that a caller can tell a wrong size from an unreadable file and
        // get at both numbers.
        case JpegOutcome::other_size: throw ImageSizeMismatch(name, header.width, header.height);
        case JpegOutcome::too_short:
            throw ImageError(name + ": truncated JPEG data (" + std::to_string(source.bytes) +
                             " bytes cannot hold a " + std::to_string(header.width) + "x" +
                             std::to_string(header.height) + " image)");
        case JpegOutcome::failed: {
            // What libjpeg refuses from the header is unsupported, not damaged.
            if (failure.manager.msg_code == JERR_BAD_PRECISION) {
                throw ImageError(name + ": JPEG with samples of another precision than 8 bits (" +
                                 failure.text + "); only 8-bit JPEGs are supported");
            }
            if (failure.manager.msg_code == JERR_IMAGE_TOO_BIG) {
                throw ImageError(name + ": JPEG wider or higher than libjpeg decodes (" +
                                 failure.text + "); not supported");
            }
            std::string where;
            // A height of 0 means the failure came before the header was read, so there is no row
            // position to give.
            if (header.height != 0) {
                where = header.rows_done == 0 ? ", before the first row"
                                              : ", after row " + std::to_string(header.rows_done) +
                                                    " of " + std::to_string(header.height);
            }
            throw ImageError(name + ": damaged or truncated JPEG (" + failure.text + where + ")");
        }
    }
    // Set only once decoding has succeeded; for a gray JPEG the string is left as the caller
    // passed it.
    if (header.colour != JCS_GRAYSCALE && conversion != nullptr) *conversion = "colour JPEG";
    Image image;
    // JPEG stores each dimension in 16 bits, so neither cast can lose anything.
    image.width = static_cast<int32_t>(header.width);
    image.height = static_cast<int32_t>(header.height);
    image.channels = 1;
    // Holds exactly width * height samples here, one row having been appended per scanline.
    image.samples = std::move(gray);
    return image;
}

}  // namespace unwarp_tools
