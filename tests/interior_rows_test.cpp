// The rebuild's interior mark per map row (every cell's whole neighbourhood
// for the sampler inside the source, so that kernels leave out their
// end-of-buffer tests there) on maps whose rows lie entirely inside the
// frame, partly outside it and on each edge of the clamp range; and frames
// sampled through those maps from a source that ends (or starts) at an
// inaccessible page, so that a border row marked interior faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "guarded_array.h"

namespace unwarp_test {
namespace {

constexpr int32_t kWidth = 40, kHeight = 30;

struct Geometry {
    const char* what;
    int32_t grid[8];  // top left, top right, bottom left, bottom right
    int32_t perspective[4];
    int32_t target_width, target_height;
    bool all_interior[2];  // for bilinear, for bicubic sampling
};

const Geometry kGeometries[] = {
    // The first and last rows on the clamp range's two ends.
    {"corners on the outermost pixels",
     {0, 0, 39, 0, 0, 29, 39, 29},
     {0, 0, 0, 0},
     40,
     30,
     {false, false}},
    {"corners three pixels inside",
     {3, 3, 36, 3, 3, 26, 36, 26},
     {0, 0, 0, 0},
     37,
     23,
     {true, true}},
    // Points on the far edges, which sample the last column and row.
    {"corners on the far edges",
     {0, 0, 40, 0, 0, 30, 40, 30},
     {0, 0, 0, 0},
     41,
     31,
     {false, false}},
    // Edges bulging past the frame: rows partly outside, clamped.
    {"a tilted quadrilateral, edges bulging",
     {2, 0, 39, 4, 0, 27, 37, 30},
     {9, -14, 21, 5},
     45,
     33,
     {false, false}},
    // The last column is no edge of the buffer (a tap right of it is the
    // next row's first pixel); the first row is one for bicubic sampling
    // alone, the last row for both.
    {"right edge on the last column",
     {5, 4, 39, 4, 5, 24, 39, 24},
     {0, 0, 0, 0},
     35,
     21,
     {true, true}},
    {"top edge on the first row",
     {5, 0, 35, 0, 5, 20, 35, 20},
     {0, 0, 0, 0},
     31,
     21,
     {true, false}},
    {"bottom edge on the last row",
     {5, 9, 35, 9, 5, 29, 35, 29},
     {0, 0, 0, 0},
     31,
     21,
     {false, false}},
};

const char* mode_name(int32_t mode) {
    return mode == 0 ? "nearest" : (mode == 1 ? "bilinear" : "bicubic");
}

// How the map's rows are laid out: as computed, both mirrors (the rows and
// cells stored in reverse), or the axes exchanged (the rows frames read are
// then the rebuild's columns, and no row is marked).
struct Layout {
    const char* what;
    int32_t swap_axes, mirror_x, mirror_y;
};

const Layout kLayouts[] = {{"", 0, 0, 0}, {", mirrored", 0, 1, 1}, {", axes exchanged", 1, 0, 0}};

void configure(const FrameContext& f, const Geometry& g, int32_t mode, const Layout& layout) {
    ASSERT_EQ(
        unwarp_option(f.handle(), 0, 0, 0, layout.swap_axes, layout.mirror_x, layout.mirror_y),
        UNWARP_OK);
    const int32_t* c = g.grid;
    ASSERT_EQ(unwarp_grid(f.handle(), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]), UNWARP_OK);
    const int32_t* p = g.perspective;
    ASSERT_EQ(unwarp_perspective(f.handle(), p[0], p[1], p[2], p[3]), UNWARP_OK);
    ASSERT_EQ(unwarp_quality(f.handle(), mode), UNWARP_OK);
    ASSERT_EQ(unwarp_update(f.handle()), UNWARP_OK);
}

// A row of the map as the frame passes read it.
std::vector<int32_t> map_row(const UnwarpContext& ctx, int32_t row) {
    const std::size_t w =
        static_cast<std::size_t>(ctx.swap_axes != 0 ? ctx.target_height : ctx.target_width);
    const int32_t* first = ctx.map + static_cast<std::size_t>(row) * w;
    return std::vector<int32_t>(first, first + w);
}

TEST(InteriorRows, MarksAgreeWithTheRowsCellsAtEverySampler) {
    for (const Geometry& g : kGeometries) {
        for (const Layout& layout : kLayouts) {
            for (int32_t mode = 0; mode <= 2; ++mode) {
                SCOPED_TRACE(std::string(g.what) + layout.what + ", " + mode_name(mode));
                FrameContext f(kWidth, kHeight, g.target_width, g.target_height);
                configure(f, g, mode, layout);
                if (HasFatalFailure()) return;
                const UnwarpContext& ctx = f.internals();
                const int32_t rows = layout.swap_axes != 0 ? ctx.target_width : ctx.target_height;
                int32_t interior = 0;
                for (int32_t r = 0; r < rows; ++r) {
                    const bool inside =
                        taps_inside(mode, map_row(ctx, r), kWidth, int64_t{kWidth} * kHeight);
                    const bool want = inside && layout.swap_axes == 0;
                    EXPECT_EQ(ctx.row_interior[r] != 0, want) << "map row " << r;
                    interior += inside ? 1 : 0;
                }
                // Nearest sampling reads one tap, always inside; the other
                // samplers find border rows wherever the map reaches an edge.
                const bool all = mode == 0 || g.all_interior[mode - 1];
                if (layout.swap_axes == 0) {
                    EXPECT_EQ(interior == rows, all);
                }
            }
        }
    }
}

// A row on an edge, then the same context moved inside: the marks follow the
// rebuild, in both directions.
TEST(InteriorRows, MarksFollowEveryRebuild) {
    FrameContext f(kWidth, kHeight);
    for (const int32_t mode : {1, 2}) {
        for (const Geometry* g : {&kGeometries[0], &kGeometries[1], &kGeometries[0]}) {
            SCOPED_TRACE(std::string(g->what) + ", " + mode_name(mode));
            ASSERT_EQ(unwarp_size_target(f.handle(), g->target_width, g->target_height), UNWARP_OK);
            configure(f, *g, mode, kLayouts[0]);
            if (HasFatalFailure()) return;
            const UnwarpContext& ctx = f.internals();
            for (int32_t r = 0; r < ctx.target_height; ++r) {
                EXPECT_EQ(ctx.row_interior[r] != 0,
                          taps_inside(mode, map_row(ctx, r), kWidth, int64_t{kWidth} * kHeight))
                    << "map row " << r;
            }
        }
    }
}

// Every geometry and sampler on a source placed before a guard page and
// after one, each output byte against the formula: a row marked interior
// whose taps reach past either end of the buffer faults.
TEST(InteriorRows, FramesReadOnlyTheSourceAndMatchTheFormula) {
    const std::vector<uint8_t> pixels = pattern(std::size_t{kWidth} * kHeight, 41);
    for (const Geometry& g : kGeometries) {
        for (int32_t mode = 1; mode <= 2; ++mode) {
            for (const Layout& layout : kLayouts) {
                for (const Guard guard : {Guard::after, Guard::before}) {
                    SCOPED_TRACE(std::string(g.what) + layout.what + ", " + mode_name(mode) +
                                 (guard == Guard::after ? ", guard after" : ", guard before"));
                    FrameContext f(kWidth, kHeight, g.target_width, g.target_height);
                    configure(f, g, mode, layout);
                    if (HasFatalFailure()) return;
                    const GuardedArray<uint8_t> source(pixels, guard);
                    std::vector<uint8_t> out(f.cells());
                    ASSERT_EQ(unwarp_image(f.handle(), source.data(), out.data()), UNWARP_OK);
                    // The source as the samplers read it, after its conditioning.
                    const std::vector<uint8_t> sampled = source.values();
                    const UnwarpContext& ctx = f.internals();
                    for (std::size_t e = 0; e < out.size(); ++e) {
                        const int32_t want =
                            reference_sample(mode, sampled, kWidth, ctx.cubic_table, ctx.map[e],
                                             ctx.frac_x[e], ctx.frac_y[e]);
                        ASSERT_EQ(int{out[e]}, want) << "cell " << e << " at index " << ctx.map[e];
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace unwarp_test
