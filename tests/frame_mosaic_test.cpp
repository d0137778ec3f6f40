// unwarp_image_to_rgb: cell selection, the green mean, conditioning on the
// colour path, refusals, frames wider than 2048 and odd frame sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_fixture.h"

namespace unwarp_test {
namespace {

// Runs unwarp_image_to_rgb on sources with known pixels and compares the three planes with the
// colours expected from the source. Most tests set map cells by hand through index_of, then call
// run, which passes on the context, the source and the three planes owned here. A map index
// selects the 2 x 2 block it lies in: red is at the top right, blue at the bottom left, and green
// is the mean of the other two. Tone and filter change the source in place, so tests keep a copy
// or compare with the source as it stands afterwards.
struct Rgb {
    std::vector<uint8_t> red, green, blue;
    explicit Rgb(std::size_t n, uint8_t fill = 0) : red(n, fill), green(n, fill), blue(n, fill) {}
    // src is taken by non-const reference because the call conditions it in place. The planes need
    // one byte for each output cell; their sizes are not passed on.
    int32_t run(void* handle, std::vector<uint8_t>& src) {
        return unwarp_image_to_rgb(handle, src.data(), red.data(), green.data(), blue.data());
    }
};

int32_t index_of(int32_t width, int32_t x, int32_t y) { return y * width + x; }

TEST(MosaicChecks, OrderAndRefusals) {
    FrameContext f(8, 8);
    std::vector<uint8_t> src = pattern(f.pixels()), plane(f.cells());
    // One plane stands for all three outputs, since none of the calls that use it should get as
    // far as writing.
    uint8_t* p = plane.data();
    EXPECT_EQ(unwarp_image_to_rgb(nullptr, src.data(), p, p, p), UNWARP_E_HANDLE);
    EXPECT_EQ(unwarp_image_to_rgb(f.handle(), nullptr, p, p, p), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image_to_rgb(f.handle(), src.data(), nullptr, p, p), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image_to_rgb(f.handle(), src.data(), p, nullptr, p), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image_to_rgb(f.handle(), src.data(), p, p, nullptr), UNWARP_E_BUFFER);

    // A window left too large by a later target change is refused untouched.
    ASSERT_EQ(unwarp_linear(f.handle(), 30), UNWARP_OK);
    // The tone set above would alter the source if conditioning ran. Finding it unchanged after
    // the refusal shows that the window is checked before any pixel is touched.
    ASSERT_EQ(unwarp_cut_out(f.handle(), 0, 0, 8, 8), UNWARP_OK);
    ASSERT_EQ(unwarp_size_target(f.handle(), 8, 4), UNWARP_OK);
    const std::vector<uint8_t> before = src;
    Rgb out(64, 0x33);
    EXPECT_EQ(out.run(f.handle(), src), UNWARP_E_PARAM);
    EXPECT_EQ(src, before);
    EXPECT_EQ(out.red, std::vector<uint8_t>(64, 0x33));

    void* bare = nullptr;
    ASSERT_EQ(init_context(&bare), UNWARP_OK);
    // Without tables the buffer checks still come first.
    EXPECT_EQ(unwarp_image_to_rgb(bare, nullptr, p, p, p), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image_to_rgb(bare, src.data(), nullptr, p, p), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image_to_rgb(bare, src.data(), p, nullptr, p), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image_to_rgb(bare, src.data(), p, p, nullptr), UNWARP_E_BUFFER);
    ASSERT_EQ(unwarp_size_target(bare, 4, 4), UNWARP_OK);  // no source width: nothing to divide by
    EXPECT_EQ(out.run(bare, src), UNWARP_E_PARAM);
    EXPECT_EQ(src, before);
    unwarp_free(bare);
}

TEST(MosaicCells, FourPointsOfACellSelectThatCell) {
    const int32_t w = 12, h = 10;
    FrameContext f(w, h, 4, 3);
    std::vector<uint8_t> src = pattern(f.pixels(), 9);
    const std::vector<uint8_t> original = src;
    const int32_t cells[][2] = {{0, 0}, {4, 2}, {6, 6}, {10, 8}};
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t x = cells[c][0], y = cells[c][1];
        const int32_t points[4] = {index_of(w, x, y), index_of(w, x + 1, y), index_of(w, x, y + 1),
                                   index_of(w, x + 1, y + 1)};
        // Three output cells serve each block, at first with its top left, top right and bottom
        // left points. The step after this loop replaces the first by the bottom right point,
        // except for the last block. The block at (4, 2) ends up with indices 41, 29 and 40, which
        // must all give the same colours.
        for (int32_t k = 0; k < 3; ++k)
            f.set_cell(static_cast<std::size_t>(c * 3 + k), points[k], 0, 0);
        if (c < 3) f.set_cell(static_cast<std::size_t>(c * 3), points[3], 0, 0);
    }
    Rgb out(12);
    ASSERT_EQ(out.run(f.handle(), src), UNWARP_OK);
    EXPECT_EQ(src, original);  // no patch on this path
    for (std::size_t e = 0; e < 12; ++e) {
        const int32_t x = cells[e / 3][0], y = cells[e / 3][1];
        EXPECT_EQ(out.red[e], at(original, w, x + 1, y)) << e;
        EXPECT_EQ(out.green[e], (at(original, w, x, y) + at(original, w, x + 1, y + 1)) / 2) << e;
        EXPECT_EQ(out.blue[e], at(original, w, x, y + 1)) << e;
    }
}

TEST(MosaicCells, GreenIsTheTruncatedMeanAndInversionFlipsEveryPlane) {
    for (int32_t invert : {0, 1}) {
        FrameContext f(6, 6);
        ASSERT_EQ(unwarp_option(f.handle(), 0, 0, invert, 0, 0, 0), UNWARP_OK);
        // The greens are 100 and 101, so their mean of 100.5 is cut to 100. Inversion comes after
        // the mean: 100 ^ 255 = 155, while averaging the inverted 155 and 154 would give 154.
        std::vector<uint8_t> src(f.pixels(), 0);
        src[static_cast<std::size_t>(index_of(6, 2, 2))] = 100;
        src[static_cast<std::size_t>(index_of(6, 3, 2))] = 60;   // red
        src[static_cast<std::size_t>(index_of(6, 2, 3))] = 200;  // blue
        src[static_cast<std::size_t>(index_of(6, 3, 3))] = 101;
        f.set_all_cells(index_of(6, 3, 3), 0, 0);
        Rgb out(f.cells());
        ASSERT_EQ(out.run(f.handle(), src), UNWARP_OK);
        const uint8_t m = invert ? 0xFF : 0;
        EXPECT_EQ(out.red[0], 60 ^ m);
        EXPECT_EQ(out.green[0], 100 ^ m);
        EXPECT_EQ(out.blue[0], 200 ^ m);
    }
}

TEST(MosaicCells, BackgroundCellsTakeTheTopLeftCell) {
    FrameContext f(8, 8);
    // The half fractions have no effect on this path: (1, 1) is rounded down to the block at (0,
    // 0), whose greens 50 and 81 average to 65. A stamped patch would turn all three colours into
    // 10.
    f.set_all_cells(index_of(8, 1, 1), 128, 128);
    std::vector<uint8_t> src(f.pixels(), 0);
    src[0] = 50;  // green
    src[1] = 60;  // red
    src[8] = 70;  // blue
    src[9] = 81;  // green
    Rgb out(f.cells());
    ASSERT_EQ(out.run(f.handle(), src), UNWARP_OK);
    for (std::size_t e = 0; e < f.cells(); ++e) {
        ASSERT_EQ(out.red[e], 60);
        ASSERT_EQ(out.green[e], 65);
        ASSERT_EQ(out.blue[e], 70);
    }
}

TEST(MosaicConditioning, InterpolatingQualityConditionsButWritesNoPlanes) {
    for (int32_t mode : {1, 2}) {
        FrameContext f(8, 8);
        ASSERT_EQ(unwarp_quality(f.handle(), mode), UNWARP_OK);
        ASSERT_EQ(unwarp_linear(f.handle(), 40), UNWARP_OK);
        std::vector<uint8_t> src(f.pixels(), 100);
        // 0x5A marks bytes that were not written. The call still returns UNWARP_OK, so the status
        // does not tell a caller that the planes hold no picture.
        Rgb out(f.cells(), 0x5A);
        ASSERT_EQ(out.run(f.handle(), src), UNWARP_OK);
        EXPECT_EQ(src, std::vector<uint8_t>(f.pixels(), f.internals().tone_table[100]));
        EXPECT_NE(src[0], 100);
        EXPECT_EQ(out.red, std::vector<uint8_t>(f.cells(), 0x5A));
        EXPECT_EQ(out.green, std::vector<uint8_t>(f.cells(), 0x5A));
        EXPECT_EQ(out.blue, std::vector<uint8_t>(f.cells(), 0x5A));
    }
}

TEST(MosaicConditioning, FilterSelectionOnTheColourPath) {
    // mode -> value of a 200 spike in a field of 100 after conditioning
    const std::pair<int32_t, uint8_t> cases[] = {{0, 200}, {1, 125}, {2, 100}, {3, 100}, {9, 100}};
    for (const auto& c : cases) {
        FrameContext f(10, 10);
        ASSERT_EQ(unwarp_option(f.handle(), 0, c.first, 0, 0, 0, 0), UNWARP_OK);
        std::vector<uint8_t> src(f.pixels(), 100);
        src[static_cast<std::size_t>(index_of(10, 2, 2))] = 200;
        Rgb out(f.cells());
        ASSERT_EQ(out.run(f.handle(), src), UNWARP_OK);
        EXPECT_EQ(at(src, 10, 2, 2), c.second) << "filter_mode " << c.first;
    }
}

TEST(MosaicFrames, WideFrameKeepsCoordinatesBeyond2048) {
    const int32_t w = 2600, h = 6;
    FrameContext f(w, h, 4, 1);
    std::vector<uint8_t> src(f.pixels());
    // Both pixels of a horizontal pair hold the same value and the next pair differs. Column 2048
    // holds 1024 % 251 = 20 in row 0, while a column number wrapped at 2048 would land on column 0
    // and read 0.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            src[static_cast<std::size_t>(index_of(w, x, y))] =
                static_cast<uint8_t>((x / 2 + 3 * y) % 251);
    f.set_cell(0, index_of(w, 2048, 0), 0, 0);
    f.set_cell(1, index_of(w, 2049, 2), 0, 0);
    f.set_cell(2, index_of(w, 2598, 4), 0, 0);
    f.set_cell(3, index_of(w, 1, 0), 0, 0);
    const std::vector<uint8_t> original = src;
    Rgb out(4);
    ASSERT_EQ(out.run(f.handle(), src), UNWARP_OK);
    const int32_t origins[4][2] = {{2048, 0}, {2048, 2}, {2598, 4}, {0, 0}};
    for (std::size_t e = 0; e < 4; ++e) {
        const int32_t x = origins[e][0], y = origins[e][1];
        EXPECT_EQ(out.red[e], at(original, w, x + 1, y)) << e;
        EXPECT_EQ(out.blue[e], at(original, w, x, y + 1)) << e;
    }
}

TEST(MosaicFrames, OddSizesTakeEachColourFromTheNearestSiteInside) {
    // Cells in the last column or row of odd-sized frames: red from the left,
    // blue from above, green from the one green inside; a frame one pixel
    // wide or high gives the cell's own pixel for the colour it lacks. The
    // buffer is exactly the frame. Sites are (x, y) of the frame.
    struct Site {
        int32_t x, y;
    };
    struct Case {
        int32_t w, h;
        // A block with a single green inside the frame lists that site twice, so that the mean of
        // the two is the pixel itself.
        Site cell, red, green_a, green_b, blue;
    };
    // With pixel k holding 10 + 10 * k, the first case reads red 40 from (3, 0), green 50 from (4,
    // 0) alone and blue 100 from (4, 1). The fourth has its whole block inside: red 40, green (30
    // + 90) / 2 = 60 and blue 80.
    const Case cases[] = {
        {5, 3, {4, 0}, {3, 0}, {4, 0}, {4, 0}, {4, 1}},  // last column
        {5, 3, {4, 2}, {3, 2}, {4, 2}, {4, 2}, {4, 1}},  // last column and row
        {5, 3, {0, 2}, {1, 2}, {0, 2}, {0, 2}, {0, 1}},  // last row
        {5, 3, {2, 0}, {3, 0}, {2, 0}, {3, 1}, {2, 1}},  // inside: unchanged
        {5, 1, {4, 0}, {3, 0}, {4, 0}, {4, 0}, {4, 0}},  // one row
        {5, 1, {2, 0}, {3, 0}, {2, 0}, {2, 0}, {2, 0}},
        {1, 3, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}},  // one column
        {1, 3, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 1}},
        {6, 4, {4, 2}, {5, 2}, {4, 2}, {5, 3}, {4, 3}},  // even sizes: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " cell " +
                     std::to_string(c.cell.x) + "," + std::to_string(c.cell.y));
        FrameContext f(c.w, c.h, 1, 1);
        std::vector<uint8_t> src(f.pixels());
        for (std::size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(10 + 10 * k);
        const std::vector<uint8_t> original = src;
        auto v = [&](Site s) {
            return int32_t{original[static_cast<std::size_t>(index_of(c.w, s.x, s.y))]};
        };
        // Every point of the cell that lies inside the frame selects it.
        for (int32_t dy = 0; dy < 2; ++dy) {
            for (int32_t dx = 0; dx < 2; ++dx) {
                // At (4, 2) in a 5 x 3 frame only the block's top left point remains; the other
                // three would name pixels outside the frame.
                if (c.cell.x + dx >= c.w || c.cell.y + dy >= c.h) continue;
                f.set_cell(0, index_of(c.w, c.cell.x + dx, c.cell.y + dy), 0, 0);
                src = original;
                Rgb out(1);
                ASSERT_EQ(out.run(f.handle(), src), UNWARP_OK);
                EXPECT_EQ(out.red[0], v(c.red));
                EXPECT_EQ(out.green[0], (v(c.green_a) + v(c.green_b)) / 2);
                EXPECT_EQ(out.blue[0], v(c.blue));
            }
        }
    }
}

TEST(MosaicFrames, EveryCellOfLongRowsMatchesItsSites) {
    // Rows long enough for any vector width, cells at every kind of position:
    // the first and last column of a row (map values that are exact multiples
    // of the width, or one below), the last row, and anywhere else. The
    // expected colours follow the site rules directly.
    for (auto size : {std::pair<int32_t, int32_t>{50, 20}, {37, 29}, {48, 7}, {2, 40}}) {
        const int32_t w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        FrameContext f(w, h, 45, 6);
        uint32_t state = 99;
        for (std::size_t e = 0; e < f.cells(); ++e) {
            // Unsigned arithmetic wraps, so the sequence is the same on every run. Different
            // shifts of one state pick the row, the free column and the kind of column.
            state = state * 1664525u + 1013904223u;
            const int32_t y = static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(h));
            const int32_t x_choices[4] = {
                0, w - 1, static_cast<int32_t>((state >> 20) % static_cast<uint32_t>(w)),
                w > 1 ? 1 : 0};
            f.set_cell(e, index_of(w, x_choices[state >> 30], y), 0, 0);
        }
        std::vector<uint8_t> src = pattern(f.pixels(), 23);
        const std::vector<uint8_t> original = src;
        Rgb out(f.cells());
        ASSERT_EQ(out.run(f.handle(), src), UNWARP_OK);
        for (std::size_t e = 0; e < f.cells(); ++e) {
            const int32_t v = f.internals().map[e];
            // Clearing the lowest bit rounds down to the block's even origin, which can be the
            // last column or row only when that size is odd. In the 37 x 29 frame index 1072 is
            // (36, 28), both at once: red comes from (35, 28), blue from (36, 27) and green is
            // that pixel alone.
            const int32_t xc = (v % w) & ~1, yc = (v / w) & ~1;
            const bool last_column = xc + 1 == w, last_row = yc + 1 == h;
            const int32_t red_x = last_column ? (xc >= 1 ? xc - 1 : xc) : xc + 1;
            const int32_t blue_y = last_row ? (yc >= 1 ? yc - 1 : yc) : yc + 1;
            const int32_t green =
                last_column || last_row
                    ? at(original, w, xc, yc)
                    : (at(original, w, xc, yc) + at(original, w, xc + 1, yc + 1)) / 2;
            ASSERT_EQ(out.red[e], at(original, w, red_x, yc)) << "cell " << e;
            ASSERT_EQ(out.green[e], green) << "cell " << e;
            ASSERT_EQ(out.blue[e], at(original, w, xc, blue_y)) << "cell " << e;
        }
    }
}

TEST(MosaicFrames, RealMapWithPhaseLockMatchesCellOfEachQuery) {
    void* h = nullptr;
    ASSERT_EQ(init_context(&h), UNWARP_OK);
    ASSERT_EQ(unwarp_cut_in(h, 4, 2, 48, 40), UNWARP_OK);
    ASSERT_EQ(unwarp_size_origin(h, 40, 32), UNWARP_OK);
    ASSERT_EQ(unwarp_grid(h, 2, 1, 37, 3, 0, 30, 39, 31), UNWARP_OK);
    ASSERT_EQ(unwarp_perspective(h, 8, -6, 14, 3), UNWARP_OK);
    ASSERT_EQ(unwarp_size_target(h, 19, 13), UNWARP_OK);
    ASSERT_EQ(unwarp_option(h, 0, 3, 0, 0, 0, 0), UNWARP_OK);
    // Source rows are 48 apart, the width given to unwarp_cut_in, not the 40 given to
    // unwarp_size_origin.
    const int32_t w = 48;
    std::vector<uint8_t> src = pattern(48 * 40, 17);
    Rgb out(19 * 13);
    // Impulse suppression runs first, so compare against the conditioned source.
    ASSERT_EQ(out.run(h, src), UNWARP_OK);
    for (int32_t y = 0; y < 13; ++y) {
        for (int32_t x = 0; x < 19; ++x) {
            // unwarp_get_ori_offset reports the source position of an output pixel in coordinates
            // of the 48-wide frame. Rounded down to even, it must name the block the mosaic used,
            // which ties the query to the colour path. Both frame sizes are even, so no block is
            // cut off at an edge.
            int32_t sx = 0, sy = 0;
            ASSERT_EQ(unwarp_get_ori_offset(h, x, y, &sx, &sy), UNWARP_OK);
            const int32_t cx = sx & ~1, cy = sy & ~1;
            const std::size_t e = static_cast<std::size_t>(y * 19 + x);
            ASSERT_EQ(out.red[e], at(src, w, cx + 1, cy));
            ASSERT_EQ(out.green[e], (at(src, w, cx, cy) + at(src, w, cx + 1, cy + 1)) / 2);
            ASSERT_EQ(out.blue[e], at(src, w, cx, cy + 1));
        }
    }
    unwarp_free(h);
}

}  // namespace
}  // namespace unwarp_test
