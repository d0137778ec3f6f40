// The rules every kernel level shares (src/kernels/shared/): which source
// indices a vector group may read without clamping, and the loop that
// splits a row into vector groups and scalar cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/kernel_table.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/index_range.h"

namespace {

using unwarp::IndexRange;
using unwarp::LaneBounds;
using unwarp::SampledSource;

// Checks the shared kernel rules against answers that the tests work out one index or cell at a
// time. The range tests compare an IndexRange with a check of each tap, then see how 64-bit ranges
// are cut down to 32-bit LaneBounds. The loop test hands for_each_group two callbacks that append
// to one shared vector, so a cell that is lost, repeated, out of order or sent to the wrong
// callback shows up there.
struct Buffer {
    std::size_t width;
    std::size_t height;
};

// Offsets of the taps a sampler reads around index i: bilinear i, i + 1,
// i + w, i + w + 1; bicubic rows -1 ... +2 and columns -1 ... +2.
std::vector<int64_t> tap_offsets(bool bicubic, int64_t width) {
    std::vector<int64_t> offsets;
    const int64_t first = bicubic ? -1 : 0;
    const int64_t last = bicubic ? 2 : 1;
    for (int64_t row = first; row <= last; ++row) {
        for (int64_t column = first; column <= last; ++column)
            offsets.push_back(row * width + column);
    }
    return offsets;
}

TEST(IndexRange, HoldsExactlyTheIndicesWhoseTapsAllLieInTheBuffer) {
    const Buffer buffers[] = {{1, 1}, {1, 4}, {2, 2},  {3, 3}, {3, 4},
                              {4, 4}, {5, 4}, {17, 6}, {64, 1}};
    for (const Buffer b : buffers) {
        // The third value is the index of the final byte, not the size: 5 x 4 gives 19. The data
        // pointer is null, so the ranges have to come from width and last alone.
        const SampledSource s{nullptr, b.width, b.width * b.height - 1};
        for (bool bicubic : {false, true}) {
            SCOPED_TRACE(std::to_string(b.width) + " x " + std::to_string(b.height) +
                         (bicubic ? " bicubic" : " bilinear"));
            const IndexRange range = bicubic ? unwarp::bicubic_range(s) : unwarp::bilinear_range(s);
            const std::vector<int64_t> taps = tap_offsets(bicubic, static_cast<int64_t>(b.width));
            const int64_t last = static_cast<int64_t>(s.last);
            // The sweep begins below the lowest index and ends above the highest, so refusals at
            // both ends are seen. For 5 x 4 it runs from -18 to 22; the bicubic taps reach from -6
            // to +12, which leaves only 6 and 7 inside.
            for (int64_t i = -3 * static_cast<int64_t>(b.width) - 3; i <= last + 3; ++i) {
                bool inside = true;
                // Only the flat index counts. In the 17 x 6 buffer index 33 ends row 1 and its tap
                // at 34 starts row 2, yet 33 is inside.
                for (int64_t t : taps) inside = inside && i + t >= 0 && i + t <= last;
                EXPECT_EQ(range.contains(i), inside) << "index " << i;
            }
        }
    }
}

TEST(IndexRange, LaneBoundsClampToTheInt32IndicesAndRefuseEmptyRanges) {
    struct Case {
        IndexRange range;
        bool any;
        int32_t lowest, highest;
    };
    const int64_t big = int64_t{1} << 40;
    const Case cases[] = {
        {{0, 10}, true, 0, 10},
        {{5, 4}, false, 0, 0},   // empty
        {{0, -1}, false, 0, 0},  // a buffer too small for any group
        {{6, big}, true, 6, std::numeric_limits<int32_t>::max()},
        {{big, big + 5}, false, 0, 0},  // beyond every int32 index
        {{-3, 7}, true, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.lowest) + " ... " + std::to_string(c.range.highest));
        LaneBounds bounds{0, 0};
        ASSERT_EQ(unwarp::lane_bounds(c.range, bounds), c.any);
        // When no index is left only the false result is checked; nothing is asked of bounds.
        if (!c.any) continue;
        EXPECT_EQ(bounds.lowest, c.lowest);
        EXPECT_EQ(bounds.highest, c.highest);
    }
}

TEST(GroupLoop, HandsEveryCellOnceInOrderAndRefusedGroupsToTheScalarRules) {
    constexpr int32_t kWidth = 4;
    // Beginning at 3 puts the groups at 3, 7 and 11, off the multiples of four. Counts up to 13
    // give none to three whole groups, with none to three cells left over.
    for (int32_t begin : {0, 3}) {
        for (int32_t count = 0; count <= 13; ++count) {
            SCOPED_TRACE("begin " + std::to_string(begin) + " count " + std::to_string(count));
            const int32_t end = begin + count;
            std::vector<int32_t> seen;  // cell numbers, negative when scalar
            auto vector = [&](int32_t j) {
                if ((j / kWidth) % 2 == 1) return false;  // refuse every other group
                for (int32_t k = j; k < j + kWidth; ++k) seen.push_back(k);
                return true;
            };
            auto scalar = [&](int32_t j, int32_t n) {
                EXPECT_GT(n, 0);
                // The extra -1 keeps cell 0 apart from its vector form, since -0 would equal 0.
                for (int32_t k = j; k < j + n; ++k) seen.push_back(-k - 1);
            };
            unwarp::for_each_group<kWidth>(begin, end, vector, scalar);
            ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
            const int32_t groups_end = begin + count / kWidth * kWidth;
            for (int32_t k = begin; k < end; ++k) {
                const int32_t value = seen[static_cast<std::size_t>(k - begin)];
                const bool in_group = k < groups_end;
                // Repeats the refusal rule from the cell's group start. With begin 3, cell 8 lies
                // in the group at 7, and 7 / 4 = 1 is odd, so -9 is expected.
                const bool vector_group =
                    in_group && ((begin + (k - begin) / kWidth * kWidth) / kWidth) % 2 == 0;
                EXPECT_EQ(value, vector_group ? k : -k - 1) << "cell " << k;
            }
        }
    }
}

}  // namespace
