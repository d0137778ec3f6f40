// Scratch folders, image files and tool runs for the tool's tests.
#ifndef UNWARP_TOOLS_TEST_IMAGES_H
#define UNWARP_TOOLS_TEST_IMAGES_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image.h"

namespace unwarp_tools::testing {

// A fresh folder, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    std::set<std::string> entries() const;  // names of the files in it

private:
    std::string root_;
};

// Pixel (x, y) holds (y * width + x) mod 256, so most pixels differ from
// their neighbours and a wrong source position shows.
Image ramp_image(int32_t width, int32_t height);

void write_png_file(const std::string& path, const Image& image);
// An 8-bit grayscale PNG stored with Adam7 interlacing.
void write_interlaced_png_file(const std::string& path, const Image& image);
// The start of an 8-bit grayscale PNG whose header claims width x height:
// one complete row of noise, then the file ends.
void write_truncated_png_file(const std::string& path, uint32_t width, uint32_t height);
void write_pgm_file(const std::string& path, const Image& image, int max_value = 255);
void write_16bit_gray_png(const std::string& path, int32_t width, int32_t height);
// `image` (1 or 3 channels) stored as gray with alpha (1 channel) or RGBA
// (3), the alpha channel a pattern of its own.
void write_png_with_alpha(const std::string& path, const Image& image);
// An RGB `image` stored as a palette PNG (at most 256 colours).
void write_palette_png(const std::string& path, const Image& image);
// A baseline JPEG of `image` (1 channel: gray; 3: RGB, stored as YCbCr)
// at quality 100 without chroma subsampling. 8 x 8 blocks of one value
// decode exactly; so do colour blocks whose red, green and blue are equal.
void write_jpeg_file(const std::string& path, const Image& image);
// Each 8 x 8 block of a width x height image holds one value, a different
// one for each block.
Image block_image(int32_t width, int32_t height);
void write_text_file(const std::string& path, const std::string& text);
std::string read_text_file(const std::string& path);

struct ToolRun {
    int exit_code;
    std::string out;  // stdout
    std::string err;  // stderr
};

struct RunOptions {
    RunOptions(std::string stdin = "", bool through_pipe = false)
        : stdin_file(std::move(stdin)), stdin_through_pipe(through_pipe) {}

    std::string stdin_file;           // fed to standard input (otherwise /dev/null)
    bool stdin_through_pipe = false;  // through `cat FILE |`, so the tool cannot seek
    // Caps the tool's memory: its address space, or under AddressSanitizer
    // the size of one allocation (a larger one then aborts the run).
    int memory_limit_mb = 0;
    std::string shell_prefix;  // commands run before the tool, e.g. "ulimit -f 0;"
};

// Runs the unwarp tool with `arguments`; stdout and stderr are collected in
// files of `scratch` that are gone again when this returns.
ToolRun run_tool(const ScratchDir& scratch, const std::vector<std::string>& arguments,
                 const RunOptions& options = {});

}  // namespace unwarp_tools::testing

#endif
