// Every kernel of the run's level against the scalar kernel, called
// directly on inputs chosen for what vector code gets wrong: every run
// length around the vector widths (tails), indices at both ends of the
// clamp range, map values that are exact multiples of the width, points
// that are infinite or not a number, empty clamp ranges, both column
// orders. The frame tests reach these cases only by chance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "kernel_level.h"
#include "kernels/kernel_table.h"
#include "tables/lookup_tables.h"

namespace unwarp_test {
namespace {

using unwarp::KernelTable;

// Deterministic values in [0, bound).
class Draw {
public:
    // The product wraps modulo 2^32, which is defined for unsigned values. It spreads neighbouring
    // seeds over distant states, and the added 1 makes seed 0 start at state 1 instead of 0.
    explicit Draw(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    // Advances the state and scales it to the bound by taking the high half of a 64-bit product,
    // so the result comes from the upper bits of the state. With bound 6, a state of 2^31 gives 3.
    // The result stays below the bound because the state is below 2^32, and a bound of 0 yields 0.
    uint32_t below(uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        // The state is widened before the multiplication. A 32-bit product would lose the very
        // half that the shift keeps.
        return static_cast<uint32_t>((uint64_t{state_} * bound) >> 32);
    }

private:
    uint32_t state_;
};

// Holds the two tables that each test calls with identical inputs. Tests compare whole output
// buffers, so there is no separate formula here: the scalar kernel's result is the expected value.
class KernelEquivalence : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running. At the scalar level the comparison
    // would set the scalar kernels against themselves and could not fail.
    void SetUp() override {
        if (test_kernel_level() == unwarp::KernelLevel::scalar) {
            GTEST_SKIP() << "the scalar level is the reference";
        }
    }
    const KernelTable level = test_kernels();
    const KernelTable reference = unwarp::scalar_kernel_table();
};

constexpr int32_t kLongestRun = 41;  // past two groups of 16 plus a tail

// Runs the three samplers on random cells drawn from the clamp range that belongs to each mode,
// and compares them byte for byte with their scalar counterparts, for run lengths from 0 to 41.
TEST_F(KernelEquivalence, SamplersAtEveryRunLengthAndBothClampEnds) {
    std::vector<int32_t> cubic(unwarp::kCubicEntries);
    unwarp::fill_cubic_table(cubic.data());
    unwarp::CubicWeights weights;
    unwarp::fill_cubic_weights(cubic.data(), weights);

    struct Frame {
        int32_t width, height;
    };
    // The 5x4 frame leaves bicubic only the indices 5 to 9, so all its cells lie close to both
    // ends of the range. The width of 17 is one more than a group of 16.
    for (const Frame f : {Frame{5, 4}, Frame{17, 6}, Frame{64, 9}}) {
        const std::vector<uint8_t> pixels =
            pattern(static_cast<std::size_t>(f.width * f.height), 5);
        // The source only points into pixels, which must therefore outlive it. The last member is
        // the index of the final pixel, not the size.
        const unwarp::SampledSource source{pixels.data(), static_cast<std::size_t>(f.width),
                                           pixels.size() - 1};
        for (int32_t mode = 0; mode <= 2; ++mode) {
            // Bicubic sampling also reads the row above a cell, so its range starts one row into
            // the frame.
            const int32_t lower = mode == 2 ? f.width : 0;
            // The range ends earlier the more rows a mode reads below the cell. On the 5x4 frame
            // the last index is 19 for mode 0, 14 for mode 1 and 9 for mode 2.
            const int32_t upper = f.width * (f.height - mode) - 1;
            // Three times the width plus a mode of 0 to 2 differs for each pair of frame and mode,
            // so no two of them share a seed.
            Draw draw(static_cast<uint32_t>(f.width * 3 + mode));
            // Length 0 is included on purpose: the kernels then get empty arrays and must leave
            // the output as it was.
            for (int32_t count = 0; count <= kLongestRun; ++count) {
                std::vector<int32_t> index(static_cast<std::size_t>(count));
                std::vector<uint8_t> fx(index.size()), fy(index.size());
                for (std::size_t k = 0; k < index.size(); ++k) {
                    // A third of the cells on the range's ends.
                    const uint32_t pick = draw.below(6);
                    // Both ends are inclusive, hence the + 1 in the bound. For bicubic on 5x4 the
                    // last branch draws 5 + below(5), which is 5 to 9.
                    index[k] = pick == 0   ? lower
                               : pick == 1 ? upper
                                           : lower + static_cast<int32_t>(draw.below(
                                                         static_cast<uint32_t>(upper - lower + 1)));
                    // A quarter of the draws take one of the extremes 0 and 255, which an even
                    // draw over 256 values would seldom give. The line for fy draws separately, so
                    // extremes in both also meet in one cell.
                    fx[k] = static_cast<uint8_t>(draw.below(4) == 0 ? 255 * draw.below(2)
                                                                    : draw.below(256));
                    fy[k] = static_cast<uint8_t>(draw.below(4) == 0 ? 255 * draw.below(2)
                                                                    : draw.below(256));
                }
                const unwarp::CellRun cells{index.data(), fx.data(), fy.data(), count};
                // The mode is the subscript into both arrays, so their order has to stay nearest,
                // bilinear, bicubic.
                const unwarp::SampleRowFn run[] = {level.nearest, level.bilinear, level.bicubic};
                const unwarp::SampleRowFn ref[] = {reference.nearest, reference.bilinear,
                                                   reference.bicubic};
                // The mask is combined with each sample by exclusive or: 0 keeps the value, and
                // 255 turns v into 255 - v.
                for (const uint8_t mask : {uint8_t{0}, uint8_t{255}}) {
                    // One byte more than the run needs. It takes part in the comparison, so a
                    // kernel that writes past its last cell changes the fill value and fails.
                    std::vector<uint8_t> got(index.size() + 1, 0x5A), want(index.size() + 1, 0x5A);
                    run[mode](source, cells, weights, mask, got.data());
                    ref[mode](source, cells, weights, mask, want.data());
                    ASSERT_EQ(got, want) << "frame " << f.width << "x" << f.height << ", mode "
                                         << mode << ", " << count << " cells, mask " << int{mask};
                }
            }
        }
    }
}

// Index values at the start of a row are the hard case for finding the row by a multiplication
// with 1 / width. On width 49, index 98 is row 2, column 0; a quotient a little below 2 would
// truncate to row 1, column 49.
TEST_F(KernelEquivalence, MosaicPlanesAndPixelsOnExactMultiplesOfTheWidthAndOddFrameEdges) {
    struct Frame {
        int32_t width, height;
    };
    // Widths whose reciprocal rounds below 1 / width as well as above it, a
    // frame wider than 2048, odd and even sizes, one- and two-pixel frames.
    for (const Frame f : {Frame{1, 9}, Frame{2, 2}, Frame{3, 7}, Frame{7, 31}, Frame{10, 11},
                          Frame{49, 16}, Frame{2061, 5}}) {
        const std::vector<uint8_t> pixels =
            pattern(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height), 9);
        const unwarp::SampledSource source{pixels.data(), static_cast<std::size_t>(f.width),
                                           pixels.size() - 1};
        Draw draw(static_cast<uint32_t>(f.width));
        for (int32_t count = 0; count <= kLongestRun; ++count) {
            std::vector<int32_t> index(static_cast<std::size_t>(count));
            for (std::size_t k = 0; k < index.size(); ++k) {
                // Half of the cells at the start of a row: v = y * width.
                const int32_t y = static_cast<int32_t>(draw.below(static_cast<uint32_t>(f.height)));
                const int32_t x =
                    draw.below(2) == 0
                        ? 0
                        : static_cast<int32_t>(draw.below(static_cast<uint32_t>(f.width)));
                // With y below the height and x below the width, the index always lies inside the
                // frame, so no clamp range is needed here.
                index[k] = y * f.width + x;
            }
            for (const uint8_t mask : {uint8_t{0}, uint8_t{255}}) {
                // The three planes lie one behind the other in a single buffer, with one spare
                // byte at the end. For 41 cells they start at 0, 41 and 82, and byte 123 shows a
                // write past the blue plane.
                std::vector<uint8_t> got(3 * index.size() + 1, 0x5A), want(got);
                const std::size_t n = index.size();
                level.mosaic(source, index.data(), count, mask,
                             unwarp::PlaneRow{got.data(), got.data() + n, got.data() + 2 * n});
                reference.mosaic(
                    source, index.data(), count, mask,
                    unwarp::PlaneRow{want.data(), want.data() + n, want.data() + 2 * n});
                ASSERT_EQ(got, want)
                    << "frame " << f.width << "x" << f.height << ", " << count << " cells";
                // Interleaved, in every byte order; one byte past the pixels
                // shows a write beyond them.
                for (const unwarp::PixelOrder order :
                     {unwarp::PixelOrder::rgb, unwarp::PixelOrder::bgr, unwarp::PixelOrder::rgbx}) {
                    // Both buffers start with the same fill, so a byte that only one of the two
                    // kernels writes, such as padding in a pixel, shows up as a difference.
                    std::vector<uint8_t> written(unwarp::pixel_bytes(order) * n + 1, 0xA6),
                        reference_pixels(written);
                    level.mosaic_interleaved(source, index.data(), count, mask, order,
                                             written.data());
                    reference.mosaic_interleaved(source, index.data(), count, mask, order,
                                                 reference_pixels.data());
                    ASSERT_EQ(written, reference_pixels)
                        << "frame " << f.width << "x" << f.height << ", " << count
                        << " cells, order " << static_cast<int>(order);
                }
            }
        }
    }
}

// Crosses every clamp rule with every line, several row lengths, both column orders and three
// fractions. The inputs may be NaN, but the outputs compared are integers, so plain equality
// works.
TEST_F(KernelEquivalence, MapRowWithSpecialPointsEmptyRangesAndBothColumnOrders) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Profile values a tilted edge can produce, ordinary ones most often.
    const float specials[] = {nan, inf, -inf, 0.0f, 1.0f, -3.0e9f, 3.0e9f, 0.999999f};
    struct Line {
        float lx, ly, span_x, span_y;
    };
    // Two of these lines carry NaN or infinity themselves, so special points do not depend on a
    // special profile entry alone. Others have a span of zero in one direction.
    const Line lines[] = {{0.0f, 0.0f, 36.0f, 28.0f},
                          {-2.5f, 3.25f, 0.0f, 20.0f},
                          {40.0f, 1.0f, -45.0f, 0.0f},
                          {nan, 2.0f, 10.0f, 10.0f},
                          {1.0f, 1.0f, inf, 5.0f},
                          // Along source row 0 and row -1 (ahead of the frame).
                          {0.25f, 0.5f, 30.0f, 0.0f},
                          {0.25f, -1.5f, 30.0f, 0.0f}};
    // The last two members are the inclusive ends of the clamp range. In the rule whose upper end
    // is 37 * (1 - 2) - 1 = -38, index 0 is both below the lower end 37 and above the upper end,
    // so the order of the two clamps decides the result.
    const unwarp::CellRules rules[] = {
        {37, 29, false, 0, 37 * 29 - 1},
        {37, 29, true, 37, 37 * 27 - 1},
        {36, 28, true, 0, 36 * 27 - 1},
        {1, 1, true, 0, 0},
        {5, 1, false, 0, -1},  // empty range: upper < lower
        // Empty by more than one, so that an index can lie below lower and
        // above upper at once (lower wins): bicubic on 2 rows and on 1 row,
        // bilinear on 1 row.
        {37, 2, false, 37, -1},
        {37, 2, true, 37, -1},
        {37, 1, false, 37, 37 * (1 - 2) - 1},
        {37, 1, true, 0, -1},
    };
    // One generator serves all the nested loops, so adding or reordering a rule, a line or a
    // length changes the profiles of every case after it.
    Draw draw(77);
    for (const unwarp::CellRules& rule : rules) {
        for (const Line& line : lines) {
            // The lengths are 1, 5, 9 and so on up to 41, all odd, so a whole row always leaves a
            // tail after groups of any even size.
            for (int32_t columns = 1; columns <= kLongestRun; columns += 4) {
                std::vector<float> top(static_cast<std::size_t>(columns)), bottom(top.size());
                for (std::size_t k = 0; k < top.size(); ++k) {
                    const float t = static_cast<float>(k) / static_cast<float>(columns);
                    // About one entry in eight is special. The second draw happens only then, and
                    // its bound of 8 must match the number of specials.
                    top[k] = draw.below(8) == 0 ? specials[draw.below(8)] : t;
                    // The factor keeps the bottom profile apart from the top one and carries it
                    // past 1: in a row of 41 the last ordinary entry is 40 / 41 * 1.1, about 1.07.
                    bottom[k] = draw.below(8) == 0 ? specials[draw.below(8)] : t * 1.1f;
                }
                for (const bool backwards : {false, true}) {
                    for (const float fraction : {0.0f, 0.37f, 1.0f}) {
                        // The fill of -7 lies outside every non-empty clamp range, so an index
                        // that one kernel writes and the other skips cannot go unnoticed.
                        std::vector<int32_t> got_index(top.size(), -7), want_index(top.size(), -7);
                        std::vector<uint8_t> got_fx(top.size(), 1), want_fx(top.size(), 1);
                        std::vector<uint8_t> got_fy(top.size(), 2), want_fy(top.size(), 2);
                        const unwarp::MapRow got{line.lx,          line.ly,       line.span_x,
                                                 line.span_y,      fraction,      top.data(),
                                                 bottom.data(),    columns,       backwards,
                                                 got_index.data(), got_fx.data(), got_fy.data()};
                        // The copy shares the inputs and the profile pointers. All three output
                        // pointers must then be redirected, or the reference would overwrite the
                        // results under test.
                        unwarp::MapRow want = got;
                        want.index = want_index.data();
                        want.frac_x = want_fx.data();
                        want.frac_y = want_fy.data();
                        // A part of the row as well as the whole of it.
                        const int32_t begin = columns > 3 ? 1 : 0;
                        // Starting at column 1 leaves 4, 8 and so on up to 40 columns to compute,
                        // so these calls also cover counts that fill whole groups. The entry left
                        // out must keep its fill.
                        level.map_row(got, rule, begin, columns);
                        reference.map_row(want, rule, begin, columns);
                        // The line number comes from a pointer difference, which is valid only
                        // because the loop binds line by reference to an element of the array.
                        const std::string where = "width " + std::to_string(rule.width) +
                                                  ", line " + std::to_string(&line - lines) + ", " +
                                                  std::to_string(columns) + " columns" +
                                                  (backwards ? ", backwards" : "");
                        ASSERT_EQ(got_index, want_index) << where;
                        ASSERT_EQ(got_fx, want_fx) << where;
                        ASSERT_EQ(got_fy, want_fy) << where;
                    }
                }
            }
        }
    }
}

// Tone mapping and normalisation work in place, so each call gets a fresh copy of the frame.
// Shorter runs use the front part of the reference arrays, which are built once at the longest
// length.
TEST_F(KernelEquivalence, ConditioningPassesAtEveryLength) {
    Draw draw(5);
    std::vector<uint8_t> table(256);
    // Random entries, one for each byte value, give the table no order, so a lookup at a
    // neighbouring position rarely returns the right value by luck.
    for (auto& t : table) t = static_cast<uint8_t>(draw.below(256));
    // References with every divisor case: dark 245 and 255, bright equal to
    // or below dark, bright 0.
    const std::size_t longest = 3 * 64 + 7;
    std::vector<uint8_t> dark = pattern(longest, 11), bright = pattern(longest, 12);
    // Indices divisible by 15 get 245, the other multiples of 5 get 255.
    for (std::size_t k = 0; k < longest; k += 5) dark[k] = k % 3 == 0 ? 245 : 255;
    // This must follow the changes to dark, so that the two are truly equal here: at index 15 both
    // become 245, a difference of zero.
    for (std::size_t k = 1; k < longest; k += 7) bright[k] = dark[k];
    // Runs last and wins where the patterns overlap. Index 57 is first set equal to dark and then
    // to 0.
    for (std::size_t k = 2; k < longest; k += 11) bright[k] = 0;
    const uint8_t* none = nullptr;
    struct References {
        const uint8_t* dark;
        const uint8_t* bright;
    };
    // A null pointer stands for an absent reference. Either one may be absent, but each case has
    // at least one.
    const References references[] = {
        {dark.data(), bright.data()}, {dark.data(), none}, {none, bright.data()}};
    // The lengths sit on, just below and just above multiples of 16, one short of 64, and at 199,
    // which is three groups of 64 and a tail of 7.
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                              std::size_t{17}, std::size_t{33}, std::size_t{63}, longest}) {
        const std::vector<uint8_t> frame = pattern(count, static_cast<uint32_t>(count));
        std::vector<uint8_t> got = frame, want = frame;
        level.tone(table.data(), got.data(), count);
        reference.tone(table.data(), want.data(), count);
        ASSERT_EQ(got, want) << "tone, " << count << " samples";
        for (const References& r : references) {
            // The integer and the single-precision variant are each held to their own scalar
            // counterpart; the two are not compared with each other.
            for (const bool integer : {false, true}) {
                // Both buffers still hold the output of the previous pass. Without the reset, each
                // case would start from already processed samples.
                got = frame;
                want = frame;
                (integer ? level.normalise_integer : level.normalise_single_precision)(
                    got.data(), count, r.dark, r.bright);
                (integer ? reference.normalise_integer : reference.normalise_single_precision)(
                    want.data(), count, r.dark, r.bright);
                ASSERT_EQ(got, want) << (integer ? "integer" : "single-precision")
                                     << " normalisation, " << count << " samples, dark "
                                     << (r.dark != nullptr) << ", bright " << (r.bright != nullptr);
            }
        }
    }
}

// Checks both filters in place on small frames, where much of each row is border or tail. The
// entire frame is compared, so border pixels must match the scalar result as well.
TEST_F(KernelEquivalence, FiltersOnEveryWidthAroundTheVectorWidth) {
    for (int32_t width = 3; width <= 35; ++width) {
        for (int32_t height : {3, 5}) {
            const std::vector<uint8_t> frame =
                pattern(static_cast<std::size_t>(width * height), static_cast<uint32_t>(width));
            // All four filter calls for a frame share this memory, and only the first is sure to
            // find it zeroed. A filter's result must not depend on what the scratch holds on
            // entry.
            std::vector<uint8_t> scratch(unwarp::filter_scratch_bytes(width));
            for (const bool smoothing : {false, true}) {
                std::vector<uint8_t> got = frame, want = frame;
                (smoothing ? level.smoothing : level.impulse_suppression)(got.data(), width, height,
                                                                          scratch.data());
                (smoothing ? reference.smoothing : reference.impulse_suppression)(
                    want.data(), width, height, scratch.data());
                ASSERT_EQ(got, want) << (smoothing ? "smoothing " : "impulse suppression ") << width
                                     << "x" << height;
            }
        }
    }
}

}  // namespace
}  // namespace unwarp_test
