// Scratch folders, image files and tool runs for the tool's tests.
#ifndef UNWARP_TOOLS_TEST_IMAGES_H
#define UNWARP_TOOLS_TEST_IMAGES_H

#include <cstdint>
#include <set>
#include <string>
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
void write_text_file(const std::string& path, const std::string& text);
std::string read_text_file(const std::string& path);

struct ToolRun {
    int exit_code;
    std::string out;  // stdout
    std::string err;  // stderr
};

struct RunOptions {
    std::string stdin_file;           // fed to standard input (otherwise /dev/null)
    bool stdin_through_pipe = false;  // through `cat FILE |`, so the tool cannot seek
    // Caps the tool's memory: its address space, or under AddressSanitizer
    // the size of one allocation (a larger one then aborts the run).
    int memory_limit_mb = 0;
};

// Runs the unwarp tool with `arguments`; stdout and stderr are collected in
// files of `scratch` that are gone again when this returns.
ToolRun run_tool(const ScratchDir& scratch, const std::vector<std::string>& arguments,
                 const RunOptions& options = {});

}  // namespace unwarp_tools::testing

#endif
