// Every PNG colour type at every bit depth, with and without a tRNS chunk,
// through the tool's gray reader: 8-bit gray as stored (gray below 8 bits
// scaled to 8), colour by 0.299 R + 0.587 G + 0.114 B in 15-bit fixed
// point, transparency dropped; 16-bit samples refused. --dark and --bright
// read their images through the same reader.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gray_reader.h"
#include "test_images.h"

namespace unwarp_tools::testing {
namespace {

// Builds small PNGs from a repeatable number sequence and checks what the reader returns against
// gray values worked out separately here. layouts() lists the combinations to try. For each one,
// write_layout() draws the samples, derives the expected gray from them while they are still
// unpacked, then packs them into rows and hands those to write_png(). The parameterized test
// compares the reader's image with that expectation, or expects an ImageError at 16 bits. The last
// test runs the whole tool twice and compares its two output files.
constexpr int kWidth = 37, kHeight = 11;  // odd: rows end inside a byte below 8 bits

struct Layout {
    // Not owned: the characters must outlive every test that uses the layout.
    const char* name;
    int colour_type;
    int depth;
    bool trns;
};

// Samples stored per pixel; a palette image stores one index, whatever colour it stands for.
int channels_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

// The weights add up to 32768, so white stays exactly 255, and adding 16384 rounds to nearest. For
// (10, 20, 30) the sum is 594730, plus 16384 is 611114, and shifting by 15 gives 18.
uint8_t rule_gray(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((9798 * r + 19235 * g + 3735 * b + 16384) >> 15);
}

// Writes the PNG; no C++ object lives between setjmp and libpng's calls.
bool write_png(std::FILE* file, const Layout& l, const std::vector<png_color>& palette,
               const std::vector<uint8_t>& alpha, const png_color_16& key,
               const std::vector<std::vector<uint8_t>>& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this has to be set before the first call
    // that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, l.depth, l.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    // A palette takes one alpha value per entry, while gray and RGB take a single transparent
    // colour. Both must be set before png_write_info, which writes the chunks out.
    if (l.trns && l.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    } else if (l.trns) {
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    for (const auto& row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A PNG of the layout, written with libpng's low-level interface, and the
// gray image the stated rule gives for it.
std::vector<uint8_t> write_layout(const std::string& path, const Layout& l) {
    const int channels = channels_of(l.colour_type);
    const uint32_t top = (1u << l.depth) - 1;
    // The seed leaves out trns, so a layout with tRNS gets the same samples and the same expected
    // gray as its twin without it.
    uint32_t state = 12345u + static_cast<uint32_t>(l.colour_type * 31 + l.depth);
    auto next = [&](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, so they are dropped. The
        // result lies in 0..bound, both included.
        return (state >> 8) % (bound + 1);
    };
    std::vector<png_color> palette;
    std::vector<uint8_t> alpha;
    if (l.colour_type == PNG_COLOR_TYPE_PALETTE) {
        // One entry for each value an index can take, so any sample drawn below is a valid index.
        for (uint32_t i = 0; i <= top; ++i) {
            palette.push_back({static_cast<png_byte>(next(255)), static_cast<png_byte>(next(255)),
                               static_cast<png_byte>(next(255))});
            alpha.push_back(static_cast<uint8_t>(next(255)));
        }
    }
    std::vector<std::vector<uint32_t>> samples(kHeight);  // per row, channels per pixel
    std::vector<uint8_t> expected;
    for (auto& row : samples) {
        for (int x = 0; x < kWidth; ++x) {
            std::vector<uint32_t> pixel;
            for (int c = 0; c < channels; ++c) pixel.push_back(next(top));
            row.insert(row.end(), pixel.begin(), pixel.end());
            // Spreads 0..top over 0..255: the factor is 255, 85, 17 and 1 for 1, 2, 4 and 8 bits,
            // so a 2-bit sample of 2 becomes 170. At 16 bits the division would give 0; the
            // expected values are not compared there.
            const uint32_t scale = l.depth == 16 ? 1 : 255 / top;
            if (l.colour_type == PNG_COLOR_TYPE_PALETTE) {
                const png_color& c = palette[pixel[0]];
                expected.push_back(rule_gray(c.red, c.green, c.blue));
            } else if (channels >= 3) {
                // A fourth sample, the alpha, is left out, as is the second one of gray with alpha
                // below.
                expected.push_back(rule_gray(pixel[0], pixel[1], pixel[2]));
            } else {
                expected.push_back(static_cast<uint8_t>(pixel[0] * scale));
            }
        }
    }

    png_color_16 key{};  // the colour of the first pixel is the transparent one
    key.gray = static_cast<png_uint_16>(samples[0][0]);
    key.red = static_cast<png_uint_16>(samples[0][0]);
    if (channels >= 3) {
        key.green = static_cast<png_uint_16>(samples[0][1]);
        key.blue = static_cast<png_uint_16>(samples[0][2]);
    }
    std::vector<std::vector<uint8_t>> rows;
    for (const auto& row : samples) {
        // Rounded up to whole bytes: 37 samples of 1 bit take 5 bytes, with the last 3 bits left
        // zero.
        std::vector<uint8_t> bytes((row.size() * static_cast<std::size_t>(l.depth) + 7) / 8, 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (l.depth == 16) {
                // PNG stores 16-bit samples with the high byte first.
                bytes[2 * i] = static_cast<uint8_t>(row[i] >> 8);
                bytes[2 * i + 1] = static_cast<uint8_t>(row[i]);
            } else {
                const std::size_t bit = i * static_cast<std::size_t>(l.depth);
                // The leftmost pixel goes into the highest bits. At 2 bits, sample 5 starts at bit
                // 10, which is byte 1, offset 2, so it is shifted left by 4.
                bytes[bit / 8] = static_cast<uint8_t>(
                    bytes[bit / 8] | row[i] << (8 - l.depth - static_cast<int>(bit % 8)));
            }
        }
        rows.push_back(bytes);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    const bool written = write_png(file, l, palette, alpha, key, rows);
    std::fclose(file);
    if (!written) throw std::runtime_error("libpng failed on " + path);
    return expected;
}

std::vector<Layout> layouts() {
    std::vector<Layout> all;
    struct Type {
        const char* name;
        int colour_type;
        std::vector<int> depths;
        // PNG forbids a tRNS chunk for the colour types that already carry an alpha channel.
        bool trns_allowed;
    };
    const Type types[] = {
        {"gray", PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, true},
        {"rgb", PNG_COLOR_TYPE_RGB, {8, 16}, true},
        {"palette", PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, true},
        {"gray_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}, false},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}, false},
    };
    static std::vector<std::string> names;
    // The layouts keep pointers into these strings, so the vector must not reallocate: moving a
    // short string moves its characters too. One call adds 26 names.
    names.reserve(64);
    for (const Type& t : types) {
        for (int depth : t.depths) {
            for (bool trns : {false, true}) {
                if (trns && !t.trns_allowed) continue;
                names.push_back(std::string(t.name) + "_" + std::to_string(depth) +
                                (trns ? "_trns" : ""));
                all.push_back({names.back().c_str(), t.colour_type, depth, trns});
            }
        }
    }
    return all;
}

// GoogleTest finds this by the type of its argument and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class PngColourTypes : public ::testing::TestWithParam<Layout> {};

TEST_P(PngColourTypes, GiveTheStatedGrayOrAreRefused) {
    const Layout& l = GetParam();
    ScratchDir scratch;
    const std::string path = scratch.path("in.png");
    const std::vector<uint8_t> expected = write_layout(path, l);
    if (l.depth == 16) {
        try {
            read_gray_image(path);
            ADD_FAILURE() << "a 16-bit PNG was read";
        } catch (const ImageError& error) {
            EXPECT_NE(std::string(error.what()).find("only 8-bit samples"), std::string::npos)
                << error.what();
        }
        return;
    }
    const Image image = read_gray_image(path);
    EXPECT_EQ(image.width, kWidth);
    EXPECT_EQ(image.height, kHeight);
    EXPECT_EQ(image.channels, 1);
    // Must stop the test on a mismatch, since the loop below indexes both by the expected size.
    ASSERT_EQ(image.samples.size(), expected.size());
    std::size_t wrong = 0;
    // Counted so that a wrong conversion gives one failure rather than up to 407.
    for (std::size_t i = 0; i < expected.size(); ++i) wrong += image.samples[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << "pixels differ from the stated rule";
}

INSTANTIATE_TEST_SUITE_P(Every, PngColourTypes, ::testing::ValuesIn(layouts()),
                         [](const ::testing::TestParamInfo<Layout>& row) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique.
                             return std::string(row.param.name);
                         });

// A palette PNG with transparency as the dark reference: read by the same
// rule, so the tool rectifies as with the same image stored as gray.
TEST(PngColourTypes, PaletteWithTransparencyAsDarkReference) {
    ScratchDir scratch;
    const Layout l{"palette_8_trns", PNG_COLOR_TYPE_PALETTE, 8, true};
    const std::vector<uint8_t> gray = write_layout(scratch.path("dark.png"), l);
    Image as_gray(kWidth, kHeight, 1);
    as_gray.samples = gray;
    write_png_file(scratch.path("dark_gray.png"), as_gray);
    write_png_file(scratch.path("in.png"), ramp_image(kWidth, kHeight));
    // Only the reference differs between the two runs, so any difference in the outputs comes from
    // how it was read.
    for (const char* dark : {"dark.png", "dark_gray.png"}) {
        const ToolRun run = run_tool(scratch, {"--dark", scratch.path(dark), scratch.path("in.png"),
                                               scratch.path(std::string("out_") + dark)});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print the binary contents of both
    // files.
    EXPECT_TRUE(read_text_file(scratch.path("out_dark.png")) ==
                read_text_file(scratch.path("out_dark_gray.png")))
        << "the palette reference gave another image than its gray form";
}

}  // namespace
}  // namespace unwarp_tools::testing
