// Writing test images and running the tool for the tests.
#include "test_images.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "png_writer.h"

namespace unwarp_tools::testing {
namespace {

// Makes test images, writes them as PNG, PGM or JPEG files, and runs the tool on them through the
// shell. The pixels are computed, so every run gets the same data. run_tool() joins limits,
// prefix, arguments and redirections into one command, quoting paths and arguments with
// shell_quoted(), and returns the exit code with both outputs. A ScratchDir gives these files a
// folder of their own and deletes it with all its contents when it goes away.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature, which needs an
// #if of its own because other preprocessors can't parse the call. run_tool() picks its way of
// limiting memory by this constant.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#  else
constexpr bool kAddressSanitizer = false;
#  endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The returned pointer closes the file when the caller's scope ends, which is also when the last
// buffered bytes reach it. A null pointer is never passed to fclose, so throwing here is fine.
FilePtr open_for_writing(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot create " + path);
    return file;
}

}  // namespace

ScratchDir::ScratchDir() {
    std::string name_template =
        std::filesystem::temp_directory_path().string() + "/unwarp_tool_test.XXXXXX";
    // mkdtemp overwrites the X's in place, so the string holds the real folder name only after
    // this call.
    if (mkdtemp(name_template.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    root_ = name_template;
}

ScratchDir::~ScratchDir() { std::filesystem::remove_all(root_); }

// Lists direct entries by bare name, without descending into folders.
std::set<std::string> ScratchDir::entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The ramp runs on across row ends: in an image 300 wide, the second row starts at 300 % 256 = 44,
// so a shifted or swapped row shows up.
Image ramp_image(int32_t width, int32_t height) {
    Image image(width, height, 1);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<uint8_t>(i % 256);
    return image;
}

void write_png_file(const std::string& path, const Image& image) {
    FilePtr file = open_for_writing(path);
    write_png(file.get(), image, path);
}

namespace {

// Writes the rows of an 8-bit grayscale image through libpng's row
// interface; `rows_to_write` below the height leaves the image unfinished.
void write_png_rows(const std::string& path, uint32_t width, uint32_t height, int interlace,
                    const std::vector<const uint8_t*>& rows, uint32_t rows_to_write) {
    FilePtr file = open_for_writing(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("cannot write " + path);
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // This is 7 for Adam7 and 1 without interlacing. Every pass is given all the full rows, and
    // libpng picks out the pixels that belong to it.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < rows_to_write; ++y) png_write_row(png, rows[y]);
    }
    // Ending the file writes its closing IEND chunk. An unfinished image must not get one, so only
    // the data compressed so far is pushed out.
    if (rows_to_write == height)
        png_write_end(png, nullptr);
    else
        png_write_flush(png);
    png_destroy_write_struct(&png, &info);
}

}  // namespace

// The row pointers point into the image's own samples, so nothing is copied.
void write_interlaced_png_file(const std::string& path, const Image& image) {
    std::vector<const uint8_t*> rows;
    for (int32_t y = 0; y < image.height; ++y) rows.push_back(image.pixel(0, y));
    write_png_rows(path, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                   PNG_INTERLACE_ADAM7, rows, static_cast<uint32_t>(image.height));
}

// The header claims the full height but a single row follows, so the height must be above 1 for
// the file to come out cut short.
void write_truncated_png_file(const std::string& path, uint32_t width, uint32_t height) {
    // Noise, so that the compressed row fills libpng's buffer and reaches
    // the file as IDAT data.
    std::vector<uint8_t> row(width);
    uint32_t state = 1;
    for (uint8_t& sample : row) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<uint8_t>(state >> 24);
    }
    write_png_rows(path, width, height, PNG_INTERLACE_NONE, {row.data()}, 1);
}

// Samples go out as they are, one byte each; max_value is only stated in the header and doesn't
// scale them. The comment line makes a reader prove that it skips comments.
void write_pgm_file(const std::string& path, const Image& image, int max_value) {
    FilePtr file = open_for_writing(path);
    std::fprintf(file.get(), "P5\n# test image\n%d %d\n%d\n", image.width, image.height, max_value);
    std::fwrite(image.samples.data(), 1, image.samples.size(), file.get());
}

void write_16bit_gray_png(const std::string& path, int32_t width, int32_t height) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    // The linear format takes 16-bit samples, and the 0 passed to the write call below keeps them
    // at 16 bits in the file.
    png.format = PNG_FORMAT_LINEAR_Y;
    const std::vector<png_uint_16> samples(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 1000);
    if (png_image_write_to_file(&png, path.c_str(), 0, samples.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

void write_png_with_alpha(const std::string& path, const Image& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.channels == 1 ? PNG_FORMAT_GA : PNG_FORMAT_RGBA;
    const std::size_t pixels = image.samples.size() / static_cast<std::size_t>(image.channels);
    const std::size_t in = static_cast<std::size_t>(image.channels);
    std::vector<uint8_t> samples;
    for (std::size_t i = 0; i < pixels; ++i) {
        for (std::size_t c = 0; c < in; ++c) samples.push_back(image.samples[i * in + c]);
        // Alpha varies from pixel to pixel, starting fully transparent: 0, 53, 106, 159, 212, then
        // 265 % 256 = 9.
        samples.push_back(static_cast<uint8_t>(i * 53 % 256));  // alpha
    }
    if (png_image_write_to_file(&png, path.c_str(), 0, samples.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Builds the palette in order of first appearance from a three-channel image. Pixels red, blue,
// red give two entries and the indices 0, 1, 0.
void write_palette_png(const std::string& path, const Image& image) {
    std::vector<uint8_t> colours;  // RGB triples
    std::vector<uint8_t> indices;
    for (std::size_t i = 0; i < image.samples.size(); i += 3) {
        std::size_t index = 0;
        while (index < colours.size() / 3 &&
               !std::equal(colours.begin() + static_cast<std::ptrdiff_t>(3 * index),
                           colours.begin() + static_cast<std::ptrdiff_t>(3 * index + 3),
                           image.samples.begin() + static_cast<std::ptrdiff_t>(i))) {
            ++index;
        }
        if (index == colours.size() / 3) {
            colours.insert(colours.end(), image.samples.begin() + static_cast<std::ptrdiff_t>(i),
                           image.samples.begin() + static_cast<std::ptrdiff_t>(i + 3));
        }
        indices.push_back(static_cast<uint8_t>(index));
    }
    // Indices above 255 have already wrapped in the cast to a byte, so this check has to come
    // before anything is written.
    if (colours.size() > 3 * 256) throw std::runtime_error(path + ": more than 256 colours");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB_COLORMAP;
    png.colormap_entries = static_cast<png_uint_32>(colours.size() / 3);
    if (png_image_write_to_file(&png, path.c_str(), 0, indices.data(), 0, colours.data()) == 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

void write_jpeg_file(const std::string& path, const Image& image) {
    FilePtr file = open_for_writing(path);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard handler prints a message and exits the process on a fatal error, which is why
    // the calls below have no checks.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file.get());
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.channels;
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also fill in
    // quality and sampling factors, so both are changed only afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    // For colour the defaults would store chroma at half resolution. Factors of 1 keep every
    // component at full size, so colours don't bleed between neighbouring pixels that way.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    for (int32_t y = 0; y < image.height; ++y) {
        // libjpeg's row type isn't const, but compression only reads the row.
        JSAMPROW row = const_cast<uint8_t*>(image.pixel(0, y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

// Each flat 8 x 8 square lines up with a JPEG block, so it has no detail to lose. The square right
// of the first has value 37, the one below it 7 * 37 % 256 = 3.
Image block_image(int32_t width, int32_t height) {
    Image image(width, height, 1);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            *image.pixel(x, y) = static_cast<uint8_t>((y / 8 * 7 + x / 8) * 37 % 256);
        }
    }
    return image;
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string.
std::string read_text_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

ToolRun run_tool(const ScratchDir& scratch, const std::vector<std::string>& arguments,
                 const RunOptions& options) {
    const std::string out_path = scratch.path("tool.stdout");
    const std::string err_path = scratch.path("tool.stderr");
    // With no input named, the tool meets an end of file at once instead of waiting on the
    // terminal.
    const std::string input = options.stdin_file.empty() ? "/dev/null" : options.stdin_file;
    std::string command;
    if (options.memory_limit_mb > 0) {
        const int limit = options.memory_limit_mb;
        // AddressSanitizer reserves far more address space than ulimit -v would allow, so there
        // the limit applies to each single allocation instead of the total. ulimit counts in KiB:
        // 64 MB becomes 65536.
        command += kAddressSanitizer
                       ? "export ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=" +
                             std::to_string(limit) + ":allocator_may_return_null=1\"; "
                       : "ulimit -v " + std::to_string(limit * 1024) + "; ";
    }
    // The prefix goes in unquoted, as shell code, and runs under the limit set before it.
    command += options.shell_prefix;
    // A pipeline's exit status is that of its last command, so it is still the tool's and not
    // cat's.
    if (options.stdin_through_pipe) command += "cat " + shell_quoted(input) + " | ";
    command += shell_quoted(UNWARP_TOOL_PATH);
    for (const std::string& argument : arguments) command += " " + shell_quoted(argument);
    command += " >" + shell_quoted(out_path) + " 2>" + shell_quoted(err_path);
    if (!options.stdin_through_pipe) command += " <" + shell_quoted(input);
    const int status = std::system(command.c_str());
    // A tool killed by a signal usually shows as the shell's 128 plus the signal number, such as
    // 134 for signal 6; -1 means the shell process itself didn't exit normally.
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text_file(out_path),
                read_text_file(err_path)};
    if (kAddressSanitizer && options.memory_limit_mb > 0) {
        // The sanitizer warns of each allocation it refuses; the tool's own
        // messages are what the tests look at.
        std::istringstream lines(run.err);
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos)
                kept += line + "\n";
        }
        run.err = kept;
    }
    // Removed so that ScratchDir::entries() lists only what the test and the tool left behind.
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return run;
}

}  // namespace unwarp_tools::testing
