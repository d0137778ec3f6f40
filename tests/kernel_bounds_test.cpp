// The run's kernels on arrays that end (or start) at an inaccessible page,
// so that a read past a run of map cells, past the source frame or before
// it faults in every build: runs of 120 to 145 cells around the distance at
// which vector kernels look ahead, and groups of cells on every index near
// both ends of the clamp range. Sampler results are checked against the
// formulas, mosaic rows against the scalar kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "guarded_array.h"
#include "kernel_level.h"
#include "kernels/kernel_table.h"
#include "map_runs.h"
#include "tables/lookup_tables.h"

namespace unwarp_test {
namespace {

class Draw {
public:
    explicit Draw(uint32_t seed) : state_(seed * 2654435761u + 7u) {}
    uint32_t below(uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<uint32_t>((uint64_t{state_} * bound) >> 32);
    }
    int32_t between(int32_t low, int32_t high) {  // inclusive
        return low + static_cast<int32_t>(below(static_cast<uint32_t>(high - low + 1)));
    }

private:
    uint32_t state_;
};

class KernelBounds : public ::testing::Test {
protected:
    void SetUp() override {
        cubic_.resize(unwarp::kCubicEntries);
        unwarp::fill_cubic_table(cubic_.data());
        unwarp::fill_cubic_weights(cubic_.data(), weights_);
    }

    // Runs one sampler of the level on cells whose arrays all end at a guard
    // page, and checks every output byte against the formula.
    void check_sampler(int32_t mode, const GuardedArray<uint8_t>& source, int32_t width,
                       const std::vector<int32_t>& index, const std::vector<uint8_t>& fx,
                       const std::vector<uint8_t>& fy, uint8_t mask, const std::string& where) {
        const GuardedArray<int32_t> cells_index(index, Guard::after);
        const GuardedArray<uint8_t> cells_fx(fx, Guard::after), cells_fy(fy, Guard::after);
        GuardedArray<uint8_t> out(std::vector<uint8_t>(index.size(), 0x5A), Guard::after);
        const unwarp::SampledSource s{source.data(), static_cast<std::size_t>(width),
                                      source.size() - 1};
        // Interior when every tap lies inside the frame, as the rebuild marks it.
        const unwarp::CellRun cells{
            cells_index.data(), cells_fx.data(), cells_fy.data(),
            static_cast<int32_t>(index.size()),
            taps_inside(mode, index, width, static_cast<int64_t>(source.size()))};
        const unwarp::SampleRowFn run[] = {level_.nearest, level_.bilinear, level_.bicubic};
        run[mode](s, cells, weights_, mask, out.data());
        const std::vector<uint8_t> pixels = source.values();
        for (std::size_t k = 0; k < index.size(); ++k) {
            const int32_t want =
                reference_sample(mode, pixels, width, cubic_.data(), index[k], fx[k], fy[k]) ^ mask;
            ASSERT_EQ(int{out.data()[k]}, want)
                << where << ", cell " << k << " at index " << index[k] << ", fractions "
                << int{fx[k]} << "/" << int{fy[k]};
        }
    }

    // The level's mosaic row against the scalar one, index and planes
    // ending at guard pages.
    void check_mosaic(const GuardedArray<uint8_t>& source, int32_t width,
                      const std::vector<int32_t>& index, uint8_t mask, const std::string& where) {
        const GuardedArray<int32_t> cells_index(index, Guard::after);
        const std::vector<uint8_t> fill(index.size(), 0x5A);
        GuardedArray<uint8_t> red(fill, Guard::after), green(fill, Guard::after),
            blue(fill, Guard::after);
        const unwarp::SampledSource s{source.data(), static_cast<std::size_t>(width),
                                      source.size() - 1};
        const int32_t count = static_cast<int32_t>(index.size());
        level_.mosaic(s, cells_index.data(), count, mask,
                      unwarp::PlaneRow{red.data(), green.data(), blue.data()});
        std::vector<uint8_t> want_red(fill), want_green(fill), want_blue(fill);
        reference_.mosaic(s, cells_index.data(), count, mask,
                          unwarp::PlaneRow{want_red.data(), want_green.data(), want_blue.data()});
        ASSERT_EQ(red.values(), want_red) << where;
        ASSERT_EQ(green.values(), want_green) << where;
        ASSERT_EQ(blue.values(), want_blue) << where;
    }

    const unwarp::KernelTable level_ = test_kernels();
    const unwarp::KernelTable reference_ = unwarp::scalar_kernel_table();
    std::vector<int32_t> cubic_;
    unwarp::CubicWeights weights_{};
};

std::vector<uint8_t> some_fractions(Draw& draw, std::size_t count) {
    std::vector<uint8_t> f(count);
    for (auto& v : f)
        v = static_cast<uint8_t>(draw.below(4) == 0 ? 255 * draw.below(2) : draw.below(256));
    return f;
}

// Every run length from 120 to 145 cells, on indices whose whole
// neighbourhood lies inside the frame, so that vector kernels take their
// vector path (and look ahead) in every group.
TEST_F(KernelBounds, RunsAroundTheLookAheadDistanceReadNothingPastTheirCells) {
    constexpr int32_t kWidth = 40, kHeight = 12;
    const GuardedArray<uint8_t> source(pattern(kWidth * kHeight, 21), Guard::after);
    const int32_t last = kWidth * kHeight - 1;
    Draw draw(3);
    for (int32_t count = 120; count <= 145; ++count) {
        const std::size_t n = static_cast<std::size_t>(count);
        for (int32_t mode = 0; mode <= 2; ++mode) {
            const int32_t low = mode == 2 ? kWidth + 1 : 0;
            const int32_t high =
                mode == 0 ? last : (mode == 1 ? last - kWidth - 1 : last - 2 * kWidth - 2);
            std::vector<int32_t> index(n);
            for (auto& i : index) i = draw.between(low, high);
            check_sampler(mode, source, kWidth, index, some_fractions(draw, n),
                          some_fractions(draw, n), count % 2 == 0 ? 0 : 255,
                          "mode " + std::to_string(mode) + ", " + std::to_string(count) + " cells");
            if (HasFatalFailure()) return;
        }
        // Mosaic cells of an even frame lie inside it wherever they start.
        std::vector<int32_t> index(n);
        for (auto& i : index) i = draw.between(0, last);
        check_mosaic(source, kWidth, index, 0, "mosaic, " + std::to_string(count) + " cells");
        if (HasFatalFailure()) return;
    }
}

// Groups of thirty-two cells (the widest vector group) on each index within 2 * width + 2 of either
// end of the clamp range, on frames placed both before a guard page and after one: a vector path
// whose limit is one index too generous reads a byte outside the frame and faults.
TEST_F(KernelBounds, EveryIndexNearBothEndsOfTheClampRange) {
    struct Frame {
        int32_t width, height;
    };
    constexpr std::size_t kGroup = 32;
    Draw draw(11);
    for (const Frame f : {Frame{5, 4}, Frame{6, 5}, Frame{17, 6}, Frame{33, 5}, Frame{64, 9}}) {
        const std::vector<uint8_t> pixels =
            pattern(static_cast<std::size_t>(f.width * f.height), static_cast<uint32_t>(f.width));
        for (const Guard guard : {Guard::after, Guard::before}) {
            const GuardedArray<uint8_t> source(pixels, guard);
            for (int32_t mode = 0; mode <= 2; ++mode) {
                const int32_t lower = mode == 2 ? f.width : 0;
                const int32_t upper = f.width * (f.height - mode) - 1;
                const int32_t reach = 2 * f.width + 2;
                std::vector<int32_t> index;
                for (int32_t k = lower; k <= upper; ++k) {
                    if (k - lower > reach && upper - k > reach) continue;
                    index.insert(index.end(), kGroup, k);
                }
                const std::string where =
                    std::to_string(f.width) + "x" + std::to_string(f.height) + ", mode " +
                    std::to_string(mode) +
                    (guard == Guard::after ? ", guard after" : ", guard before");
                check_sampler(mode, source, f.width, index, some_fractions(draw, index.size()),
                              some_fractions(draw, index.size()), 0, where);
                if (HasFatalFailure()) return;
            }
            // Mosaic cells on every index near the frame's two ends, odd
            // frames included.
            std::vector<int32_t> index;
            const int32_t last = f.width * f.height - 1;
            for (int32_t k = 0; k <= last; ++k) {
                if (k > 2 * f.width + 2 && last - k > 2 * f.width + 2) continue;
                index.insert(index.end(), kGroup, k);
            }
            check_mosaic(source, f.width, index, 255,
                         "mosaic " + std::to_string(f.width) + "x" + std::to_string(f.height));
            if (HasFatalFailure()) return;
        }
    }
}

// Map-shaped runs (a steady step along a row, one step to the next row)
// starting and ending on every index near both ends of the clamp range,
// on a frame placed before a guard page and after one: a kernel that loads
// a stretch of the source per group and lets it reach one byte past the
// buffer faults.
TEST_F(KernelBounds, MapShapedRunsNearBothEndsReadOnlyTheFrame) {
    constexpr int32_t kCount = 137;
    struct Frame {
        int32_t width, height;
    };
    Draw draw(29);
    // Rows wider than a window, and rows so narrow that a group's middle
    // cell lies within a window's reach of its last.
    for (const Frame f : {Frame{150, 6}, Frame{40, 12}}) {
        const int32_t kWidth = f.width, kHeight = f.height;
        const std::vector<uint8_t> pixels = pattern(std::size_t(kWidth) * std::size_t(kHeight), 23);
        for (const Guard guard : {Guard::after, Guard::before}) {
            const GuardedArray<uint8_t> source(pixels, guard);
            for (int32_t mode = 0; mode <= 2; ++mode) {
                const int32_t lower = mode == 2 ? kWidth : 0;
                const int32_t upper = kWidth * (kHeight - mode) - 1;
                for (const double step : {1.27, -1.27, 3.7}) {
                    for (const MapRun run :
                         {MapRun{step, -1, 1, 0}, MapRun{step, 40, 1, 0}, MapRun{step, 5, 1, 12}}) {
                        const int64_t span = static_cast<int64_t>(step * (kCount - 1));
                        for (int64_t e = -4; e < 70; ++e) {
                            for (const int64_t start : {upper - span - e, lower + e}) {
                                const std::vector<int32_t> index =
                                    map_run(run, start, kCount, kWidth, lower, upper);
                                check_sampler(
                                    mode, source, kWidth, index, some_fractions(draw, index.size()),
                                    some_fractions(draw, index.size()), 0,
                                    "mode " + std::to_string(mode) + ", step " +
                                        std::to_string(step) + ", start " + std::to_string(start) +
                                        (guard == Guard::after ? ", guard after"
                                                               : ", guard before"));
                                if (HasFatalFailure()) return;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The rebuild's row step writes exactly its columns and reads exactly its
// profile entries, for every row length around the vector widths.
TEST_F(KernelBounds, MapRowTouchesOnlyItsColumns) {
    const unwarp::CellRules rules{37, 29, false, 0, 37 * 29 - 1};
    for (int32_t columns = 1; columns <= 41; ++columns) {
        const std::size_t n = static_cast<std::size_t>(columns);
        std::vector<float> profile(n);
        for (std::size_t k = 0; k < n; ++k)
            profile[k] = static_cast<float>(k) / static_cast<float>(n);
        const GuardedArray<float> top(profile, Guard::after), bottom(profile, Guard::after);
        for (const bool backwards : {false, true}) {
            for (const Guard guard : {Guard::after, Guard::before}) {
                GuardedArray<int32_t> index(std::vector<int32_t>(n, -7), guard);
                GuardedArray<uint8_t> fx(std::vector<uint8_t>(n, 1), guard),
                    fy(std::vector<uint8_t>(n, 2), guard);
                const unwarp::MapRow row{0.5f,      1.25f,        35.0f,         27.0f,
                                         0.5f,      top.data(),   bottom.data(), columns,
                                         backwards, index.data(), fx.data(),     fy.data()};
                level_.map_row(row, rules, 0, columns);
                std::vector<int32_t> want_index(n, -7);
                std::vector<uint8_t> want_fx(n, 1), want_fy(n, 2);
                unwarp::MapRow want = row;
                want.index = want_index.data();
                want.frac_x = want_fx.data();
                want.frac_y = want_fy.data();
                reference_.map_row(want, rules, 0, columns);
                ASSERT_EQ(index.values(), want_index) << columns << " columns";
                ASSERT_EQ(fx.values(), want_fx) << columns << " columns";
                ASSERT_EQ(fy.values(), want_fy) << columns << " columns";
            }
        }
    }
}

// The conditioning passes and the filters on frames, references and scratch
// memory that each end at a guard page, at every length around the vector
// widths.
TEST_F(KernelBounds, ConditioningPassesTouchOnlyTheirFrame) {
    Draw draw(9);
    std::vector<uint8_t> table(256);
    for (auto& t : table) t = static_cast<uint8_t>(draw.below(256));
    const GuardedArray<uint8_t> tone_table(table, Guard::after);
    for (std::size_t count = 1; count <= 70; ++count) {
        const std::vector<uint8_t> frame = pattern(count, static_cast<uint32_t>(count));
        std::vector<uint8_t> dark_values = pattern(count, 3), bright_values = pattern(count, 4);
        for (std::size_t k = 0; k < count; k += 3) dark_values[k] = k % 2 == 0 ? 245 : 255;
        for (std::size_t k = 1; k < count; k += 4) bright_values[k] = 0;
        const GuardedArray<uint8_t> dark(dark_values, Guard::after),
            bright(bright_values, Guard::after);
        {
            GuardedArray<uint8_t> got(frame, Guard::after);
            std::vector<uint8_t> want = frame;
            level_.tone(tone_table.data(), got.data(), count);
            reference_.tone(tone_table.data(), want.data(), count);
            ASSERT_EQ(got.values(), want) << "tone, " << count << " samples";
        }
        const uint8_t* none = nullptr;
        const uint8_t* pairs[3][2] = {
            {dark.data(), bright.data()}, {dark.data(), none}, {none, bright.data()}};
        for (const auto& refs : pairs) {
            for (const bool integer : {false, true}) {
                GuardedArray<uint8_t> got(frame, Guard::after);
                std::vector<uint8_t> want = frame;
                (integer ? level_.normalise_integer : level_.normalise_single_precision)(
                    got.data(), count, refs[0], refs[1]);
                (integer ? reference_.normalise_integer : reference_.normalise_single_precision)(
                    want.data(), count, refs[0], refs[1]);
                ASSERT_EQ(got.values(), want) << "normalisation, " << count << " samples";
            }
        }
    }
    for (int32_t width = 3; width <= 37; ++width) {
        const int32_t height = 3 + width % 3;
        const std::vector<uint8_t> frame =
            pattern(static_cast<std::size_t>(width * height), static_cast<uint32_t>(width));
        // The scratch memory starts with 16-bit column sums: its size rounded
        // up to even keeps its start aligned for them.
        const std::size_t scratch_bytes = (unwarp::filter_scratch_bytes(width) + 1) / 2 * 2;
        GuardedArray<uint8_t> scratch(std::vector<uint8_t>(scratch_bytes), Guard::after);
        for (const bool smoothing : {false, true}) {
            for (const Guard guard : {Guard::after, Guard::before}) {
                GuardedArray<uint8_t> got(frame, guard);
                std::vector<uint8_t> want = frame,
                                     want_scratch(unwarp::filter_scratch_bytes(width));
                (smoothing ? level_.smoothing : level_.impulse_suppression)(got.data(), width,
                                                                            height, scratch.data());
                (smoothing ? reference_.smoothing : reference_.impulse_suppression)(
                    want.data(), width, height, want_scratch.data());
                ASSERT_EQ(got.values(), want) << (smoothing ? "smoothing " : "impulse suppression ")
                                              << width << "x" << height;
            }
        }
    }
}

}  // namespace
}  // namespace unwarp_test
