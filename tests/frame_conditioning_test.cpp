// Source conditioning: reference normalisation on both paths, the tone pass
// and the 3 x 3 filters, observed through both frame functions and, where
// it is clearer, the conditioning functions themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frame_fixture.h"
#include "process/conditioning.h"

namespace unwarp_test {
namespace {

using unwarp::Normalisation;
using unwarp::SourceBuffer;

// Normalises a single sample at the function level.
uint8_t normalise_one(Normalisation kind, int32_t p, const uint8_t* dark, const uint8_t* bright) {
    // The context is value-initialised, so fields not set here are zero or null. The one-sample
    // buffer points at a local that normalise rewrites in place, which is why the result is read
    // back from `sample`. A null `dark` or `bright` means that reference is absent.
    UnwarpContext ctx{};
    ctx.kernels = test_kernels();
    ctx.uniform_enable = 1;
    ctx.uniform_dark = dark;
    ctx.uniform_bright = bright;
    uint8_t sample = static_cast<uint8_t>(p);
    unwarp::normalise(ctx, kind, SourceBuffer{&sample, 1, 1});
    return sample;
}

// References are held as int32_t so that -1 can stand for a missing one, since 0 to 255 are all
// valid reference values. `grayscale` is the result expected from the single_precision kind and
// `colour` the one from the integer kind.
struct NormaliseCase {
    const char* what;
    int32_t p;
    int32_t dark;    // -1: no dark reference
    int32_t bright;  // -1: no bright reference
    uint8_t grayscale;
    uint8_t colour;
};

// The two kinds differ in how they round a negative quotient. For sample 49 with dark 50 and
// bright 150, -1 * 235 / 100 is -2.35: rounding down gives -3 + 10 = 7, truncating gives -2 + 10 =
// 8. In the other rows both kinds agree. The negative divisor row, 200 against dark 250, gives -50
// * 235 / -5 = 2350, which clamps to 255.
TEST(Normalisation, ReferenceCasesOnBothPaths) {
    const NormaliseCase cases[] = {
        {"frame equal to dark", 40, 40, 200, 10, 10},
        {"frame equal to bright", 200, 40, 200, 245, 245},
        {"one below dark, range 100", 49, 50, 150, 7, 8},
        {"equal references", 90, 80, 80, 0, 0},
        {"bright darker than dark", 90, 80, 70, 0, 0},
        {"above bright clamps", 255, 0, 100, 255, 255},
        {"far below dark clamps", 0, 200, 255, 0, 0},
        {"dark only keeps 245", 245, 30, -1, 245, 245},
        {"dark only, dark 245 divides by 0", 100, 245, -1, 0, 0},
        {"dark only, dark 245, bright sample", 250, 245, -1, 0, 0},
        {"dark only, dark 255", 255, 255, -1, 0, 0},
        {"dark only, negative divisor", 200, 250, -1, 255, 255},
        {"bright only, p = b", 128, -1, 128, 255, 255},
        {"bright only, p = 0", 0, -1, 128, 10, 10},
        {"bright only, b = 0", 77, -1, 0, 0, 0},
        {"neither", 77, -1, -1, 77, 77},
    };
    for (const NormaliseCase& c : cases) {
        // A reference of -1 becomes 255 in this cast, but the value is not used because the
        // pointer chosen below is then null.
        const uint8_t d = static_cast<uint8_t>(c.dark), b = static_cast<uint8_t>(c.bright);
        const uint8_t* dark = c.dark >= 0 ? &d : nullptr;
        const uint8_t* bright = c.bright >= 0 ? &b : nullptr;
        EXPECT_EQ(normalise_one(Normalisation::single_precision, c.p, dark, bright), c.grayscale)
            << c.what;
        EXPECT_EQ(normalise_one(Normalisation::integer, c.p, dark, bright), c.colour) << c.what;
    }
}

// Exact rational quotient plus 10, rounded down and clamped.
uint8_t exact_level(int32_t numerator, int32_t divisor) {
    // C++ division truncates toward zero, so an inexact quotient with operands of opposite sign
    // comes out one too high and is lowered below. For -235 / 100, -2 becomes -3 and the level is
    // 7. Exact quotients are left alone. The divisor must not be zero, so callers handle that case
    // first.
    int32_t q = numerator / divisor;
    if ((numerator % divisor != 0) && ((numerator < 0) != (divisor < 0))) --q;
    const int32_t v = q + 10;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Sweeps all 256 x 256 reference pairs with every sample value, comparing the floating-point kind
// with integer arithmetic. Any rounding error that pushes a quotient across a whole number shows
// up as a level that is off by one.
TEST(Normalisation, SinglePrecisionMatchesExactFloorForEveryByte) {
    // One row per reference pair, holding every sample value.
    std::vector<uint8_t> row(256), dark(256), bright(256);
    UnwarpContext ctx{};
    ctx.kernels = test_kernels();
    ctx.uniform_enable = 1;
    for (int32_t d = 0; d < 256; ++d) {
        for (int32_t b = 0; b < 256; ++b) {
            // The row is refilled for each pair because normalise overwrites it with its results.
            for (int32_t p = 0; p < 256; ++p)
                row[static_cast<std::size_t>(p)] = static_cast<uint8_t>(p);
            std::fill(dark.begin(), dark.end(), static_cast<uint8_t>(d));
            std::fill(bright.begin(), bright.end(), static_cast<uint8_t>(b));
            ctx.uniform_dark = dark.data();
            ctx.uniform_bright = bright.data();
            unwarp::normalise(ctx, Normalisation::single_precision,
                              SourceBuffer{row.data(), 256, 1});
            for (int32_t p = 0; p < 256; ++p) {
                // The divisor is tested first, so exact_level is not reached with zero. This also
                // sets the rule for two references: a bright value at or below the dark one gives
                // 0 for every sample.
                const uint8_t expected = b - d <= 0 ? 0 : exact_level((p - d) * 235, b - d);
                ASSERT_EQ(row[static_cast<std::size_t>(p)], expected) << p << " " << d << " " << b;
            }
        }
    }
    // One reference each, every sample and reference value.
    for (int32_t r = 0; r < 256; ++r) {
        const uint8_t ref = static_cast<uint8_t>(r);
        for (int32_t p = 0; p < 256; ++p) {
            // With a dark reference alone the divisor is 245 - r. It is zero at 245, and 255 is
            // also fixed at 0, but 246 to 254 go through with a negative divisor, so samples below
            // the reference come out high and samples above it low.
            const uint8_t dark_only =
                r >= 255 || r == 245 ? 0 : exact_level((p - r) * 235, 245 - r);
            const uint8_t bright_only = r == 0 ? 0 : exact_level(p * 245, r);
            ASSERT_EQ(normalise_one(Normalisation::single_precision, p, &ref, nullptr), dark_only)
                << p << " " << r;
            ASSERT_EQ(normalise_one(Normalisation::single_precision, p, nullptr, &ref), bright_only)
                << p << " " << r;
        }
    }
}

// Sample 49 against dark 50 and bright 150 tells the paths apart, as it normalises to 7 in
// grayscale and 8 in colour. The results are read from the source buffers, which both frame
// functions condition in place.
TEST(Normalisation, AnyNonZeroEnableSwitchesItOnForBothFrameFunctions) {
    FrameContext f(8, 8);
    const std::vector<uint8_t> dark(f.pixels(), 50), bright(f.pixels(), 150);
    ASSERT_EQ(unwarp_uniform(f.handle(), dark.data(), bright.data()), UNWARP_OK);
    for (int32_t enable : {0, 5}) {
        ASSERT_EQ(unwarp_option(f.handle(), enable, 0, 0, 0, 0, 0), UNWARP_OK);
        std::vector<uint8_t> gray(f.pixels(), 49), mosaic(f.pixels(), 49), dst(f.cells());
        std::vector<uint8_t> r(f.cells()), g(f.cells()), b(f.cells());
        ASSERT_EQ(unwarp_image(f.handle(), gray.data(), dst.data()), UNWARP_OK);
        ASSERT_EQ(unwarp_image_to_rgb(f.handle(), mosaic.data(), r.data(), g.data(), b.data()),
                  UNWARP_OK);
        // Pixel (7, 7) lies outside the 5 x 5 corner patch that the grayscale path writes, so it
        // shows the normalised value itself.
        EXPECT_EQ(at(gray, 8, 7, 7), enable ? 7 : 49);
        EXPECT_EQ(at(mosaic, 8, 7, 7), enable ? 8 : 49);
        EXPECT_EQ(at(mosaic, 8, 0, 0), enable ? 8 : 49);  // no patch on the colour path
    }
}

// The source holds the distinct values 0, 4, ..., 252. The patch sets the 5 x 5 corner to 10
// before the tone pass, so tone[10] is expected there; with the order swapped the corner would
// hold a plain 10.
TEST(Tone, AppliedToEverySampleAfterThePatch) {
    FrameContext f(8, 8);
    ASSERT_EQ(unwarp_linear(f.handle(), 63), UNWARP_OK);
    const uint8_t* tone = f.internals().tone_table;
    std::vector<uint8_t> src(f.pixels()), dst(f.cells());
    for (std::size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(k * 4);
    const std::vector<uint8_t> original = src;
    ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(at(src, 8, x, y), tone[(x < 5 && y < 5) ? 10 : at(original, 8, x, y)]);
    // The loop above takes its expectations from the library's own table, so this fixed entry
    // checks the table's contents as well.
    EXPECT_EQ(tone[128], 190);
}

// Runs one grayscale frame through the given filter mode and returns the
// conditioned source.
std::vector<uint8_t> filtered_grayscale(const std::vector<uint8_t>& frame, int32_t w, int32_t h,
                                        int32_t mode) {
    // Normalisation is switched off, but the grayscale path still writes its 5 x 5 patch of 10
    // before filtering, so callers must allow for it. The checks use EXPECT because the fatal
    // ASSERT forms only compile in functions returning void.
    FrameContext f(w, h);
    EXPECT_EQ(unwarp_option(f.handle(), 0, mode, 0, 0, 0, 0), UNWARP_OK);
    std::vector<uint8_t> src = frame, dst(f.cells());
    EXPECT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
    return src;
}

// The field of 100 with one pixel of `centre`, placed clear of the patch.
std::vector<uint8_t> impulse_field(uint8_t centre) {
    // A filter centred on (8, 8) reads columns and rows 7 to 9, while the patch covers 0 to 4
    // only.
    std::vector<uint8_t> frame(12 * 12, 100);
    frame[8 * 12 + 8] = centre;
    return frame;
}

// The eight neighbours are all 100, so their mean is 100 whatever the centre holds. A difference
// of exactly 16 is kept (116 and 84), while 17 is replaced by the mean (117 and 83).
TEST(Filter, ImpulseSuppressionThreshold) {
    const std::pair<uint8_t, uint8_t> cases[] = {
        {200, 100}, {116, 116}, {117, 100}, {84, 84}, {83, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(at(filtered_grayscale(impulse_field(c.first), 12, 12, 2), 12, 8, 8), c.second)
            << int{c.first};
    }
}

TEST(Filter, SmoothingKeepsConstantFieldAndSpreadsAnImpulse) {
    std::vector<uint8_t> flat(12 * 12, 77);
    std::vector<uint8_t> out = filtered_grayscale(flat, 12, 12, 1);
    // Away from the patch's border the field is unchanged; inside the patch
    // every neighbourhood is the patch itself.
    for (int32_t y = 0; y < 12; ++y) {
        for (int32_t x = 0; x < 12; ++x) {
            // The filter reaches one pixel each way. From column or row 6 onward a neighbourhood
            // holds only the field, and up to 3 in both directions only the patch. Pixels in
            // between mix the two, so -1 marks them as not checked.
            const int32_t expected = (x >= 6 || y >= 6) ? 77 : (x <= 3 && y <= 3) ? 10 : -1;
            if (expected >= 0) {
                EXPECT_EQ(at(out, 12, x, y), expected) << x << "," << y;
            }
        }
    }

    // On a zero field each output near the spike is just that tap's weight times 160: 4/16 at the
    // centre, 2/16 beside it, 1/16 diagonally and nothing two pixels away.
    std::vector<uint8_t> spike(12 * 12, 0);
    spike[8 * 12 + 8] = 160;
    out = filtered_grayscale(spike, 12, 12, 1);
    EXPECT_EQ(at(out, 12, 8, 8), 40);  // 4/16 of 160
    EXPECT_EQ(at(out, 12, 9, 8), 20);
    EXPECT_EQ(at(out, 12, 9, 9), 10);
    EXPECT_EQ(at(out, 12, 10, 8), 0);
}

// The 3 x 3 filter of `mode` (1 smoothing, 2 impulse suppression) summed tap
// by tap from the unfiltered frame.
std::vector<uint8_t> reference_filter(const std::vector<uint8_t>& before, int32_t w, int32_t h,
                                      int32_t mode) {
    // Starting from a copy leaves the outermost rows and columns unfiltered, since the loops visit
    // only pixels with a full neighbourhood. Taps come from `before` and results go to `expected`,
    // so no result feeds into a later one.
    std::vector<uint8_t> expected = before;
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            auto p = [&](int32_t dx, int32_t dy) { return int32_t{at(before, w, x + dx, y + dy)}; };
            const int32_t edges = p(0, -1) + p(0, 1) + p(-1, 0) + p(1, 0);
            const int32_t corners = p(-1, -1) + p(1, -1) + p(-1, 1) + p(1, 1);
            int32_t v = 0;
            if (mode == 1) {
                // The weights 4 + 4 * 2 + 4 * 1 add up to 16, so the truncated result stays within
                // 0 to 255.
                v = (4 * p(0, 0) + 2 * edges + corners) / 16;
            } else {
                // The centre is left out of the mean, so an outlier cannot pull the value it is
                // compared with towards itself.
                const int32_t m = (edges + corners) / 8;
                v = (p(0, 0) < m - 16 || p(0, 0) > m + 16) ? m : p(0, 0);
            }
            expected[static_cast<std::size_t>(y * w + x)] = static_cast<uint8_t>(v);
        }
    }
    return expected;
}

// Works on its own copy of the frame and clips the patch for frames narrower or shorter than five
// pixels.
std::vector<uint8_t> with_patch(std::vector<uint8_t> frame, int32_t w, int32_t h) {
    for (int32_t y = 0; y < std::min(5, h); ++y)
        for (int32_t x = 0; x < std::min(5, w); ++x)
            frame[static_cast<std::size_t>(y * w + x)] = 10;
    return frame;
}

// The patch is applied before the reference filter because the library filters after writing it.
// An in-place filter that read rows or pixels it had already replaced would differ from the
// reference on this irregular pattern.
TEST(Filter, ResultsSeeOnlyUnfilteredNeighbours) {
    const int32_t w = 23, h = 17;
    const std::vector<uint8_t> original = pattern(static_cast<std::size_t>(w * h), 21);
    const std::vector<uint8_t> before = with_patch(original, w, h);
    for (int32_t mode : {1, 2}) {
        EXPECT_EQ(filtered_grayscale(original, w, h, mode), reference_filter(before, w, h, mode))
            << "mode " << mode;
    }
}

// Both normalisations from their formulas: the grayscale one as the exact
// quotient rounded down, the colour one with the quotient truncated.
uint8_t reference_level(bool grayscale, int32_t p, const uint8_t* dark, const uint8_t* bright) {
    // The zero rules depend on which references are present. With both, any divisor of 0 or less
    // gives 0; with dark alone, only 245 and 255 do, and a negative divisor is carried through.
    // With neither, the sample passes unchanged.
    int32_t numerator = 0, divisor = 0;
    if (dark != nullptr && bright != nullptr) {
        numerator = (p - *dark) * 235;
        divisor = *bright - *dark;
        if (divisor <= 0) return 0;
    } else if (dark != nullptr) {
        if (*dark >= 255 || *dark == 245) return 0;
        numerator = (p - *dark) * 235;
        divisor = 245 - *dark;
    } else if (bright != nullptr) {
        if (*bright == 0) return 0;
        numerator = p * 245;
        divisor = *bright;
    } else {
        return static_cast<uint8_t>(p);
    }
    if (grayscale) return exact_level(numerator, divisor);
    const int32_t v = numerator / divisor + 10;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

TEST(ConditioningTails, EveryPassReachesTheLastSample) {
    // Frame sizes whose sample count leaves a remainder for any vector width;
    // the whole conditioned source is compared, so a pass that stops early
    // or runs over fails at the last samples.
    struct Pass {
        const char* what;
        bool colour;
        // The path decides what a filter mode selects: 3 runs impulse suppression in colour but
        // nothing in grayscale, so the colour row below uses 3.
        int32_t uniform;  // 0 off; 1 both references, 2 dark only, 3 bright only
        int32_t tone;
        int32_t filter;
    };
    const Pass passes[] = {
        {"tone", false, 0, 63, 0},
        {"tone, colour path", true, 0, -40, 0},
        {"both references, grayscale", false, 1, 0, 0},
        {"both references, colour", true, 1, 0, 0},
        {"dark only, grayscale", false, 2, 0, 0},
        {"bright only, colour", true, 3, 0, 0},
        {"smoothing", false, 0, 0, 1},
        {"impulse suppression", false, 0, 0, 2},
        {"impulse suppression, colour", true, 0, 0, 3},
        {"everything", false, 1, 25, 1},
    };
    for (auto size : {std::pair<int32_t, int32_t>{7, 7}, {37, 29}}) {
        const int32_t w = size.first, h = size.second;
        for (const Pass& c : passes) {
            FrameContext f(w, h);
            const std::vector<uint8_t> dark = pattern(f.pixels(), 31),
                                       bright = pattern(f.pixels(), 32);
            // Both references are supplied even when `uniform` is 0, so in those passes only the
            // enable option set next keeps normalisation off.
            ASSERT_EQ(unwarp_uniform(f.handle(), c.uniform == 3 ? nullptr : dark.data(),
                                     c.uniform == 2 ? nullptr : bright.data()),
                      UNWARP_OK);
            ASSERT_EQ(unwarp_option(f.handle(), c.uniform != 0, c.filter, 0, 0, 0, 0), UNWARP_OK);
            ASSERT_EQ(unwarp_linear(f.handle(), c.tone), UNWARP_OK);
            const std::vector<uint8_t> original = pattern(f.pixels(), 33);

            // The expected source is built in the order the library works: normalisation, patch
            // (grayscale only), tone, then filter. Changing the order changes the result, for
            // instance because the filter must see toned samples.
            std::vector<uint8_t> expected = original;
            for (std::size_t k = 0; c.uniform != 0 && k < expected.size(); ++k) {
                expected[k] =
                    reference_level(!c.colour, original[k], c.uniform == 3 ? nullptr : &dark[k],
                                    c.uniform == 2 ? nullptr : &bright[k]);
            }
            if (!c.colour) expected = with_patch(expected, w, h);
            for (uint8_t& v : expected) v = c.tone != 0 ? f.internals().tone_table[v] : v;
            // Filter modes 2 and 3 both map to the reference's impulse suppression.
            if (c.filter != 0) expected = reference_filter(expected, w, h, c.filter == 1 ? 1 : 2);

            std::vector<uint8_t> src = original, r(f.cells()), g(f.cells()), b(f.cells());
            const int32_t status =
                c.colour ? unwarp_image_to_rgb(f.handle(), src.data(), r.data(), g.data(), b.data())
                         : unwarp_image(f.handle(), src.data(), r.data());
            ASSERT_EQ(status, UNWARP_OK) << c.what;
            EXPECT_EQ(src, expected) << c.what << ", " << w << "x" << h;
        }
    }
}

TEST(Tone, LastSampleOfAFrameWithATail) {
    // 49 samples: the bottom-right one is the remainder of any unrolled loop.
    FrameContext f(7, 7);
    ASSERT_EQ(unwarp_linear(f.handle(), 63), UNWARP_OK);
    // Each cell is pointed at the source pixel of the same index with zero fractions, so the last
    // output cell reads exactly the last source sample and must show its toned value.
    for (std::size_t e = 0; e < f.cells(); ++e) f.set_cell(e, static_cast<int32_t>(e), 0, 0);
    std::vector<uint8_t> src(f.pixels(), 128), dst(f.cells());
    ASSERT_EQ(unwarp_image(f.handle(), src.data(), dst.data()), UNWARP_OK);
    EXPECT_EQ(src.back(), 190);
    EXPECT_EQ(dst.back(), 190);
}

// A frame two pixels wide or high has no pixel with a full 3 x 3 neighbourhood, and modes 3, 7 and
// -1 select no filter in grayscale. The call still succeeds and only the patch changes the source.
TEST(Filter, NarrowFramesAndOtherModesAreNotFiltered) {
    struct Case {
        int32_t w, h, mode;
    };
    for (const Case c :
         {Case{2, 9, 1}, Case{9, 2, 2}, Case{9, 9, 3}, Case{9, 9, 7}, Case{9, 9, -1}}) {
        const std::vector<uint8_t> original = pattern(static_cast<std::size_t>(c.w * c.h), 4);
        std::vector<uint8_t> expected = original;
        for (int32_t y = 0; y < std::min(5, c.h); ++y)
            for (int32_t x = 0; x < std::min(5, c.w); ++x)
                expected[static_cast<std::size_t>(y * c.w + x)] = 10;
        EXPECT_EQ(filtered_grayscale(original, c.w, c.h, c.mode), expected)
            << c.w << "x" << c.h << " mode " << c.mode;
    }
}

// The tone setting and the patch would both alter the source, so finding it unchanged shows that
// the scratch block is requested before any conditioning pass writes.
TEST(Filter, ScratchFailureLeavesEverythingUntouched) {
    for (bool colour : {false, true}) {
        FrameContext f(16, 16);
        ASSERT_EQ(unwarp_option(f.handle(), 0, 2, 0, 0, 0, 0), UNWARP_OK);
        ASSERT_EQ(unwarp_linear(f.handle(), 20), UNWARP_OK);
        // The allocator is replaced only after set-up, so that the frame call is what fails. Its
        // release function stays in place for the context's existing blocks.
        f.internals().allocator.allocate = FailingAllocator::allocate;
        // The outputs start with distinct fill values, so a write to a compared plane before the
        // failure would show.
        std::vector<uint8_t> src = pattern(f.pixels(), 8), r(f.cells(), 1), g(f.cells(), 2),
                             b(f.cells(), 3);
        const std::vector<uint8_t> before = src;
        const int32_t status =
            colour ? unwarp_image_to_rgb(f.handle(), src.data(), r.data(), g.data(), b.data())
                   : unwarp_image(f.handle(), src.data(), r.data());
        EXPECT_EQ(status, UNWARP_E_NOMEM);
        EXPECT_EQ(src, before);
        EXPECT_EQ(r, std::vector<uint8_t>(f.cells(), 1));
        EXPECT_EQ(g, std::vector<uint8_t>(f.cells(), 2));
    }
}

// Records the size of every block the context asks for.
struct SizeRecorder {
    // `opaque` is the recorder itself, passed as the allocator's third member. Blocks come from
    // malloc and go back through free, so the pair must be installed together.
    std::vector<std::size_t> sizes;
    static void* allocate(void* opaque, std::size_t bytes) {
        static_cast<SizeRecorder*>(opaque)->sizes.push_back(bytes);
        return std::malloc(bytes);
    }
    static void release(void*, void* block) { std::free(block); }
};

// The plain frame calls allocate the filter's scratch row block (3 x Ws)
// when the filter computes anything, and nothing else.
TEST(Filter, PlainCallsAllocateOnlyTheFiltersScratch) {
    struct AllocationCase {
        const char* what;
        int32_t width, height;
        int32_t filter_mode;
        bool colour;
        std::size_t blocks;
    };
    const AllocationCase cases[] = {
        {"gray, no filter", 320, 240, 0, false, 0},
        {"gray, mode 3 selects none", 320, 240, 3, false, 0},
        {"gray, smoothing", 320, 240, 1, false, 1},
        {"colour, mode 3 impulse", 320, 240, 3, true, 1},
        {"colour, no filter", 320, 240, 0, true, 0},
        {"gray, 2 rows: nothing to filter", 320, 2, 1, false, 0},
    };
    for (const AllocationCase& k : cases) {
        SCOPED_TRACE(k.what);
        FrameContext f(k.width, k.height);
        ASSERT_EQ(unwarp_option(f.handle(), 0, k.filter_mode, 0, 0, 0, 0), UNWARP_OK);
        // A tone pass runs in every case, so the expected counts also show that it needs no block
        // of its own.
        ASSERT_EQ(unwarp_linear(f.handle(), 15), UNWARP_OK);
        SizeRecorder recorder;
        // The original allocator is put back after the frame call. The recorder is destroyed
        // before the context, which would otherwise be left with a dangling pointer to it while
        // being freed.
        const unwarp::Allocator heap = f.internals().allocator;
        f.internals().allocator =
            unwarp::Allocator{SizeRecorder::allocate, SizeRecorder::release, &recorder};
        std::vector<uint8_t> src = pattern(f.pixels(), 4), r(f.cells()), g(f.cells()), b(f.cells());
        const int32_t status =
            k.colour ? unwarp_image_to_rgb(f.handle(), src.data(), r.data(), g.data(), b.data())
                     : unwarp_image(f.handle(), src.data(), r.data());
        f.internals().allocator = heap;
        EXPECT_EQ(status, UNWARP_OK);
        ASSERT_EQ(recorder.sizes.size(), k.blocks);
        for (const std::size_t bytes : recorder.sizes) {
            // For a width of 320 this is 960 bytes, whatever the frame's height.
            EXPECT_EQ(bytes, 3 * static_cast<std::size_t>(k.width));
        }
    }
}

}  // namespace
}  // namespace unwarp_test
