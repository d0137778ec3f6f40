// unwarp_montage [--columns N] OUT.png IN.png...: lays the pictures out on a
// grid, left to right and top to bottom, each centred in a cell as large as
// the largest picture, on a dark background.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rgb_reader.h"
#include "staged_output.h"

namespace {

constexpr int32_t kGap = 8;
constexpr uint8_t kBackground = 40;

// Needs at least one picture and a positive number of columns, which main checks before reading
// anything; rows would otherwise divide by zero.
unwarp_tools::Image compose(const std::vector<unwarp_tools::Image>& pictures, int32_t columns) {
    int32_t cell_width = 0, cell_height = 0;
    for (const auto& picture : pictures) {
        cell_width = std::max(cell_width, picture.width);
        cell_height = std::max(cell_height, picture.height);
    }
    const auto count = static_cast<int32_t>(pictures.size());
    // Rounds up, so a last row that is only partly filled still gets its place: 5 pictures in 3
    // columns give (5 + 2) / 3 = 2 rows.
    const int32_t rows = (count + columns - 1) / columns;
    const int32_t used_columns = std::min(columns, count);
    // One gap leads and one follows every cell: two columns of 100-pixel cells make 8 + 2 * 108 =
    // 224 pixels.
    unwarp_tools::Image sheet(kGap + used_columns * (cell_width + kGap),
                              kGap + rows * (cell_height + kGap), 3, kBackground);
    for (int32_t i = 0; i < count; ++i) {
        const auto& picture = pictures[static_cast<std::size_t>(i)];
        // In 100-pixel cells, a picture 60 wide in the second column starts at 8 + 108 + 20 = 136.
        // An odd remainder puts the extra pixel on the right.
        const int32_t left =
            kGap + (i % columns) * (cell_width + kGap) + (cell_width - picture.width) / 2;
        const int32_t top =
            kGap + (i / columns) * (cell_height + kGap) + (cell_height - picture.height) / 2;
        for (int32_t y = 0; y < picture.height; ++y) {
            // Copies a whole row at three bytes a pixel, so every picture must have three channels
            // like the sheet.
            std::copy_n(picture.pixel(0, y), 3 * picture.width, sheet.pixel(left, top + y));
        }
    }
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Everything but the output name is a picture. With too few arguments this is zero or
    // negative, which the usage check catches.
    int32_t columns = static_cast<int32_t>(arguments.size()) - 1;  // one row by default
    if (arguments.size() >= 2 && arguments[0] == "--columns") {
        // Text that isn't a number gives 0 and so ends in the usage message. Once the option is
        // erased, the output name is first again.
        columns = std::atoi(arguments[1].c_str());
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() < 2 || columns <= 0) {
        std::fprintf(stderr, "usage: unwarp_montage [--columns N] OUT.png IN.png...\n");
        return 2;
    }
    try {
        std::vector<unwarp_tools::Image> pictures;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            // All pictures are loaded first because the cell size depends on the largest of them.
            pictures.push_back(unwarp_tools::read_png_as_rgb(arguments[i]));
        }
        unwarp_tools::StagedOutput output;
        output.stage_png(arguments[0], compose(pictures, columns));
        output.commit();
    } catch (const unwarp_tools::ImageError& error) {
        std::fprintf(stderr, "unwarp_montage: %s\n", error.what());
        return 1;
    }
    return 0;
}
