// unwarp_image: checks and refusals, the three samplers, background cells,
// inversion, the output window and reads at the ends of the source buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame_fixture.h"

namespace unwarp_test {
namespace {

// Each test builds a context, hands a source and an output buffer to unwarp_image and checks the
// status, the output bytes and often the source. Many tests overwrite map cells so that they read
// a chosen index and fraction; others use real geometry and read the map back. A successful call
// stamps a 5 x 5 patch of value 10 into the caller's source, so expected values come from the
// source after the call or from pixels clear of that corner. The helper here applies that patch to
// its own copy and needs both frame sizes to be at least 5.
std::vector<uint8_t> patched(std::vector<uint8_t> image, int32_t width) {
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) image[static_cast<std::size_t>(y * width + x)] = 10;
    return image;
}

// Both buffers hold known bytes, so each refusal can be shown to leave them as they were. An
// unchanged source also proves that the refusal comes before the patch is stamped.
TEST(GrayscaleChecks, HandleThenBuffersThenState) {
    FrameContext f(8, 8);
    std::vector<uint8_t> src = pattern(f.pixels()), dst(f.cells(), 0x55);
    const std::vector<uint8_t> src_before = src;

    EXPECT_EQ(unwarp_image(nullptr, src.data(), dst.data()), UNWARP_E_HANDLE);
    EXPECT_EQ(unwarp_image(f.handle(), nullptr, dst.data()), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image(f.handle(), src.data(), nullptr), UNWARP_E_BUFFER);
    EXPECT_EQ(src, src_before);

    void* bare = nullptr;
    ASSERT_EQ(init_context(&bare), UNWARP_OK);
    // The buffer checks come before the refusal of a context without tables.
    EXPECT_EQ(unwarp_image(bare, nullptr, dst.data()), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image(bare, src.data(), nullptr), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_image(bare, src.data(), dst.data()), UNWARP_E_PARAM);  // no tables yet
    unwarp_free(bare);
    EXPECT_EQ(src, src_before);
    EXPECT_EQ(dst, std::vector<uint8_t>(f.cells(), 0x55));
}

TEST(GrayscaleChecks, RefusesMapWithEmptyClampRange) {
    // A target without any source size builds a map that must not be sampled.
    void* handle = nullptr;
    ASSERT_EQ(init_context(&handle), UNWARP_OK);
    ASSERT_EQ(unwarp_size_target(handle, 4, 4), UNWARP_OK);
    uint8_t src[16] = {}, dst[16] = {};
    EXPECT_EQ(unwarp_image(handle, src, dst), UNWARP_E_PARAM);
    unwarp_free(handle);
}

TEST(GrayscaleChecks, RefusesWindowOutsideTheOutputFrame) {
    FrameContext f(8, 8);
    // The window is accepted first and the target then shrinks to 6 columns. unwarp_size_target
    // still succeeds, so the window has to be compared with the frame again when unwarp_image
    // runs, before either buffer is written.
    ASSERT_EQ(unwarp_cut_out(f.handle(), 0, 0, 8, 8), UNWARP_OK);
    ASSERT_EQ(unwarp_size_target(f.handle(), 6, 8), UNWARP_OK);  // window now too wide
    std::vector<uint8_t> src = pattern(f.pixels()), dst(64, 0x55);
    const std::vector<uint8_t> src_before = src;
    EXPECT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_E_PARAM);
    EXPECT_EQ(src, src_before);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x55));

    // The same window becomes valid again once the frame is large enough.
    ASSERT_EQ(unwarp_size_target(f.handle(), 8, 8), UNWARP_OK);
    EXPECT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
}

TEST(GrayscaleNearest, CopiesPatchedSourceThroughTiltedMap) {
    void* h = nullptr;
    ASSERT_EQ(init_context(&h), UNWARP_OK);
    const int32_t ws = 40, hs = 30;
    ASSERT_EQ(unwarp_size_origin(h, ws, hs), UNWARP_OK);
    ASSERT_EQ(unwarp_grid(h, 3, 2, 36, 5, 1, 27, 38, 25), UNWARP_OK);
    ASSERT_EQ(unwarp_perspective(h, 12, -20, 30, 7), UNWARP_OK);
    ASSERT_EQ(unwarp_size_target(h, 23, 17), UNWARP_OK);
    ASSERT_EQ(unwarp_option(h, 0, 0, 0, 0, 1, 0), UNWARP_OK);

    const std::vector<uint8_t> original = pattern(static_cast<std::size_t>(ws * hs), 7);
    std::vector<uint8_t> src = original, dst(23 * 17);
    ASSERT_EQ(unwarp_image(h, src.data(), dst.data()), UNWARP_OK);
    EXPECT_EQ(src, patched(original, ws));
    const UnwarpContext& ctx = *static_cast<UnwarpContext*>(h);
    // src is read after the call, so a cell whose index falls in the top left 5 x 5 corner is
    // expected to be 10, not the original pixel. Fractions play no part in this mode.
    for (std::size_t e = 0; e < dst.size(); ++e)
        ASSERT_EQ(dst[e], src[static_cast<uint32_t>(ctx.map[e])]) << "cell " << e;
    unwarp_free(h);
}

TEST(GrayscaleSamplers, ZeroFractionsGiveTheCentrePixel) {
    for (int32_t mode : {1, 2}) {
        FrameContext f(12, 10);
        ASSERT_EQ(unwarp_quality(f.handle(), mode), UNWARP_OK);
        const std::vector<uint8_t> original = pattern(f.pixels(), 3);
        // Indices away from the patch, including the last valid one per mode.
        const UnwarpContext& ctx = f.internals();
        // Index 66 is an interior pixel; 83 ends row 6 and 84 starts row 7, where a neighbour in
        // memory belongs to another row. With zero fractions such neighbours must carry no weight
        // at all.
        const std::vector<int32_t> indices = {5 * 12 + 6, 6 * 12 + 11, 7 * 12,
                                              static_cast<int32_t>(ctx.clamp_upper)};
        for (std::size_t e = 0; e < f.cells(); ++e)
            f.set_cell(e, indices[e % indices.size()], 0, 0);
        std::vector<uint8_t> src = original, dst(f.cells());
        ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
        for (std::size_t e = 0; e < dst.size(); ++e)
            ASSERT_EQ(dst[e], src[static_cast<std::size_t>(indices[e % indices.size()])])
                << "mode " << mode << " cell " << e;
    }
}

struct BilinearCase {
    uint8_t p00, p10, p01, p11, fx, fy, expected;
};

// Each pair is blended across first, then the two results downwards, with a truncating division by
// 256 after each step. The third case gives 200 and 10, then 200 + (-190 * 3) / 256 = 198;
// flooring would give 197.
TEST(GrayscaleSamplers, BilinearTruncatesTowardZero) {
    const BilinearCase cases[] = {
        {100, 0, 100, 0, 1, 0, 100},    // -100/256 truncates to 0, not -1
        {0, 255, 0, 0, 255, 128, 127},  // top 254, then 254 - 127
        {200, 200, 10, 10, 0, 3, 198},  // -570/256 truncates to -2
        {0, 100, 0, 100, 128, 0, 50},  {40, 40, 40, 40, 77, 201, 40},
    };
    for (const BilinearCase& c : cases) {
        FrameContext f(8, 8);
        ASSERT_EQ(unwarp_quality(f.handle(), 1), UNWARP_OK);
        std::vector<uint8_t> src(f.pixels(), 0), dst(f.cells());
        const int32_t i0 = 5 * 8 + 5;
        src[i0] = c.p00;
        src[i0 + 1] = c.p10;
        src[i0 + 8] = c.p01;
        src[i0 + 9] = c.p11;
        f.set_all_cells(i0, c.fx, c.fy);
        ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
        EXPECT_EQ(dst[0], c.expected) << int{c.p00} << "," << int{c.p10} << "," << int{c.p01} << ","
                                      << int{c.p11} << " fx " << int{c.fx} << " fy " << int{c.fy};
    }
}

struct BicubicCase {
    uint8_t row[4];  // pixels x-1 ... x+2 of every one of the four rows
    uint8_t fx, fy;
    uint8_t expected;
};

// Four weights sum to 65536. The column sum is divided by 8192 and the row sum by 524288, which
// together remove both factors of 65536. For 0, 0, 255, 255 the columns give 255 * 32768 / 8192 =
// 1020 and the rows 127.5, stored as 127. The limit to 0..255 has to come before the narrowing to
// a byte, or 278 would wrap to 22.
TEST(GrayscaleSamplers, BicubicClampsOvershootAndTruncates) {
    // With fraction 128 the column weights are -6144, 38912, 38912, -6144.
    const BicubicCase cases[] = {
        {{0, 255, 255, 255}, 128, 0, 255},  // 2231 * 65536 / 524288 = 278: clamped
        {{255, 0, 0, 0}, 128, 0, 0},        // -191 * 65536 / 524288 = -23: clamped
        {{0, 0, 255, 255}, 128, 0, 127},    // 1020 * 65536 / 524288 = 127.5
        {{0, 0, 255, 255}, 128, 128, 127},  // identical rows: row weights sum to 65536
        {{7, 99, 180, 3}, 0, 0, 99},
    };
    // Inversion acts on the finished byte: 127 becomes 128 and a value clamped to 255 becomes 0.
    for (int32_t invert : {0, 1}) {
        for (const BicubicCase& c : cases) {
            FrameContext f(12, 12);
            ASSERT_EQ(unwarp_quality(f.handle(), 2), UNWARP_OK);
            ASSERT_EQ(unwarp_option(f.handle(), 0, 0, invert, 0, 0, 0), UNWARP_OK);
            std::vector<uint8_t> src(f.pixels(), 0), dst(f.cells());
            const int32_t x = 7, y = 7;  // neighbourhood clear of the background patch
            for (int32_t r = y - 1; r <= y + 2; ++r)
                for (int32_t k = 0; k < 4; ++k)
                    src[static_cast<std::size_t>(r * 12 + x - 1 + k)] = c.row[k];
            f.set_all_cells(y * 12 + x, c.fx, c.fy);
            ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
            EXPECT_EQ(dst[0], invert ? 255 - c.expected : c.expected)
                << int{c.row[0]} << "," << int{c.row[1]} << "," << int{c.row[2]} << ","
                << int{c.row[3]} << " fx " << int{c.fx} << " fy " << int{c.fy};
        }
    }
}

TEST(GrayscaleSamplers, BicubicRowSumsTruncateTowardZero) {
    // The top row's sum is 3 x -6144 / 8192 = -2.25: truncated to -2, where
    // flooring would give -3 and a final 23.
    FrameContext f(12, 12);
    ASSERT_EQ(unwarp_quality(f.handle(), 2), UNWARP_OK);
    std::vector<uint8_t> src(f.pixels(), 0), dst(f.cells());
    const int32_t x = 7, y = 7;
    // The three lower rows each give 21 * 65536 / 8192 = 168. With the top row at -2 the total is
    // 12288 + 168 * 71680 = 12054528, just under 23 * 524288, so 22 is stored. A top row of -3
    // adds another 6144 and passes 23.
    const uint8_t rows[4][4] = {{3, 0, 0, 0}, {21, 21, 21, 21}, {21, 21, 21, 21}, {21, 21, 21, 21}};
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t k = 0; k < 4; ++k)
            src[static_cast<std::size_t>((y - 1 + r) * 12 + x - 1 + k)] = rows[r][k];
    f.set_all_cells(y * 12 + x, 128, 128);
    ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
    EXPECT_EQ(dst[0], 22);
}

TEST(GrayscaleSamplers, EverySamplerMatchesItsFormulaOnRandomFrames) {
    // Random 16 x 16 frames enlarged to an odd 37 x 37 output through a tilted
    // map: every fraction occurs, neighbourhoods differ row to row, and the
    // output rows leave a remainder for any vector width.
    for (int32_t mode : {0, 1, 2}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            FrameContext f(16, 16, 37, 37);
            ASSERT_EQ(unwarp_quality(f.handle(), mode), UNWARP_OK);
            ASSERT_EQ(unwarp_perspective(f.handle(), 9, -14, 21, 5), UNWARP_OK);
            ASSERT_EQ(unwarp_option(f.handle(), 0, 0, static_cast<int32_t>(seed & 1), 0, 0, 0),
                      UNWARP_OK);
            std::vector<uint8_t> src = pattern(f.pixels(), seed), dst(f.cells());
            ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
            const UnwarpContext& ctx = f.internals();
            const uint8_t mask = (seed & 1) ? 0xFF : 0x00;
            for (std::size_t e = 0; e < dst.size(); ++e) {
                // The formula is fed the map, fractions and weights held by the context, so this
                // checks the sampling alone and not the geometry. It reads src after the call,
                // stamped patch included, with a row stride of 16.
                const int32_t expected = reference_sample(mode, src, 16, ctx.cubic_table,
                                                          ctx.map[e], ctx.frac_x[e], ctx.frac_y[e]);
                ASSERT_EQ(dst[e], expected ^ mask)
                    << "mode " << mode << " seed " << seed << " cell " << e;
            }
        }
    }
}

// The expected byte is the patch value 10 taken through the tone table and then inverted: tone 0
// with inversion gives 10 ^ 255 = 245. The filter choice must not show in it.
TEST(GrayscaleBackground, BackgroundCellsShowTheBackgroundLevel) {
    struct Case {
        int32_t tone;
        int32_t invert;
    };
    for (int32_t mode : {0, 1, 2}) {
        for (const Case c : {Case{0, 0}, Case{0, 1}, Case{40, 0}, Case{-30, 1}}) {
            for (int32_t filter : {0, 1, 2}) {
                FrameContext f(9, 9);
                ASSERT_EQ(unwarp_quality(f.handle(), mode), UNWARP_OK);
                ASSERT_EQ(unwarp_linear(f.handle(), c.tone), UNWARP_OK);
                ASSERT_EQ(unwarp_option(f.handle(), 0, filter, c.invert, 0, 0, 0), UNWARP_OK);
                // Bicubic reads columns and rows 0 to 3 around this point, all within the 5 x 5
                // patch. The taps are therefore equal, and the half fractions cannot bring in a
                // pixel of the picture.
                f.set_all_cells(9 + 1, 128, 128);  // the background point (1, 1)
                const uint8_t level = c.tone == 0 ? 10 : f.internals().tone_table[10];
                std::vector<uint8_t> src = pattern(f.pixels(), 5), dst(f.cells());
                ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
                const uint8_t expected = static_cast<uint8_t>(c.invert ? level ^ 0xFF : level);
                for (uint8_t v : dst)
                    ASSERT_EQ(v, expected) << "mode " << mode << " tone " << c.tone;
            }
        }
    }
}

TEST(GrayscaleBackground, RealGeometryOutsideTheFrameReadsBackground) {
    // A bottom edge tilted past 90 (45 degrees) throws interior points beyond the
    // frame; those cells must come out at the background level.
    FrameContext f(32, 32);
    ASSERT_EQ(unwarp_perspective(f.handle(), 0, 0, 0, 150), UNWARP_OK);
    const UnwarpContext& ctx = f.internals();
    std::size_t background = 0;
    // Index 33 is (1, 1) in a frame 32 wide. The count makes sure that the tilt really sends cells
    // there; otherwise the loop below could pass without checking anything.
    for (std::size_t e = 0; e < f.cells(); ++e)
        background += ctx.map[e] == 33 && ctx.frac_x[e] == 128;
    ASSERT_GT(background, 0u);
    std::vector<uint8_t> src(f.pixels(), 200), dst(f.cells());
    ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
    for (std::size_t e = 0; e < f.cells(); ++e) {
        if (ctx.map[e] == 33 && ctx.frac_x[e] == 128 && ctx.frac_y[e] == 128) {
            ASSERT_EQ(dst[e], 10);
        }
    }
}

TEST(GrayscaleBackground, PatchIsStampedWhateverTheSourceHeld) {
    FrameContext f(7, 6);
    std::vector<uint8_t> src(f.pixels(), 255), dst(f.cells());
    ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(at(src, 7, x, y), (x < 5 && y < 5) ? 10 : 255);
}

TEST(GrayscaleBackground, SmallFramesGetThePartOfThePatchInside) {
    // Exact-size heap buffers: a patch written past the frame is caught by
    // AddressSanitizer.
    for (auto size : {std::pair<int32_t, int32_t>{3, 2}, {1, 1}, {2, 7}, {6, 1}}) {
        FrameContext f(size.first, size.second);
        std::vector<uint8_t> src(f.pixels(), 99), dst(f.cells());
        ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
        for (int32_t y = 0; y < size.second; ++y)
            for (int32_t x = 0; x < size.first; ++x)
                EXPECT_EQ(at(src, size.first, x, y), (x < 5 && y < 5) ? 10 : 99);
    }
}

TEST(GrayscaleWindow, WindowReadsItsCellsWithItsOwnStride) {
    FrameContext f(16, 16, 8, 8);
    for (std::size_t e = 0; e < f.cells(); ++e) f.set_cell(e, static_cast<int32_t>(100 + e), 0, 0);
    // The window starts at column 2, row 3 and is 4 wide and 5 high. Its first byte comes from
    // cell 3 * 8 + 2 = 26, which reads index 126. Cells advance by the target width of 8 per row
    // but output bytes by the window width of 4, so mixing up the two strides shows from the
    // second row on.
    ASSERT_EQ(unwarp_cut_out(f.handle(), 2, 3, 4, 5), UNWARP_OK);
    std::vector<uint8_t> src = pattern(f.pixels(), 11);
    std::vector<uint8_t> dst(20);  // exactly the window
    ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(dst[static_cast<std::size_t>(i * 4 + j)],
                      src[static_cast<std::size_t>(100 + (3 + i) * 8 + 2 + j)]);
}

TEST(GrayscaleWindow, SwappedAxesRewrapRowsAtTheTargetHeight) {
    // A 6 x 3 target read with swapped axes is a 3-wide, 6-high output frame.
    FrameContext f(16, 16, 6, 3);
    ASSERT_EQ(unwarp_option(f.handle(), 0, 0, 0, 1, 1, 0), UNWARP_OK);
    for (std::size_t e = 0; e < f.cells(); ++e) f.set_cell(e, static_cast<int32_t>(100 + e), 0, 0);
    std::vector<uint8_t> src = pattern(f.pixels(), 13), dst(18);
    ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
    for (std::size_t e = 0; e < 18; ++e) EXPECT_EQ(dst[e], src[100 + e]);

    ASSERT_EQ(unwarp_cut_out(f.handle(), 1, 1, 2, 2), UNWARP_OK);
    std::vector<uint8_t> window(4);
    src = pattern(f.pixels(), 13);
    ASSERT_EQ(unwarp_image(f.handle(), src.data(), window.data()), UNWARP_OK);
    // Rows are 3 cells long here, so the window holds cells 4, 5, 7 and 8. With the target width
    // of 6 as stride they would be 7, 8, 13 and 14.
    const std::size_t expected_cells[] = {1 * 3 + 1, 1 * 3 + 2, 2 * 3 + 1, 2 * 3 + 2};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(window[k], src[100 + expected_cells[k]]);
}

TEST(GrayscaleEdges, TapsBeyondTheBufferReadTheNearestByte) {
    // Cells at both ends of each mode's clamp range; the buffer is exactly
    // the frame, so a read outside it is caught by AddressSanitizer.
    const int32_t w = 9, h = 7;
    for (int32_t mode : {1, 2}) {
        FrameContext f(w, h);
        ASSERT_EQ(unwarp_quality(f.handle(), mode), UNWARP_OK);
        const UnwarpContext& ctx = f.internals();
        const int32_t lower = static_cast<int32_t>(ctx.clamp_lower);
        const int32_t upper = static_cast<int32_t>(ctx.clamp_upper);
        // The range leaves out one row at the bottom for bilinear and two for bicubic, the rows
        // each reads below its centre. It makes no allowance for the columns to the right, so taps
        // can still pass the end.
        ASSERT_EQ(upper, w * (h - mode) - 1);
        // The last byte is index 62. Bilinear at its upper end, 53, has its diagonal tap at 53 + 9
        // + 1 = 63, one past the end, while at 52 it stops exactly on 62. Bicubic at 44 reaches 44
        // + 18 + 2 = 64. Such taps must take the byte at 62.
        f.set_cell(0, lower, 200, 100);
        f.set_cell(1, upper, 200, 100);
        f.set_cell(2, upper - 1, 200, 100);

        std::vector<uint8_t> src(f.pixels());
        for (std::size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(3 * k);
        std::vector<uint8_t> dst(f.cells());
        ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);

        for (int32_t e = 0; e < 3; ++e) {
            const int32_t expected =
                reference_sample(mode, src, w, ctx.cubic_table, ctx.map[e], 200, 100);
            EXPECT_EQ(dst[static_cast<std::size_t>(e)], expected)
                << "mode " << mode << " cell " << e;
        }
    }
}

}  // namespace
}  // namespace unwarp_test
