// The rebuild, the sampling map, the query, the tone table and the cubic
// weight table.
//
// Expected values come from two places: known constants of the tables and
// the geometry, and a small reference model in this file written from the
// formulas and their precision rules (namespace ref). The
// map is read through the public query where that shows the same thing, and
// through the internal record (ctx->map, frac_x, frac_y) otherwise.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "context/context.h"
#include "tables/rebuild.h"
#include "test_context.h"
#include "unwarp.h"

#if defined(__clang__)
// The reference model is exact to the bit: no contraction into FMA.
#  pragma clang fp contract(off)
#endif

namespace {

using unwarp_test::apply;
using unwarp_test::Context;
using unwarp_test::CountingAllocator;
using unwarp_test::identity_params;
using unwarp_test::kTableBlocks;
using unwarp_test::Params;

// ---- Reference model, from the written formulas ---------------------------------

namespace ref {

// Pi rounded to single precision. It stays a float so that the products and quotients in profile()
// round in single precision at each step, which the bit-exact comparison depends on.
constexpr float kPi = 3.1415927f;

// Truncation toward zero; a value that doesn't fit, or is not a number,
// gives -2147483648.
int32_t to_int32(float v) {
    // Widening to double is exact, so the limits can be tested without rounding. The test has to
    // come before the cast, because converting an out-of-range floating value to int32_t is
    // undefined in C++. The lower limit is -2147483649 because anything above it still truncates
    // to a value that fits.
    const double d = v;
    if (std::isnan(d) || d <= -2147483649.0 || d >= 2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Reads the 32 bits as a two's complement number using 64-bit arithmetic, so no out-of-range
// narrowing takes place. For example 0xFFFFFFFF becomes 4294967295 - 4294967296 = -1, while
// 0x7FFFFFFF passes through unchanged.
int32_t from_bits(uint32_t u) {
    return u >= 0x80000000u ? static_cast<int32_t>(static_cast<int64_t>(u) - 4294967296LL)
                            : static_cast<int32_t>(u);
}

// Edge profile, one operation per statement in the stated precision.
float profile(int32_t tilt, float t) {
    // Half the tilt enters both angles below. With tilt 0 the first angle is 90 degrees minus
    // theta, so the quotient of sines is tan(theta) = t and the profile is t itself. With tilt 10,
    // t = 0.5 gives about 0.477.
    const float alpha = static_cast<float>(tilt) * 0.5f;
    const double theta = std::atan(static_cast<double>(t));
    // The angle is narrowed to float for the degree conversion only; the sine further down takes
    // the double theta. Using one precision for both would change low bits of the result.
    float degrees = static_cast<float>(theta);
    degrees = degrees * 180.0f;
    degrees = degrees / kPi;
    float first = 90.0f - alpha;
    first = first - degrees;
    first = first * kPi;
    first = first / 180.0f;
    float second = 45.0f - alpha;
    second = second * kPi;
    second = second / 180.0f;
    // The constant is pi/4 after rounding to float, not the closer double. At tilt 0 and t = 1 the
    // quotient is therefore about 1 - 2.2e-8, which the final narrowing to float rounds to exactly
    // 1.
    const double quarter = std::sin(0.7853981852531433);  // sin of single-precision pi/4
    // No guard against a zero divisor: at tilt 90 with t = 1, and at tilt 180 with t = 0, both
    // this sine and a factor of the numerator are zero. The NaN that results is an expected value,
    // and build() carries it on into the cells.
    double q = std::sin(theta) / std::sin(static_cast<double>(first));
    q = q * std::sin(static_cast<double>(second));
    q = q / quarter;
    return static_cast<float>(q);
}

// The frame whose pixels the map indexes, and the offset that moves grid corners into that frame.
// The shifts are 64 bits wide so that a corner near INT32_MAX can be shifted without overflow.
struct Source {
    int32_t width, height;
    int64_t shift_x, shift_y;
};

// Chooses the source frame. The full frame counts only when it is strictly larger in both
// directions, and only then does the cut-in position shift the corners. For an 8 x 6 origin, a 20
// x 10 frame is used with its shift, while a 20 x 6 frame leaves the origin window as the source
// with no shift.
Source source(const Params& s) {
    if (s.frame_w > s.origin_w && s.frame_h > s.origin_h) {
        return {s.frame_w, s.frame_h, s.cut_in_x, s.cut_in_y};
    }
    return {s.origin_w, s.origin_h, 0, 0};
}

// The expected tables for one parameter set. Entries are stored row by row, width cells to a row,
// at the position after mirroring, so entry e can be compared directly with entry e of the
// context's record.
struct Map {
    int32_t width = 0, height = 0;  // target size
    // Inclusive bounds for the index. When the source has too few rows for the mode, upper is less
    // than lower and the range is empty.
    int64_t lower = 0, upper = 0;
    std::vector<int32_t> index;
    std::vector<uint8_t> frac_x, frac_y;
    std::vector<float> x, y;  // sampling point of each map cell, before the out-of-frame rule
};

// Gives the distance from the truncated coordinate in 1/256 steps, keeping the low 8 bits. The
// distance may be negative or above one: -0.25 against 0 gives -64, stored as 192, and 3.5 against
// a column moved to 2 gives 384, stored as 128.
uint8_t fraction(float coordinate, int32_t truncated) {
    const float product = (coordinate - static_cast<float>(truncated)) * 256.0f;
    // A NaN point gets fraction 0. The conversion below would agree, since -2147483648 has a zero
    // low byte.
    if (std::isnan(product)) return 0;
    return static_cast<uint8_t>(static_cast<uint32_t>(to_int32(product)) & 0xFFu);
}

// Corners, traversal, profiles, sampling points and cell values.
Map build(const Params& s) {
    const Source src = source(s);
    const int32_t W = s.target_w, H = s.target_h;
    // The grid holds x, y pairs in the order top left, top right, bottom left, bottom right. The
    // shift fields are 64-bit, so these sums are formed without 32-bit overflow.
    const int64_t tlx = s.grid[0] + src.shift_x, tly = s.grid[1] + src.shift_y;
    const int64_t trx = s.grid[2] + src.shift_x, try_ = s.grid[3] + src.shift_y;
    const int64_t blx = s.grid[4] + src.shift_x, bly = s.grid[5] + src.shift_y;
    const int64_t brx = s.grid[6] + src.shift_x, bry = s.grid[7] + src.shift_y;

    // A single sample along an edge sits at its start.
    auto parameter = [](int32_t k, int32_t count) {
        // The special case also avoids 0 / 0 when count is 1. For five samples the result runs 0,
        // 0.25, 0.5, 0.75, 1.
        return count == 1 ? 0.0f : static_cast<float>(k) / static_cast<float>(count - 1);
    };
    const auto u = [](int32_t k) { return static_cast<std::size_t>(k); };
    // The left and right profiles hold one value per target row and the top and bottom ones a
    // value per target column, so each is computed once and reused for the whole row or column.
    std::vector<float> L(u(H)), R(u(H)), T(u(W)), B(u(W));
    for (int32_t r = 0; r < H; ++r) {
        const float t = parameter(r, H);
        L[u(r)] = profile(s.left, t);
        R[u(r)] = profile(s.right, t);
    }
    for (int32_t j = 0; j < W; ++j) {
        const float t = parameter(j, W);
        T[u(j)] = profile(s.top, t);
        B[u(j)] = profile(s.bottom, t);
    }
    // The traversal table.
    const bool rows_backwards = s.swap_axes == 0 ? s.mirror_y != 0 : s.mirror_x == 0;
    // With swapped axes the two flags trade places, and the row test is inverted as well: swapping
    // with no mirror set already runs the rows backwards.
    const bool columns_backwards = s.swap_axes == 0 ? s.mirror_x != 0 : s.mirror_y != 0;

    Map m;
    m.width = W;
    m.height = H;
    // Quality 2 may not centre on the first row, because its four taps reach one row up. Its range
    // therefore starts at the first pixel of row 1.
    m.lower = s.quality == 2 ? src.width : 0;
    // Each mode gives up as many rows at the bottom as its quality number. An 8 x 6 source has the
    // ranges 0 to 47, 0 to 39 and 8 to 31 for qualities 0, 1 and 2. The product is 64-bit so a
    // large frame does not wrap.
    m.upper = int64_t{src.width} * (int64_t{src.height} - s.quality) - 1;
    const std::size_t cells = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    m.index.assign(cells, 0);
    m.frac_x.assign(cells, 0);
    m.frac_y.assign(cells, 0);
    m.x.assign(cells, 0.0f);
    m.y.assign(cells, 0.0f);

    for (int32_t r = 0; r < H; ++r) {
        // The row's end points lie on the left and right edges, at the fraction the edge profile
        // gives. The corner difference is taken exactly in 64 bits and rounded once on conversion
        // to float; subtracting two rounded floats could give other bits.
        const float lx = static_cast<float>(blx - tlx) * L[u(r)] + static_cast<float>(tlx);
        const float ly = static_cast<float>(bly - tly) * L[u(r)] + static_cast<float>(tly);
        const float rx = static_cast<float>(brx - trx) * R[u(r)] + static_cast<float>(trx);
        const float ry = static_cast<float>(bry - try_) * R[u(r)] + static_cast<float>(try_);
        // The row's own position between the top edge (0) and the bottom edge (1). It is linear
        // and has no tilt in it; the tilts act through the four profiles.
        const float n = parameter(r, H);
        const float dx = rx - lx;
        const float dy = ry - ly;
        for (int32_t j = 0; j < W; ++j) {
            // The column's position between the two end points blends from the top profile on the
            // first row to the bottom profile on the last. With T = 0.2, B = 0.4 and n = 0.5 it is
            // 0.3. A NaN in either profile makes the whole column NaN, since NaN times zero is
            // still NaN.
            const float sp = (B[u(j)] - T[u(j)]) * n + T[u(j)];
            float x = dx * sp + lx;
            float y = dy * sp + ly;
            // Mirroring changes where the cell is stored, not the point it samples. On a 9 x 7
            // target with rows backwards, the cell computed for row 0, column 0 goes to entry 6 *
            // 9 = 54.
            const std::size_t e = static_cast<std::size_t>(rows_backwards ? H - 1 - r : r) *
                                      static_cast<std::size_t>(W) +
                                  static_cast<std::size_t>(columns_backwards ? W - 1 - j : j);
            m.x[e] = x;
            m.y[e] = y;
            // Truncation goes toward zero, so -0.25 becomes column 0 and not column -1; the
            // negative remainder survives in the fraction. NaN and values that do not fit become
            // -2147483648.
            int32_t xi = to_int32(x);
            int32_t yi = to_int32(y);
            // The test is on the truncated values and is strict, so x = 8.9 on a width of 8 still
            // counts as the far edge below. Negative positions, including those from NaN, are not
            // caught here and are left to the wrapping and clamping further down. The replacement
            // point has 0.5 in both directions, hence fractions of 128.
            if (xi > src.width || yi > src.height) {
                xi = 1;
                yi = 1;
                x = 1.5f;
                y = 1.5f;
            }
            // On the far edge: the last column or row, fraction 0.
            if (xi == src.width) {
                // The coordinate is moved along with the column. If only xi changed, the distance
                // to the old point would remain and could leave a nonzero fraction.
                xi = src.width - 1;
                x = static_cast<float>(xi);
            }
            if (yi == src.height) {
                yi = src.height - 1;
                y = static_cast<float>(yi);
            }
            if (s.filter_mode == 3) {
                // Replaces the lowest bit of the column by that of the row, so both have the same
                // parity: column 3 on row 2 becomes 2, and column 2 on row 3 becomes 3. The
                // coordinate x is left alone, so the fraction is then taken from the moved column.
                xi =
                    from_bits((static_cast<uint32_t>(xi) & ~1u) | (static_cast<uint32_t>(yi) & 1u));
                // Only an odd width can get here, when its last column is raised by one. For width
                // 9, column 8 on an odd row becomes 9, which would be the first pixel of the next
                // row, so the previous odd column 7 is used. Width 1 has no such column and stays
                // at 0.
                if (xi == src.width) xi = src.width >= 2 ? src.width - 2 : 0;  // stay in the row
            }
            // Unsigned arithmetic makes the product and sum wrap modulo 2^32 without undefined
            // behaviour. A negative column folds into the row above: (-3, 5) on a width of 64
            // gives 5 * 64 - 3 = 317.
            int64_t i = from_bits(static_cast<uint32_t>(yi) * static_cast<uint32_t>(src.width) +
                                  static_cast<uint32_t>(xi));
            // The order of the two tests matters when the range is empty. With lower 8 and upper
            // 7, an index of 5 becomes 8, while 8 itself fails the first test and becomes 7.
            if (i < m.lower) {
                i = m.lower;
            } else if (i > m.upper) {
                i = m.upper;
            }
            m.index[e] = static_cast<int32_t>(i);
            // The fractions use the column and row from before the clamp, so a clamped cell keeps
            // the fraction of its original point.
            m.frac_x[e] = fraction(x, xi);
            m.frac_y[e] = fraction(y, yi);
        }
    }
    return m;
}

// Tone curve, in double precision.
uint8_t tone(int32_t i, int32_t strength) {
    // The factor is 3.14 and not a closer pi, so the sine at 255 is about 0.0016 instead of nearly
    // zero. Strength -64 therefore pulls entry 255 to about 254.9, which truncates to 254, while
    // strength 63 gives about 255.1 and stays at 255.
    const double v = static_cast<double>(i) + static_cast<double>(strength) *
                                                  std::sin(static_cast<double>(i) * 3.14 / 255.0);
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(std::trunc(v))) & 0xFFu);
}

// Cubic weights, each operation rounded to single precision in order.
std::vector<int32_t> cubic() {
    // Entry k is the weight at distance -2 + k / 16384, scaled so that 65536 means 1. Entry 32768
    // is distance 0, and entries 16384 and 49152 are distances -1 and +1.
    std::vector<int32_t> table(65536);
    float u = -2.0f;
    for (int k = 0; k < 65536; ++k) {
        const float d = std::fabs(u);
        const float d2 = d * d;
        const float d3 = d2 * d;
        float w = 0.0f;
        // The inner piece is 1.25 d^3 - 2.25 d^2 + 1 and the outer one -0.75 d^3 + 3.75 d^2 - 6 d
        // + 3. Both are zero at d = 1, so the choice of piece at the boundary does not matter
        // mathematically.
        if (d <= 1.0f) {
            const float a = d3 * 1.25f;
            const float b = d2 * 2.25f;
            float sum = a - b;
            sum = sum + 1.0f;
            w = sum * 65536.0f;
        } else if (d <= 2.0f) {
            const float a = d * -6.0f;
            const float b = d3 * 0.75f;
            const float c = d2 * 3.75f;
            // The inner difference must be taken first, because each step rounds. At entry 128 the
            // exact weight is about -2.98, which truncates to -2, while these single-precision
            // steps reach -3.
            float sum = a - (b - c);
            sum = sum + 3.0f;
            w = sum * 65536.0f;
        }
        table[static_cast<std::size_t>(k)] = to_int32(w);
        // The step is 2^-14, and every sum from -2 up to 2 is exactly representable in a float, so
        // adding it up 65536 times gathers no error.
        u = u + 0.00006103515625f;
    }
    return table;
}

}  // namespace ref

// ---- Reading the implementation -----------------------------------------------

std::size_t cells(const UnwarpContext& ctx) {
    // Both factors are widened before multiplying, so the cell count is not formed in 32-bit int.
    return static_cast<std::size_t>(ctx.target_width) * static_cast<std::size_t>(ctx.target_height);
}

// Compares the context's map and fractions with the reference, bit for bit.
void expect_matches_reference(const UnwarpContext& ctx, const ref::Map& m) {
    // A fatal assertion returns from this helper only, so the calling test carries on after it.
    // The size check must hold before the loop, which indexes both maps with the same entry
    // number.
    ASSERT_NE(ctx.map, nullptr);
    ASSERT_EQ(cells(ctx), m.index.size());
    // The loop ends after ten differing cells, so a map that is wrong throughout gives ten
    // messages and not one per cell.
    int reported = 0;
    for (std::size_t e = 0; e < m.index.size() && reported < 10; ++e) {
        if (ctx.map[e] != m.index[e] || ctx.frac_x[e] != m.frac_x[e] ||
            ctx.frac_y[e] != m.frac_y[e]) {
            ++reported;
            ADD_FAILURE() << "cell " << e << " (row " << e / static_cast<std::size_t>(m.width)
                          << ", column " << e % static_cast<std::size_t>(m.width) << "): got "
                          << ctx.map[e] << " / " << int{ctx.frac_x[e]} << " / "
                          << int{ctx.frac_y[e]} << ", expected " << m.index[e] << " / "
                          << int{m.frac_x[e]} << " / " << int{m.frac_y[e]} << " (point " << m.x[e]
                          << ", " << m.y[e] << ")";
        }
    }
}

// What one query returned: its status and the two result values as the call left them.
struct Answer {
    int32_t status;
    int32_t x, y;
};

Answer query(const Context& c, int32_t x, int32_t y) {
    // The results start at a marker value, so a test can tell whether a call wrote to them or left
    // them untouched.
    Answer a{0, -12345, -12345};
    a.status = unwarp_get_ori_offset(c.handle(), x, y, &a.x, &a.y);
    return a;
}

// The query's answer for a map value: unsigned division by the source width.
std::pair<int32_t, int32_t> decode(int32_t value, int32_t width) {
    // Unsigned division matches how the map value is formed modulo 2^32. Value 317 on a width of
    // 64 decodes to column 61 of row 4. The width must not be zero.
    const uint32_t v = static_cast<uint32_t>(value);
    const uint32_t w = static_cast<uint32_t>(width);
    return {static_cast<int32_t>(v % w), static_cast<int32_t>(v / w)};
}

// A refusal has two parts: the parameter error and results that still hold the marker from
// query().
void expect_refused(const Context& c, int32_t x, int32_t y) {
    const Answer a = query(c, x, y);
    EXPECT_EQ(a.status, UNWARP_E_PARAM) << "query (" << x << ", " << y << ")";
    EXPECT_EQ(a.x, -12345) << "a refused query wrote src_x";
    EXPECT_EQ(a.y, -12345) << "a refused query wrote src_y";
}

Params quad_params() {
    // An irregular quadrilateral inside a 16 x 16 origin window.
    Params s;
    s.origin_w = 16;
    s.origin_h = 16;
    // Corners top left (2, 3), top right (13, 1), bottom left (1, 12) and bottom right (14, 14).
    // None touches the far edges at 16, so with no tilt the far-edge and background rules stay out
    // of play.
    const int32_t grid[8] = {2, 3, 13, 1, 1, 12, 14, 14};
    std::memcpy(s.grid, grid, sizeof grid);
    s.target_w = 9;
    s.target_h = 7;
    return s;
}

// ---- The reference model itself against known profile values ----------------

TEST(ReferenceModel, AgreesWithKnownProfileValues) {
    // Confirms that the literal inside profile() is the float nearest to pi/4, widened to double.
    EXPECT_EQ(static_cast<double>(static_cast<float>(0.78539816339744830962)), 0.7853981852531433);
    EXPECT_EQ(ref::profile(0, 0.0f), 0.0f);
    EXPECT_EQ(ref::profile(0, 1.0f), 1.0f);
    // At tilt 90 the second angle is 45 - 45 = 0, so its sine makes the whole product zero for any
    // t below 1.
    EXPECT_EQ(ref::profile(90, 0.5f), 0.0f);
    // At t = 1 the first angle, 90 - 45 - 45, is zero as well, which gives 0 / 0. At tilt 180 the
    // same happens at t = 0, where the first angle and theta are both zero.
    EXPECT_TRUE(std::isnan(ref::profile(90, 1.0f)));
    EXPECT_TRUE(std::isnan(ref::profile(180, 0.0f)));
    // Inner points only: a positive tilt draws them toward the start of the edge and a negative
    // one pushes them away, by between 0.01 and 0.03 for a tilt of 10.
    for (int r = 1; r <= 3; ++r) {
        const float t = static_cast<float>(r) / 4.0f;
        const float below = t - ref::profile(10, t);
        const float above = ref::profile(-10, t) - t;
        EXPECT_GT(below, 0.01f) << r;
        EXPECT_LT(below, 0.03f) << r;
        EXPECT_GT(above, 0.01f) << r;
        EXPECT_LT(above, 0.03f) << r;
    }
}

// ---- Rebuild driver --------------------------------------------------------------

TEST(Rebuild, UpdateChecksTheHandleThenTheTargetSize) {
    EXPECT_EQ(unwarp_update(nullptr), UNWARP_E_HANDLE);
    Context c;
    const CountingAllocator& counting = c.count_allocations();
    // A new context has no target size yet. The update has to refuse it before requesting any
    // memory, which the allocation count of zero confirms.
    EXPECT_EQ(unwarp_update(c.handle()), UNWARP_E_PARAM);
    EXPECT_EQ(c->map, nullptr);
    EXPECT_EQ(counting.allocations, 0);
    ASSERT_EQ(unwarp_size_target(c.handle(), 3, 2), UNWARP_OK);
    EXPECT_EQ(unwarp_update(c.handle()), UNWARP_OK);
    EXPECT_NE(c->map, nullptr);
}

// The tables a rebuild leaves, byte for byte.
struct TableBytes {
    std::vector<int32_t> map;
    std::vector<uint8_t> frac_x, frac_y, tone;
    std::vector<int32_t> cubic;
    std::vector<unsigned char> weights;
};

// Copies the tables so that two contexts can be compared by content. All table pointers must be
// set, because the copies read straight from them; the map and fractions have one entry per target
// cell, the tone and cubic tables a fixed number.
TableBytes table_bytes(const UnwarpContext& ctx) {
    const std::size_t cells =
        static_cast<std::size_t>(ctx.target_width) * static_cast<std::size_t>(ctx.target_height);
    const auto* weights = reinterpret_cast<const unsigned char*>(ctx.cubic_weights);
    return {std::vector<int32_t>(ctx.map, ctx.map + cells),
            std::vector<uint8_t>(ctx.frac_x, ctx.frac_x + cells),
            std::vector<uint8_t>(ctx.frac_y, ctx.frac_y + cells),
            std::vector<uint8_t>(ctx.tone_table, ctx.tone_table + 256),
            std::vector<int32_t>(ctx.cubic_table, ctx.cubic_table + 65536),
            std::vector<unsigned char>(weights, weights + sizeof(unwarp::CubicWeights))};
}

void expect_same_tables(const UnwarpContext& a, const UnwarpContext& b) {
    const TableBytes x = table_bytes(a);
    const TableBytes y = table_bytes(b);
    EXPECT_EQ(x.map, y.map);
    EXPECT_EQ(x.frac_x, y.frac_x);
    EXPECT_EQ(x.frac_y, y.frac_y);
    EXPECT_EQ(x.tone, y.tone);
    EXPECT_EQ(x.cubic, y.cubic);
    EXPECT_EQ(x.weights, y.weights);
    // The clamp bounds are compared too, since they are kept beside the tables and depend on the
    // source size and quality.
    EXPECT_EQ(a.clamp_lower, b.clamp_lower);
    EXPECT_EQ(a.clamp_upper, b.clamp_upper);
}

// A rebuild keeps no temporaries: exactly the table blocks stay live, and
// the blocks whose size did not change are filled in place.
TEST(Rebuild, KeepsItsTablesWhileTheirSizesDoNotChange) {
    Context c;
    // Counting has to start before the first build, so that the live count covers every table
    // block.
    const CountingAllocator& counting = c.count_allocations();
    apply(c.handle(), identity_params(8, 6));
    ASSERT_EQ(counting.live, kTableBlocks);
    // One parameter change and the blocks it should resize. A change of cell count concerns three
    // blocks, a change of row or column count one block each.
    struct Step {
        const char* name;
        Params params;
        bool new_cells;    // the map and fractions change size
        bool new_rows;     // the map rows' interior marks change size
        bool new_columns;  // the column profiles change size
    };
    Params tilted = identity_params(8, 6);
    tilted.left = 30;
    tilted.bottom = -40;
    tilted.quality = 2;
    tilted.tone = 25;
    tilted.mirror_x = 1;
    Params wider = tilted;
    wider.target_w = 12;
    Params reshaped = tilted;  // the same cell count as wider
    // 9 * 8 and 12 * 6 are both 72, so the map and fraction blocks can be kept although the row
    // and column counts change.
    reshaped.target_w = 9;
    reshaped.target_h = 8;
    const Step steps[] = {
        {"update, nothing changed", identity_params(8, 6), false, false, false},
        {"tilts, quality, tone, mirror", tilted, false, false, false},
        {"wider target", wider, true, false, true},
        {"same cell count, other shape", reshaped, false, true, true},
        {"back to the first", identity_params(8, 6), true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The addresses before the step. Where the size stays the same, the rebuild must fill the
        // same block, so the pointers are compared again afterwards.
        const int32_t* map = c->map;
        const uint8_t* tone = c->tone_table;
        const int32_t* cubic = c->cubic_table;
        const unwarp::CubicWeights* weights = c->cubic_weights;
        // Clears the counts of the step before. The live count has to carry over, as the first
        // step is expected to allocate nothing and still have all table blocks live.
        c.counting().reset();
        apply(c.handle(), step.params);
        // This further rebuild runs on sizes already in place, so the counts below leave it no
        // allocations of its own.
        ASSERT_EQ(unwarp_update(c.handle()), UNWARP_OK);
        // Going back from 9 x 8 to 8 x 6 changes all three sizes and so expects 3 + 1 + 1 = 5
        // allocations, with as many releases of the old blocks.
        const long resized =
            (step.new_cells ? 3 : 0) + (step.new_rows ? 1 : 0) + (step.new_columns ? 1 : 0);
        EXPECT_EQ(counting.allocations, resized);
        EXPECT_EQ(counting.releases, resized);
        EXPECT_EQ(counting.live, kTableBlocks);
        if (!step.new_cells) {
            EXPECT_EQ(c->map, map);
        }
        EXPECT_EQ(c->tone_table, tone);
        EXPECT_EQ(c->cubic_table, cubic);
        EXPECT_EQ(c->cubic_weights, weights);
        // The same tables as a context that never had any.
        Context fresh;
        apply(fresh.handle(), step.params);
        expect_same_tables(c.record(), fresh.record());
    }
}

// Allocation failures from two starting points: a context without tables,
// and one whose tables must change size.
TEST(Rebuild, FailingAnyOneAllocationReturnsNomemAndLeavesNoTables) {
    struct Start {
        const char* name;
        bool built;  // tables for 8 x 6 exist before the failing rebuild
    };
    for (const Start start : {Start{"no tables yet", false}, Start{"new sizes", true}}) {
        SCOPED_TRACE(start.name);
        // Brings a context to the point just before the failing rebuild. The new size is written
        // straight into the record, since the setter would rebuild at once, and the counters are
        // reset last so that allocation 1 is the first of the rebuild under test.
        auto prepare = [&](Context& c) {
            c.count_allocations();
            apply(c.handle(), identity_params(8, 6));
            if (!start.built) unwarp::release_tables(c.record());
            c->target_width = 9;  // what unwarp_size_target stores before it rebuilds
            c->target_height = 7;
            c.counting().reset();
        };
        // Count the allocations of the successful rebuild, then fail each in turn.
        long per_rebuild = 0;
        {
            Context c;
            prepare(c);
            ASSERT_EQ(unwarp_update(c.handle()), UNWARP_OK);
            per_rebuild = c.counting().allocations;
        }
        // New sizes: the map, both fractions and the column profiles.
        ASSERT_GE(per_rebuild, start.built ? 4 : kTableBlocks);
        // The failing position counts from 1 and covers each allocation seen in the successful
        // run, so a failure is tried after every partial set of blocks.
        for (long n = 1; n <= per_rebuild; ++n) {
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            Context c;
            prepare(c);
            CountingAllocator& counting = c.counting();
            counting.fail_at = n;
            EXPECT_EQ(unwarp_update(c.handle()), UNWARP_E_NOMEM);
            EXPECT_EQ(c->map, nullptr);
            EXPECT_EQ(c->frac_x, nullptr);
            EXPECT_EQ(c->frac_y, nullptr);
            EXPECT_EQ(c->tone_table, nullptr);
            EXPECT_EQ(c->cubic_table, nullptr);
            EXPECT_EQ(c->cubic_weights, nullptr);
            EXPECT_EQ(c->column_profiles, nullptr);
            // With the 8 x 6 start this also covers the old tables: a failed rebuild must release
            // them and not keep some beside the new ones.
            EXPECT_EQ(counting.live, 0) << "a block leaked";
            expect_refused(c, 0, 0);
            // A setter that triggers a failing rebuild still returns 0 (the
            // context has no tables now, so this rebuild allocates them all).
            counting.reset();
            counting.fail_at = n;
            // The setter reports success because the strength itself was accepted; the missing
            // tables show up in the null map and in the refused query.
            EXPECT_EQ(unwarp_linear(c.handle(), 7), UNWARP_OK);
            EXPECT_EQ(c->map, nullptr);
            EXPECT_EQ(counting.live, 0) << "a block leaked";
            expect_refused(c, 0, 0);
            // The next rebuild with memory available restores everything.
            counting.reset();
            // The reset just before must clear the failing position as well, because this update
            // is expected to succeed.
            ASSERT_EQ(unwarp_update(c.handle()), UNWARP_OK);
            EXPECT_EQ(counting.live, kTableBlocks);
            // Position (8, 6) is the last cell of the 9 x 7 target. It lies on the bottom-right
            // corner of the 8 x 6 identity grid, which is pixel (7, 5).
            const Answer a = query(c, 8, 6);
            EXPECT_EQ(a.status, UNWARP_OK);
            EXPECT_EQ(a.x, 7);
            EXPECT_EQ(a.y, 5);
        }
        {
            // One past the last allocation: nothing fails.
            Context c;
            prepare(c);
            // Succeeding here shows that the measured count is complete: the rebuild makes no
            // allocation beyond the last one tested.
            c.counting().fail_at = per_rebuild + 1;
            EXPECT_EQ(unwarp_update(c.handle()), UNWARP_OK);
        }
    }
}

TEST(Rebuild, BothTablesAreFilledWhateverTheModeAndStrength) {
    Context c;
    apply(c.handle(), identity_params(4, 4));  // nearest, strength 0
    ASSERT_NE(c->tone_table, nullptr);
    ASSERT_NE(c->cubic_table, nullptr);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(c->tone_table[i], i);
    // The middle entry is distance 0, where the weight is exactly 1, stored as 65536.
    EXPECT_EQ(c->cubic_table[32768], 65536);
    EXPECT_EQ(c->cubic_table[128], -3);
}

// ---- Identity map and the 255 fractions ---------------------------------------------

TEST(SamplingMap, Identity8x6LandsTheStatedCellsOnThePixelBefore) {
    Context c;
    apply(c.handle(), identity_params(8, 6));
    ASSERT_NE(c->map, nullptr);
    for (int32_t r = 0; r < 6; ++r) {
        for (int32_t j = 0; j < 8; ++j) {
            // Single-precision rounding leaves these rows and columns just below a whole number.
            // Column 4, for instance, truncates to 3 with a remainder of nearly 1, hence fraction
            // 255. The other cells reach their whole number and have fraction 0.
            const bool row_before = r == 2 || r == 3 || r == 4;
            const bool column_before = j == 4 || j == 6;
            const int32_t sy = row_before ? r - 1 : r;
            const int32_t sx = column_before ? j - 1 : j;
            const std::size_t e = static_cast<std::size_t>(r * 8 + j);
            EXPECT_EQ(c->map[e], sy * 8 + sx) << r << "," << j;
            EXPECT_EQ(c->frac_x[e], column_before ? 255 : 0) << r << "," << j;
            EXPECT_EQ(c->frac_y[e], row_before ? 255 : 0) << r << "," << j;
            const Answer a = query(c, j, r);
            EXPECT_EQ(a.status, UNWARP_OK);
            EXPECT_EQ(a.x, sx);
            EXPECT_EQ(a.y, sy);
        }
    }
    expect_matches_reference(c.record(), ref::build(identity_params(8, 6)));
}

TEST(SamplingMap, CornerCellsLandExactlyOnTheCornersForEveryTiltBut90And180) {
    Params s;
    s.origin_w = 32;
    s.origin_h = 32;
    const int32_t grid[8] = {3, 4, 28, 2, 1, 27, 30, 29};
    std::memcpy(s.grid, grid, sizeof grid);
    s.target_w = 6;
    s.target_h = 5;
    Context c;
    apply(c.handle(), s);
    for (int32_t tilt = -400; tilt <= 400; ++tilt) {
        // The four edges get different tilts in each round, so a mix-up between edges would show.
        // The halved and offset values also bring in combinations that a common tilt would miss.
        const int32_t tilts[4] = {tilt, -tilt, tilt / 2, 7 - tilt};  // left, top, right, bottom
        bool excluded = false;
        // Only these two values give 0 / 0 at an end of an edge. Equivalent angles such as -270
        // stay in the test, because the sine of a rounded pi is tiny but not zero and cancels in
        // the quotient.
        for (int32_t v : tilts) excluded = excluded || v == 90 || v == 180;
        if (excluded) continue;
        SCOPED_TRACE("tilt " + std::to_string(tilt));
        ASSERT_EQ(unwarp_perspective(c.handle(), tilts[0], tilts[1], tilts[2], tilts[3]),
                  UNWARP_OK);
        ASSERT_NE(c->map, nullptr);
        // The top-left corner (3, 4) on a width of 32 is index 131. The last cell, entry 29 of the
        // 6 x 5 target, must hold the bottom-right corner (30, 29), index 958.
        EXPECT_EQ(c->map[0], 4 * 32 + 3);
        EXPECT_EQ(c->frac_x[0], 0);
        EXPECT_EQ(c->frac_y[0], 0);
        EXPECT_EQ(c->map[29], 29 * 32 + 30);
        EXPECT_EQ(c->frac_x[29], 0);
        EXPECT_EQ(c->frac_y[29], 0);
    }
}

// ---- Edge profiles ---------------------------------------------------------------------

// Left edge from (0, 0) to (0, 1000): processing column 0 samples the left
// point, so its y is 1000 * L[r], readable from index and frac_y.
double left_profile_through_map(int32_t tilt, int32_t r) {
    Params s;
    s.origin_w = 4;
    // One row more than the edge is long, so that y = 1000 is an ordinary row and not the far
    // edge, where the fraction would be forced to 0.
    s.origin_h = 1001;
    const int32_t grid[8] = {0, 0, 3, 0, 0, 1000, 3, 1000};
    std::memcpy(s.grid, grid, sizeof grid);
    s.target_w = 2;
    s.target_h = 5;
    s.left = tilt;
    Context c;
    apply(c.handle(), s);
    const std::size_t e = static_cast<std::size_t>(r) * 2;
    // Checks that the cell lies in column 0, so the division by the source width 4 below gives the
    // row alone.
    EXPECT_EQ(c->map[e] % 4, 0);
    // Row plus fraction restores y to 1/256 of a pixel; dividing by the edge length of 1000 gives
    // the profile value.
    return (c->map[e] / 4 + c->frac_y[e] / 256.0) / 1000.0;
}

TEST(EdgeProfile, TiltTenOnFiveRowsPullsInteriorPointsTowardsTheStart) {
    for (int32_t r = 1; r <= 3; ++r) {
        // Five rows put the inner samples at 0.25, 0.5 and 0.75, which is where an untilted edge
        // would leave them.
        const double t = r / 4.0;
        const double positive = left_profile_through_map(10, r);
        const double negative = left_profile_through_map(-10, r);
        EXPECT_GT(t - positive, 0.01) << r;
        EXPECT_LT(t - positive, 0.03) << r;
        EXPECT_GT(negative - t, 0.01) << r;
        EXPECT_LT(negative - t, 0.03) << r;
    }
    // At the two ends the profile is exactly 0 and 1 whatever this tilt does in between, so
    // equality is tested and not a range.
    EXPECT_DOUBLE_EQ(left_profile_through_map(10, 0), 0.0);
    EXPECT_DOUBLE_EQ(left_profile_through_map(10, 4), 1.0);
}

TEST(EdgeProfile, TiltNinetyPutsInteriorPointsOnTheStartCornerAndTheLastOnTheLowerBound) {
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // Quality 2 clamps from the start of row 1, which is index 16 on this source; the other
        // two modes clamp from 0.
        const int32_t lower = mode == 2 ? 16 : 0;
        const int32_t tl = 3 * 16 + 2;
        {
            Params s = quad_params();  // 9 x 7 target
            s.quality = mode;
            s.left = 90;
            Context c;
            apply(c.handle(), s);
            for (int32_t r = 0; r < 6; ++r) {  // column 0 samples the left point
                EXPECT_EQ(c->map[r * 9], tl) << r;
                EXPECT_EQ(c->frac_x[r * 9], 0);
                EXPECT_EQ(c->frac_y[r * 9], 0);
            }
            // In the last row the left profile is NaN. It enters the left point and the difference
            // to the right point, so every cell of the row is NaN, converts to -2147483648 and is
            // clamped up to the lower bound.
            for (int32_t j = 0; j < 9; ++j) {
                EXPECT_EQ(c->map[6 * 9 + j], lower) << j;
                EXPECT_EQ(c->frac_x[6 * 9 + j], 0);
                EXPECT_EQ(c->frac_y[6 * 9 + j], 0);
            }
            expect_matches_reference(c.record(), ref::build(s));
        }
        {
            Params s = quad_params();
            s.quality = mode;
            s.top = 90;
            Context c;
            apply(c.handle(), s);
            // On row 0 the blend takes the top profile alone, which is 0 for every column but the
            // last. All eight cells therefore sample the start corner.
            for (int32_t j = 0; j < 8; ++j) {  // row 0 samples the top edge
                EXPECT_EQ(c->map[j], tl) << j;
                EXPECT_EQ(c->frac_x[j], 0);
                EXPECT_EQ(c->frac_y[j], 0);
            }
            for (int32_t r = 0; r < 7; ++r) {
                EXPECT_EQ(c->map[r * 9 + 8], lower) << r;
                EXPECT_EQ(c->frac_x[r * 9 + 8], 0);
                EXPECT_EQ(c->frac_y[r * 9 + 8], 0);
            }
            expect_matches_reference(c.record(), ref::build(s));
        }
        // A NaN on the right edge spoils the whole last row, because the row's direction is
        // computed from its right point. A NaN in the bottom profile spoils the whole last column,
        // even on row 0, since NaN times a blend of 0 is NaN.
        for (int edge = 0; edge < 2; ++edge) {  // right and bottom tilts of 90
            Params s = quad_params();
            s.quality = mode;
            (edge == 0 ? s.right : s.bottom) = 90;
            Context c;
            apply(c.handle(), s);
            for (int32_t k = 0; k < (edge == 0 ? 9 : 7); ++k) {
                const std::size_t e = static_cast<std::size_t>(edge == 0 ? 6 * 9 + k : k * 9 + 8);
                EXPECT_EQ(c->map[e], lower) << k;
                EXPECT_EQ(c->frac_x[e], 0);
                EXPECT_EQ(c->frac_y[e], 0);
            }
            expect_matches_reference(c.record(), ref::build(s));
        }
    }
}

TEST(EdgeProfile, OneRowAndOneColumnTargetsRunAlongTheFirstRowAndColumn) {
    // A single row (column) is the first row (column) of any taller (wider)
    // target: it runs along the top (left) edge, not to the lower clamp bound.
    const std::pair<int32_t, int32_t> targets[] = {{1, 5}, {5, 1}, {1, 1}, {1, 2}, {2, 1}, {9, 1}};
    for (const auto& [w, h] : targets) {
        // An even and an odd source width, because the phase lock treats the last column of an odd
        // width differently.
        for (int32_t ws : {8, 9}) {
            for (int32_t mode : {0, 1, 2}) {
                for (int32_t filter : {0, 3}) {
                    SCOPED_TRACE("target " + std::to_string(w) + "x" + std::to_string(h) + " Ws " +
                                 std::to_string(ws) + " mode " + std::to_string(mode) + " filter " +
                                 std::to_string(filter));
                    Params s;
                    s.origin_w = ws;
                    s.origin_h = 8;
                    // The top-left corner (1, 1) already has equal parities and lies on row 1, so
                    // neither the lock nor the bicubic lower bound moves it. The same first cell
                    // can be expected in all combinations.
                    const int32_t grid[8] = {1, 1, ws - 2, 2, 2, 6, ws - 1, 7};
                    std::memcpy(s.grid, grid, sizeof grid);
                    s.left = 20;
                    s.top = -30;
                    s.target_w = w;
                    s.target_h = h;
                    s.quality = mode;
                    s.filter_mode = filter;
                    Context c;
                    apply(c.handle(), s);
                    expect_matches_reference(c.record(), ref::build(s));

                    // Only a dimension of 1 is raised to 3; the other stays. A 1 x 5 target is
                    // thus compared with the first column of a 3 x 5 one.
                    Params larger = s;
                    larger.target_w = w == 1 ? 3 : w;
                    larger.target_h = h == 1 ? 3 : h;
                    Context l;
                    apply(l.handle(), larger);
                    for (int32_t r = 0; r < h; ++r) {
                        for (int32_t j = 0; j < w; ++j) {
                            const std::size_t e = static_cast<std::size_t>(r * w + j);
                            // The same row and column have another entry number in the wider map,
                            // so the larger width is used for the row step.
                            const std::size_t le =
                                static_cast<std::size_t>(r * larger.target_w + j);
                            EXPECT_EQ(c->map[e], l->map[le]) << "cell " << r << "," << j;
                            EXPECT_EQ(c->frac_x[e], l->frac_x[le]);
                            EXPECT_EQ(c->frac_y[e], l->frac_y[le]);
                        }
                    }
                    // The first cell is the top-left corner (1, 1).
                    const Answer a = query(c, 0, 0);
                    EXPECT_EQ(a.status, UNWARP_OK);
                    EXPECT_EQ(a.x, 1);
                    EXPECT_EQ(a.y, 1);
                }
            }
        }
    }
}

TEST(EdgeProfile, OneRowTargetSamplesAlongTheTopEdge) {
    // A ramp across the frame read along one row: the output climbs with the
    // ramp instead of repeating one pixel.
    Params s;
    s.origin_w = 40;
    s.origin_h = 10;
    const int32_t grid[8] = {2, 6, 37, 6, 2, 9, 37, 9};  // clear of the background patch
    std::memcpy(s.grid, grid, sizeof grid);
    s.top = 10;
    s.target_w = 30;
    s.target_h = 1;
    Context c;
    apply(c.handle(), s);
    std::vector<uint8_t> src(400), dst(30);
    // Each pixel holds five times its column, so an output value tells which column was read: 10
    // stands for column 2 and 185 for column 37.
    for (std::size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(5 * (k % 40));
    ASSERT_EQ(unwarp_image(c.handle(), src.data(), dst.data()), UNWARP_OK);
    EXPECT_EQ(dst.front(), 10);  // column 2
    EXPECT_EQ(dst.back(), 185);  // column 37
    for (std::size_t j = 1; j < dst.size(); ++j) EXPECT_GE(dst[j], dst[j - 1]) << j;
}

// ---- Cell value: truncation, out-of-frame rule, phase lock, fractions ----------

TEST(CellValue, PointAtMinus3Point5And5Point2WrapsIntoThePreviousRow) {
    // Column 0 samples the left point (0, 10) + L[r] * (35, 48); a left tilt
    // of 105 gives L[3] = -0.10007 on 14 rows: the point (-3.5025, 5.1966).
    Params s;
    s.origin_w = 64;
    s.origin_h = 64;
    const int32_t grid[8] = {0, 10, 40, 10, 35, 58, 40, 58};
    std::memcpy(s.grid, grid, sizeof grid);
    s.left = 105;
    s.target_w = 2;
    s.target_h = 14;
    const ref::Map m = ref::build(s);
    // Row 3, column 0 of a target two cells wide.
    const std::size_t e = 3 * 2;
    // The model's point is checked first. If the geometry drifted out of this range, the expected
    // index and fraction below would no longer describe the case.
    ASSERT_LE(m.x[e], -3.5f);
    ASSERT_GT(m.x[e], -3.50390625f);  // frac_x 128 for every x in this range
    ASSERT_GE(m.y[e], 5.0f);
    ASSERT_LT(m.y[e], 6.0f);

    Context c;
    apply(c.handle(), s);
    // The index is formed without correcting the negative column: 5 * 64 - 3 = 317. The query
    // splits it by the width into column 61 of row 4.
    EXPECT_EQ(c->map[e], 5 * 64 - 3);
    EXPECT_EQ(c->frac_x[e], 128);
    const Answer a = query(c, 0, 3);
    EXPECT_EQ(a.status, UNWARP_OK);
    EXPECT_EQ(a.x, 64 - 3);
    EXPECT_EQ(a.y, 4);
    expect_matches_reference(c.record(), m);
}

TEST(CellValue, PointAtMinusAQuarterStoresColumnZeroWithFraction192) {
    // Column 0 samples (0, 2) + L[r] * (1, 0); a left tilt of 95 gives
    // L[11] = -0.2514 on 17 rows.
    Params s;
    s.origin_w = 8;
    s.origin_h = 8;
    const int32_t grid[8] = {0, 2, 7, 2, 1, 2, 7, 2};
    std::memcpy(s.grid, grid, sizeof grid);
    s.left = 95;
    s.target_w = 2;
    s.target_h = 17;
    const ref::Map m = ref::build(s);
    const std::size_t e = 11 * 2;
    // Any x in this range truncates to column 0 and leaves -64 as its product with 256, whose low
    // byte is 192.
    ASSERT_LE(m.x[e], -0.25f);
    ASSERT_GT(m.x[e], -0.25390625f);
    ASSERT_EQ(m.y[e], 2.0f);

    Context c;
    apply(c.handle(), s);
    EXPECT_EQ(c->map[e], 2 * 8 + 0);
    EXPECT_EQ(c->frac_x[e], 192);
    EXPECT_EQ(c->frac_y[e], 0);
    expect_matches_reference(c.record(), m);
}

TEST(CellValue, PhaseLockMovesXThreePointFiveOnAnEvenRowToColumnTwo) {
    // Left edge (3, 2) to (4, 2) on 3 rows: processing cell (1, 0) samples
    // 3 + L[1] = 3.5 (L[1] is 0.5 up to a rounding that 3.5 absorbs), y = 2.
    Params s;
    s.origin_w = 8;
    s.origin_h = 8;
    const int32_t grid[8] = {3, 2, 7, 2, 4, 2, 7, 2};
    std::memcpy(s.grid, grid, sizeof grid);
    s.target_w = 2;
    s.target_h = 3;
    const std::size_t e = 1 * 2;
    ASSERT_EQ(ref::build(s).x[e], 3.5f);
    ASSERT_EQ(ref::build(s).y[e], 2.0f);
    {
        Context c;
        apply(c.handle(), s);
        // Without the lock the point (3.5, 2) keeps column 3 and a half-pixel fraction. With it,
        // row 2 is even, so the column falls to 2 while x stays at 3.5.
        EXPECT_EQ(c->map[e], 2 * 8 + 3);
        EXPECT_EQ(c->frac_x[e], 128);
    }
    s.filter_mode = 3;
    Context c;
    apply(c.handle(), s);
    EXPECT_EQ(c->map[e], 2 * 8 + 2);
    EXPECT_EQ(c->frac_x[e], 128);  // 384 modulo 256
    EXPECT_EQ(c->frac_y[e], 0);
    const Answer a = query(c, 0, 1);
    EXPECT_EQ(a.x, 2);
    EXPECT_EQ(a.y, 2);
    expect_matches_reference(c.record(), ref::build(s));
}

TEST(CellValue, PhaseLockGivesEqualParityWhereverTheClampLeftTheIndexAlone) {
    Params s = quad_params();
    s.left = 20;
    s.top = -15;
    s.right = -25;
    s.bottom = 30;
    s.target_w = 23;
    s.target_h = 19;
    s.filter_mode = 3;
    const ref::Map m = ref::build(s);
    Context c;
    apply(c.handle(), s);
    expect_matches_reference(c.record(), m);
    int checked = 0;
    for (std::size_t e = 0; e < m.index.size(); ++e) {
        // Points outside the frame are left out, because wrapping into a neighbouring row or the
        // background rule can give an index whose parities say nothing about the lock.
        const bool inside = m.x[e] >= 0.0f && m.x[e] < 16.0f && m.y[e] >= 0.0f && m.y[e] < 16.0f;
        if (!inside) continue;
        ++checked;
        const int32_t i = c->map[e];
        // The source is 16 wide, so the remainder is the column and the quotient the row.
        EXPECT_EQ((i % 16) % 2, (i / 16) % 2) << "cell " << e;
        const Answer a = query(c, static_cast<int32_t>(e % 23), static_cast<int32_t>(e / 23));
        EXPECT_EQ(a.x % 2, a.y % 2);
    }
    // Shows that all 437 cells passed the test above, so the loop did not skip the very cells it
    // is meant to check.
    EXPECT_EQ(checked, 23 * 19);
    // Without the lock the parities are mixed.
    ASSERT_EQ(unwarp_option(c.handle(), 0, 0, 0, 0, 0, 0), UNWARP_OK);
    int differing = 0;
    for (std::size_t e = 0; e < m.index.size(); ++e) {
        // Adds one for each cell whose column and row differ in parity. At least one must, or the
        // check with the lock switched on would prove nothing.
        differing += ((c->map[e] % 16) % 2) != ((c->map[e] / 16) % 2);
    }
    EXPECT_GT(differing, 0);
}

TEST(CellValue, PhaseLockKeepsFarEdgePointsInsideTheirRow) {
    // Right-hand corners at x = origin_width, the top-right one on an odd row.
    for (int32_t ws : {8, 9}) {
        SCOPED_TRACE("Ws " + std::to_string(ws));
        Params s;
        s.origin_w = ws;
        s.origin_h = 8;
        // The top-right corner (ws, 1) goes through both rules in turn: the far edge brings it to
        // column ws - 1, and then the odd row asks for an odd column.
        const int32_t grid[8] = {0, 1, ws, 1, 0, 7, ws, 7};
        std::memcpy(s.grid, grid, sizeof grid);
        s.target_w = 2;
        s.target_h = 2;
        s.filter_mode = 3;
        Context c;
        apply(c.handle(), s);
        // (ws, 1) samples column ws - 1; locked to odd that is ws - 1 for an
        // even width and ws - 2 (not the next row's ws) for an odd one.
        const int32_t column = ws % 2 == 0 ? ws - 1 : ws - 2;
        EXPECT_EQ(c->map[1], 1 * ws + column);
        const Answer a = query(c, 1, 0);
        EXPECT_EQ(a.status, UNWARP_OK);
        EXPECT_EQ(a.x, column);
        EXPECT_EQ(a.y, 1);
        EXPECT_EQ(a.x % 2, a.y % 2);
        EXPECT_EQ(c->frac_x[1], 0);  // (ws - 1 - column) * 256, low 8 bits
        expect_matches_reference(c.record(), ref::build(s));
    }
}

TEST(CellValue, PhaseLockOnAOneColumnSourceKeepsEveryRowItsOwnPixel) {
    // A 1 x 9 source: the lock turns column 0 of an odd row into column 1,
    // which a one-column frame does not have; the cell keeps column 0 of
    // its own row (not the last pixel of the row above). Column 1 of the
    // target lies on the far edge x = 1.
    Params s;
    // With a width of 1 the far edge is already x = 1. Both target columns first arrive at column
    // 0, and on odd rows the lock would then raise them to 1.
    s.origin_w = 1;
    s.origin_h = 9;
    const int32_t grid[8] = {0, 0, 1, 0, 0, 8, 1, 8};
    std::memcpy(s.grid, grid, sizeof grid);
    s.target_w = 2;
    s.target_h = 9;
    s.filter_mode = 3;
    const ref::Map m = ref::build(s);
    Context c;
    apply(c.handle(), s);
    expect_matches_reference(c.record(), m);
    for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 2; ++x) {
            const std::size_t e = static_cast<std::size_t>(y * 2 + x);
            const Answer a = query(c, x, y);
            EXPECT_EQ(a.status, UNWARP_OK);
            EXPECT_EQ(a.x, 0) << "cell " << e;
            // The expected row is the model's y truncated. The last point has y = 8, below the
            // height of 9, so the far-edge rule plays no part in the rows.
            EXPECT_EQ(a.y, static_cast<int32_t>(m.y[e])) << "cell " << e << ", point y " << m.y[e];
        }
    }
}

TEST(CellValue, PointsRightOfOrBelowTheFrameGoToTheBackgroundPoint) {
    // Left-hand x and top y may exceed the origin size; right and bottom
    // corners sit exactly on the width and height.
    Params s;
    s.origin_w = 8;
    s.origin_h = 8;
    // The corners run from (20, 20) at the top left to (8, 8) at the bottom right, so the first
    // cell is well outside and the last one exactly on both far edges.
    const int32_t grid[8] = {20, 20, 8, 20, 20, 8, 8, 8};
    std::memcpy(s.grid, grid, sizeof grid);
    s.target_w = 4;
    s.target_h = 4;
    for (int32_t mode : {0, 1, 2}) {
        for (int32_t filter : {0, 3}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " filter " + std::to_string(filter));
            s.quality = mode;
            s.filter_mode = filter;
            Context c;
            apply(c.handle(), s);
            // The background point (1.5, 1.5) gives index 9 in all six combinations: its column
            // and row are both odd, so the lock leaves it alone, and 9 is within the clamp range
            // of each mode.
            EXPECT_EQ(c->map[0], 1 * 8 + 1);  // (20, 20)
            EXPECT_EQ(c->frac_x[0], 128);
            EXPECT_EQ(c->frac_y[0], 128);
            const Answer a = query(c, 0, 0);
            EXPECT_EQ(a.x, 1);
            EXPECT_EQ(a.y, 1);
            // (8, 8) is not out of frame: it samples (7, 7), clamped to the upper bound.
            EXPECT_EQ(c->map[15], 8 * (8 - mode) - 1);
            EXPECT_EQ(c->frac_y[15], 0);
            expect_matches_reference(c.record(), ref::build(s));
        }
    }
}

TEST(CellValue, PointsOnTheFarEdgesSampleTheLastColumnAndRow) {
    // Corners on the frame's far edges: the last output column lies on
    // x = Ws and the last row on y = Hs. They sample column Ws - 1 and row
    // Hs - 1 with fraction 0, not the next row's first pixel.
    Params s;
    s.origin_w = 16;
    s.origin_h = 12;
    const int32_t grid[8] = {0, 0, 16, 0, 0, 12, 16, 12};
    std::memcpy(s.grid, grid, sizeof grid);
    // One cell more than the source in each direction, so that the spacing is about one pixel and
    // the last column and row fall on x = 16 and y = 12.
    s.target_w = 17;
    s.target_h = 13;
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        s.quality = mode;
        Context c;
        apply(c.handle(), s);
        expect_matches_reference(c.record(), ref::build(s));
        // Rows 1 ... 12 (row 0 of bicubic is clamped into row 1): column 15,
        // also where the clamp's upper bound (column 15) takes over.
        for (int32_t r = 1; r < 13; ++r) {
            const Answer a = query(c, 16, r);
            EXPECT_EQ(a.x, 15) << "row " << r;
            EXPECT_EQ(c->frac_x[static_cast<std::size_t>(r * 17 + 16)], 0) << "row " << r;
        }
        // The bottom row lies on row 11.
        for (int32_t j = 0; mode == 0 && j < 17; ++j) {
            // Only mode 0 can reach row 11. The upper bounds of modes 1 and 2 lie at the end of
            // rows 10 and 9.
            const Answer a = query(c, j, 12);
            EXPECT_EQ(a.y, 11) << "column " << j;
            EXPECT_EQ(c->frac_y[static_cast<std::size_t>(12 * 17 + j)], 0) << "column " << j;
        }
    }

    // The frame's right edge shows in the last output column, not its left edge.
    s.quality = 0;
    Context c;
    apply(c.handle(), s);
    std::vector<uint8_t> src(16 * 12), dst(17 * 13);
    // Only column 15 is bright. If the far edge ran over into the next row, the last output column
    // would read column 0 and show 50.
    for (std::size_t k = 0; k < src.size(); ++k)
        src[k] = static_cast<uint8_t>(k % 16 == 15 ? 200 : 50);
    ASSERT_EQ(unwarp_image(c.handle(), src.data(), dst.data()), UNWARP_OK);
    for (int32_t r = 5; r < 13; ++r)
        EXPECT_EQ(dst[static_cast<std::size_t>(r * 17 + 16)], 200) << r;
}

TEST(CellValue, ClampKeepsBicubicOffTheFirstRowAndEveryModeInsideItsRows) {
    // In mode 0 the clamp range covers the whole frame, so this map gives the unclamped indices
    // against which the other modes are worked out.
    const ref::Map nearest = ref::build(identity_params(8, 6));
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Params s = identity_params(8, 6);
        s.quality = mode;
        Context c;
        apply(c.handle(), s);
        // For the 8 x 6 frame the ranges are 0 to 47, 0 to 39 and 8 to 31. In mode 2 the first
        // cell therefore moves from 0 to 8 and the last from 47 to 31.
        const int32_t lower = mode == 2 ? 8 : 0;
        const int32_t upper = 8 * (6 - mode) - 1;
        for (std::size_t e = 0; e < 48; ++e) {
            EXPECT_GE(c->map[e], lower);
            EXPECT_LE(c->map[e], upper);
            // Clamping moves the index only; the fractions stay as computed.
            const int32_t unclamped = nearest.index[e];
            EXPECT_EQ(c->map[e], unclamped < lower ? lower : unclamped > upper ? upper : unclamped);
            EXPECT_EQ(c->frac_x[e], nearest.frac_x[e]);
            EXPECT_EQ(c->frac_y[e], nearest.frac_y[e]);
        }
        if (mode == 2) {
            EXPECT_EQ(c->map[0], 8);  // the top-left corner moved down one row
            EXPECT_EQ(c->map[47], 31);
        }
    }
}

TEST(CellValue, OutOfRangeFilterModesActAsZeroInTheRebuild) {
    Params s = quad_params();
    s.left = 12;
    s.bottom = -8;
    Context plain;
    apply(plain.handle(), s);
    for (int32_t mode : {4, -1, 99, INT32_MIN}) {
        SCOPED_TRACE(mode);
        Params t = s;
        t.filter_mode = mode;
        Context c;
        apply(c.handle(), t);
        // The length is in bytes: four for each map entry, and one for each fraction below.
        EXPECT_EQ(std::memcmp(c->map, plain->map, cells(plain.record()) * 4), 0);
        EXPECT_EQ(std::memcmp(c->frac_x, plain->frac_x, cells(plain.record())), 0);
    }
}

// ---- Traversal and flips ---------------------------------------------------------------

TEST(Flips, EveryRowOfTheTraversalTable) {
    // One combination of the three flags and the directions in which the cells must then be
    // stored.
    struct Row {
        int32_t swap, mirror_x, mirror_y;
        bool rows_backwards, columns_backwards;
    };
    // The flips table.
    const Row table[] = {
        {0, 0, 0, false, false}, {0, 1, 0, false, true}, {0, 0, 1, true, false},
        {0, 1, 1, true, true},   {1, 0, 0, true, false}, {1, 1, 0, false, false},
        {1, 0, 1, true, true},   {1, 1, 1, false, true},
    };
    Params s = quad_params();  // 9 x 7: not square, not symmetric
    s.left = 14;
    s.right = -6;
    s.top = 22;
    s.bottom = 3;
    // The map without flips. Each flipped map must hold the same values in other places, so no
    // sampling point may change.
    Context base;
    apply(base.handle(), s);
    const int32_t W = 9, H = 7;
    for (const Row& row : table) {
        SCOPED_TRACE("swap " + std::to_string(row.swap) + " mirror_x " +
                     std::to_string(row.mirror_x) + " mirror_y " + std::to_string(row.mirror_y));
        Context c;
        Params t = s;
        t.swap_axes = row.swap;
        t.mirror_x = row.mirror_x;
        t.mirror_y = row.mirror_y;
        apply(c.handle(), t);
        int mismatches = 0;
        for (int32_t r = 0; r < H; ++r) {
            for (int32_t j = 0; j < W; ++j) {
                const int32_t mr = row.rows_backwards ? H - 1 - r : r;
                const int32_t mc = row.columns_backwards ? W - 1 - j : j;
                // The record is compared in rows of W cells even when the axes are swapped, since
                // that is how the rebuild lays it out. Queries on a swapped map use rows of H
                // cells.
                const std::size_t from = static_cast<std::size_t>(r * W + j);
                const std::size_t to = static_cast<std::size_t>(mr * W + mc);
                mismatches += c->map[to] != base->map[from] ||
                              c->frac_x[to] != base->frac_x[from] ||
                              c->frac_y[to] != base->frac_y[from];
            }
        }
        EXPECT_EQ(mismatches, 0);
        expect_matches_reference(c.record(), ref::build(t));
    }
}

TEST(Flips, SwapAxesAloneReversesRowsWhenTheMirrorsAgreeAndColumnsOtherwise) {
    Params s = quad_params();
    s.target_w = 7;
    s.target_h = 7;  // square: the readers see rows the way the rebuild lays them
    for (int32_t mx : {0, 1}) {
        for (int32_t my : {0, 1}) {
            SCOPED_TRACE("mirror " + std::to_string(mx) + std::to_string(my));
            Params a = s, b = s;
            a.mirror_x = b.mirror_x = mx;
            a.mirror_y = b.mirror_y = my;
            b.swap_axes = 1;
            Context ca, cb;
            apply(ca.handle(), a);
            apply(cb.handle(), b);
            for (int32_t y = 0; y < 7; ++y) {
                for (int32_t x = 0; x < 7; ++x) {
                    const Answer qa = query(ca, x, y);
                    // Swapping with equal mirror flags changes only the row direction, so row y is
                    // found at 6 - y. With unequal flags the row direction stays and the columns
                    // turn round. For instance, mirror_x alone runs the columns backwards, and
                    // adding the swap makes both directions forward.
                    const Answer qb = mx == my ? query(cb, x, 6 - y) : query(cb, 6 - x, y);
                    EXPECT_EQ(qa.x, qb.x);
                    EXPECT_EQ(qa.y, qb.y);
                }
            }
        }
    }
}

// ---- Source frame ---------------------------------------------------------------------

TEST(SourceFrame, AStrictlyLargerFullFrameIsTheSourceAndShiftsTheCorners) {
    Params s = identity_params(8, 6);
    s.cut_in_x = 3;
    s.cut_in_y = 2;
    s.frame_w = 20;
    s.frame_h = 10;
    Context c;
    apply(c.handle(), s);
    // The first corner (0, 0) moves to (3, 2), which is index 43 in the 20-wide frame. The last
    // corner (7, 5) moves to (10, 7), index 150.
    EXPECT_EQ(c->map[0], 2 * 20 + 3);
    EXPECT_EQ(c->map[47], 7 * 20 + 10);
    const std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>> corners[] = {
        {{0, 0}, {3, 2}}, {{7, 0}, {10, 2}}, {{0, 5}, {3, 7}}, {{7, 5}, {10, 7}}};
    for (const auto& [out, src] : corners) {
        const Answer a = query(c, out.first, out.second);
        EXPECT_EQ(a.status, UNWARP_OK);
        EXPECT_EQ(a.x, src.first);
        EXPECT_EQ(a.y, src.second);
    }
    expect_matches_reference(c.record(), ref::build(s));
    // Bicubic clamps against the full frame (upper 20 * 8 - 1), not the window.
    ASSERT_EQ(unwarp_quality(c.handle(), 2), UNWARP_OK);
    // Index 150 lies below the full frame's upper bound of 159 and stays. Bounds from the 8 x 6
    // window would end at 31.
    EXPECT_EQ(c->map[47], 7 * 20 + 10);
    s.quality = 2;
    expect_matches_reference(c.record(), ref::build(s));
}

TEST(SourceFrame, TheOriginWindowIsTheSourceUnlessTheFrameIsLargerInBothDirections) {
    // A cut-in position and a frame size, none of which exceeds the 8 x 6 window in both
    // directions.
    struct Case {
        int32_t x, y, w, h;
    };
    // Same height, same width, both equal: the origin window stays the source.
    for (const Case& k : {Case{3, 0, 20, 6}, Case{0, 2, 8, 10}, Case{0, 0, 8, 6}}) {
        SCOPED_TRACE("frame " + std::to_string(k.w) + "x" + std::to_string(k.h));
        Params s = identity_params(8, 6);
        s.cut_in_x = k.x;
        s.cut_in_y = k.y;
        s.frame_w = k.w;
        s.frame_h = k.h;
        Context c;
        apply(c.handle(), s);
        // The first corner stays on pixel 0. Had the cut-in been applied, the first case would
        // have moved it three columns to the right.
        EXPECT_EQ(c->map[0], 0);
        EXPECT_EQ(c->map[47], 5 * 8 + 7);
        const Answer a = query(c, 7, 5);
        EXPECT_EQ(a.x, 7);
        EXPECT_EQ(a.y, 5);
        expect_matches_reference(c.record(), ref::build(s));
    }
}

TEST(SourceFrame, AFrameWithoutOriginSizeIsTheSourceAndStillShifts) {
    Params s;
    // The origin size is left unset, so the frame exceeds it in both directions. The frame then
    // becomes the source, and the shift applies to the all-zero grid.
    s.cut_in_x = 3;
    s.cut_in_y = 2;
    s.frame_w = 20;
    s.frame_h = 10;
    s.target_w = 4;
    s.target_h = 4;  // grid all zero: every point on (0, 0) + shift
    Context c;
    apply(c.handle(), s);
    for (std::size_t e = 0; e < 16; ++e) EXPECT_EQ(c->map[e], 2 * 20 + 3);
    const Answer a = query(c, 3, 3);
    EXPECT_EQ(a.status, UNWARP_OK);
    EXPECT_EQ(a.x, 3);
    EXPECT_EQ(a.y, 2);
}

// ---- Bit-exact comparison with the reference over many parameter sets ----------

std::vector<std::pair<std::string, Params>> reference_cases() {
    std::vector<std::pair<std::string, Params>> cases;
    // The parameters are copied into the list, so the same variable can be changed afterwards to
    // form the next case.
    auto add = [&](const std::string& name, const Params& s) { cases.emplace_back(name, s); };
    for (int32_t mode : {0, 1, 2}) {
        Params s = identity_params(8, 6);
        s.quality = mode;
        add("identity mode " + std::to_string(mode), s);
        Params q = quad_params();
        q.quality = mode;
        q.left = 10;
        q.top = -20;
        q.right = 30;
        q.bottom = -40;
        add("quad mode " + std::to_string(mode), q);
        q.filter_mode = 3;
        add("quad locked mode " + std::to_string(mode), q);
    }
    for (int32_t tilt :
         {-720, -359, -270, -180, -179, -90, -1,  1,   89,  90,   91,        120,
          170,  179,  180,  181,  200,  270, 359, 360, 450, 1000, INT32_MAX, INT32_MIN}) {
        Params q = quad_params();
        q.left = tilt;
        // The division comes before the negation. Negating INT32_MIN directly would overflow,
        // while a third of it can be negated.
        q.bottom = -(tilt / 3);
        q.top = tilt / 2;
        q.right = 15;
        add("tilt " + std::to_string(tilt), q);
        q.quality = 2;
        q.filter_mode = 3;
        // The bottom-right corner's column 14 is now the last one. On an odd row the lock would
        // raise it to 15, outside the frame, so this case can reach the rule that keeps a point in
        // its row.
        q.origin_w = 15;  // odd width
        add("tilt " + std::to_string(tilt) + " bicubic locked odd width", q);
    }
    {
        Params s = quad_params();
        s.cut_in_x = 5;
        s.cut_in_y = 4;
        s.frame_w = 40;
        s.frame_h = 30;
        s.left = 7;
        s.top = 9;
        add("full frame", s);
        s.quality = 1;
        s.swap_axes = 1;
        s.mirror_x = 1;
        add("full frame swapped mirrored", s);
    }
    {
        Params s = identity_params(8, 6);
        s.target_w = 41;
        s.target_h = 29;
        s.left = -11;
        s.right = 5;
        add("upsampled", s);
    }
    {
        Params s;  // no source width at all
        // With a source width of 0 the clamp range is 0 to -1. The comparison still holds because
        // both sides must treat the empty range in the same order.
        const int32_t grid[8] = {0, 0, 0, 0, 3, 0, 0, 0};
        std::memcpy(s.grid, grid, sizeof grid);
        s.target_w = 5;
        s.target_h = 4;
        s.left = 100;
        add("no source", s);
    }
    {
        // Corners far beyond the frame and huge profile values: background,
        // wrapped and clamped indices.
        Params s;
        s.origin_w = 3;
        s.origin_h = 100000;
        const int32_t grid[8] = {2000000000, 0, 3, 2000000000, 0, 100000, 3, 100000};
        std::memcpy(s.grid, grid, sizeof grid);
        s.target_w = 13;
        s.target_h = 11;
        // Tilts close to 180 make the first angle's sine nearly zero at the start of an edge, so
        // the profile values grow very large there.
        s.left = 178;
        s.right = 179;
        s.top = -178;
        s.bottom = 150;
        add("extreme", s);
        s.filter_mode = 3;
        s.quality = 2;
        add("extreme locked bicubic", s);
    }
    {
        // Corners at INT32_MAX become 2^31 in single precision, which does not
        // fit: -2147483648, a negative (not out-of-frame) position.
        Params s;
        s.origin_w = 8;
        s.origin_h = 8;
        const int32_t grid[8] = {INT32_MAX, 3, 8, 3, INT32_MAX, 5, 8, 5};
        std::memcpy(s.grid, grid, sizeof grid);
        s.target_w = 5;
        s.target_h = 4;
        add("left corners at INT32_MAX", s);
        const int32_t grid2[8] = {INT32_MAX, INT32_MAX, 8, INT32_MAX, INT32_MAX, 8, 8, 8};
        std::memcpy(s.grid, grid2, sizeof grid2);
        add("corners at INT32_MAX", s);
        // Top corners at y = 2^31: yi = -2147483648, so yi * Ws wraps to 0
        // for an even width and to -2147483648 for an odd one.
        const int32_t grid3[8] = {0, INT32_MAX, 7, INT32_MAX, 0, 8, 7, 8};
        std::memcpy(s.grid, grid3, sizeof grid3);
        add("top corners at INT32_MAX", s);
        s.origin_w = 9;
        add("top corners at INT32_MAX odd width", s);
        s.origin_w = 8;
        s.quality = 2;
        s.filter_mode = 3;
        s.left = 300;
        add("corners at INT32_MAX locked bicubic tilted", s);
        // The shift takes the corner to 2147483654, beyond 32 bits, so corner and shift have to be
        // added in a wider type.
        s.cut_in_x = 7;
        s.cut_in_y = 1;
        s.frame_w = 20;
        s.frame_h = 12;
        add("corners at INT32_MAX shifted", s);
    }
    {
        // A sensor-sized frame: large coordinates make every rounding step of
        // the profiles visible in the fractions.
        Params s;
        s.origin_w = 2592;
        s.origin_h = 1944;
        const int32_t grid[8] = {100, 80, 2500, 40, 60, 1900, 2550, 1920};
        std::memcpy(s.grid, grid, sizeof grid);
        s.target_w = 256;
        s.target_h = 192;
        s.left = 17;
        s.top = -23;
        s.right = 41;
        s.bottom = -7;
        add("sensor sized", s);
        s.left = -61;
        s.top = 88;
        s.right = 3;
        s.bottom = 59;
        s.quality = 2;
        add("sensor sized bicubic", s);
    }
    for (int32_t swap : {0, 1}) {
        for (int32_t mx : {0, 1}) {
            for (int32_t my : {0, 1}) {
                Params s = quad_params();
                s.left = -30;
                s.bottom = 45;
                s.swap_axes = swap;
                s.mirror_x = mx;
                s.mirror_y = my;
                add("flips " + std::to_string(swap) + std::to_string(mx) + std::to_string(my), s);
            }
        }
    }
    return cases;
}

TEST(SamplingMap, MatchesTheReferenceBitForBit) {
    for (const auto& [name, s] : reference_cases()) {
        SCOPED_TRACE(name);
        Context c;
        apply(c.handle(), s);
        expect_matches_reference(c.record(), ref::build(s));
        // Whatever the geometry, bicubic never centres a sample on the first row.
        const ref::Source src = ref::source(s);
        // The bicubic range is empty for fewer than four rows: with three, the upper bound is one
        // less than the width, so an index may fall on the first row. Such sources are left out.
        if (s.quality == 2 && src.height >= 4) {
            for (std::size_t e = 0; e < cells(c.record()); ++e) {
                ASSERT_GE(c->map[e], src.width) << "cell " << e;
            }
        }
    }
}

// ---- Query -----------------------------------------------------------------------------

Params sixteen_on_eight() {
    // An 8 x 8 map over a 16 x 16 source: the cells hold distinct values.
    Params s;
    s.origin_w = 16;
    s.origin_h = 16;
    // A span of 14 over 8 cells puts the samples two pixels apart, so neighbouring cells hold
    // different values and reading the wrong cell would show.
    const int32_t grid[8] = {0, 0, 14, 0, 0, 14, 14, 14};
    std::memcpy(s.grid, grid, sizeof grid);
    s.target_w = 8;
    s.target_h = 8;
    return s;
}

TEST(Query, WindowPixelZeroOfWindow2345ReadsCell3x8Plus2) {
    Context c;
    apply(c.handle(), sixteen_on_eight());
    // The window starts at column 2, row 3, and query positions count from there. Position (0, 0)
    // therefore reads entry 3 * 8 + 2 = 26.
    ASSERT_EQ(unwarp_cut_out(c.handle(), 2, 3, 4, 5), UNWARP_OK);
    const auto expected = decode(c->map[3 * 8 + 2], 16);
    const Answer a = query(c, 0, 0);
    EXPECT_EQ(a.status, UNWARP_OK);
    EXPECT_EQ(a.x, expected.first);
    EXPECT_EQ(a.y, expected.second);
    // With two pixels per cell the point is near (4, 6). The tolerance of one allows for a
    // coordinate just below a whole number, which truncates to the pixel before.
    EXPECT_NEAR(a.x, 4, 1);
    EXPECT_NEAR(a.y, 6, 1);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            const auto e = decode(c->map[(3 + y) * 8 + 2 + x], 16);
            const Answer b = query(c, x, y);
            EXPECT_EQ(b.status, UNWARP_OK);
            EXPECT_EQ(b.x, e.first);
            EXPECT_EQ(b.y, e.second);
        }
    }
}

TEST(Query, WithoutAWindowReadsTheWholeOutputFrame) {
    Params s = sixteen_on_eight();
    // Tilts, bicubic clamping and the lock are all switched on, to show that the query hands back
    // the stored index, including what those rules did to it.
    s.left = 25;
    s.right = -25;
    s.quality = 2;
    s.filter_mode = 3;
    Context c;
    apply(c.handle(), s);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const auto e = decode(c->map[y * 8 + x], 16);
            const Answer a = query(c, x, y);
            EXPECT_EQ(a.status, UNWARP_OK);
            EXPECT_EQ(a.x, e.first);
            EXPECT_EQ(a.y, e.second);
        }
    }
}

TEST(Query, PositionsOutsideTheOutputFrameAreRefusedWithoutOverflow) {
    Context c;
    apply(c.handle(), sixteen_on_eight());
    ASSERT_EQ(unwarp_cut_out(c.handle(), 2, 3, 4, 5), UNWARP_OK);
    // Inside the output frame though outside the window: answered.
    EXPECT_EQ(query(c, 5, 4).status, UNWARP_OK);
    EXPECT_EQ(query(c, -2, -3).status, UNWARP_OK);  // cell 0
    // The frame is 8 cells wide and the window starts at column 2, so x = 6 is the first position
    // past the right side. On the left, -2 is the last accepted value and -3 is refused.
    expect_refused(c, 6, 0);                        // column 8
    expect_refused(c, 0, 5);                        // row 8
    expect_refused(c, -3, 0);
    expect_refused(c, 0, -4);
    // Adding the window offset to values near INT32_MAX would overflow in 32 bits, and a wrapped
    // sum could land inside the frame.
    for (int32_t big : {INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, 1 << 30}) {
        expect_refused(c, big, 0);
        expect_refused(c, 0, big);
        expect_refused(c, big, big);
    }
    // Row 536870915 times 8 wraps to 24 in 32 bits: must still be refused.
    expect_refused(c, 0, 536870912);
}

TEST(Query, ChecksTheHandleThenTheResultPointers) {
    int32_t sx = 0, sy = 0;
    EXPECT_EQ(unwarp_get_ori_offset(nullptr, 0, 0, &sx, &sy), UNWARP_E_HANDLE);
    Context c;
    // Pointers before tables: -4 even when no tables exist.
    EXPECT_EQ(unwarp_get_ori_offset(c.handle(), 0, 0, nullptr, &sy), UNWARP_E_BUFFER);
    EXPECT_EQ(unwarp_get_ori_offset(c.handle(), 0, 0, &sx, nullptr), UNWARP_E_BUFFER);
    apply(c.handle(), sixteen_on_eight());
    EXPECT_EQ(unwarp_get_ori_offset(c.handle(), 0, 0, nullptr, nullptr), UNWARP_E_BUFFER);
    // The position is outside the frame too, and the buffer error must still be the one reported,
    // so the pointers are checked before the position.
    EXPECT_EQ(unwarp_get_ori_offset(c.handle(), 99, 99, nullptr, &sy), UNWARP_E_BUFFER);
}

TEST(Query, RefusesWhenNoUsableTablesExist) {
    {
        Context c;  // no rebuild yet
        expect_refused(c, 0, 0);
    }
    {
        Context c;  // a target but no source width: the clamp range is empty
        ASSERT_EQ(unwarp_size_target(c.handle(), 4, 4), UNWARP_OK);
        ASSERT_NE(c->map, nullptr);
        expect_refused(c, 0, 0);
    }
    // With a source 8 pixels wide, mode 1 on one row has the range 0 to -1, and mode 2 on three
    // rows has 8 to 7. One more row makes either range usable.
    struct Case {
        int32_t mode, rows;
        bool usable;
    };
    // Empty clamp range when the source has fewer than 1, 2 or 4 rows.
    for (const Case& k : {Case{0, 1, true}, Case{1, 1, false}, Case{1, 2, true}, Case{2, 3, false},
                          Case{2, 4, true}}) {
        SCOPED_TRACE("mode " + std::to_string(k.mode) + " rows " + std::to_string(k.rows));
        Params s;
        s.origin_w = 8;
        s.origin_h = k.rows;
        s.target_w = 3;
        s.target_h = 3;
        s.quality = k.mode;
        Context c;
        apply(c.handle(), s);
        // The map exists even for an unusable source, so the refusal below has to come from the
        // empty clamp range and not from missing tables.
        ASSERT_NE(c->map, nullptr);
        if (k.usable) {
            EXPECT_EQ(query(c, 0, 0).status, UNWARP_OK);
        } else {
            expect_refused(c, 0, 0);
        }
    }
}

TEST(Query, SwappedNonSquareTargetIsReadInRowsOfTargetHeightCells) {
    Params s = quad_params();  // 9 wide, 7 high
    s.left = 10;
    s.swap_axes = 1;
    Context c;
    apply(c.handle(), s);
    // Output frame: 7 wide, 9 high; cell of (x, y) is y * 7 + x.
    for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 7; ++x) {
            // The rows are 7 cells long here although the target width is 9, because the swapped
            // output frame is target_h wide.
            const auto e = decode(c->map[y * 7 + x], 16);
            const Answer a = query(c, x, y);
            EXPECT_EQ(a.status, UNWARP_OK);
            EXPECT_EQ(a.x, e.first);
            EXPECT_EQ(a.y, e.second);
        }
    }
    expect_refused(c, 7, 0);
    expect_refused(c, 0, 9);
    // Windows are limited to the 7 x 7 square at the origin.
    EXPECT_EQ(unwarp_cut_out(c.handle(), 0, 0, 7, 9), UNWARP_E_PARAM);
    ASSERT_EQ(unwarp_cut_out(c.handle(), 1, 1, 6, 6), UNWARP_OK);
    const Answer a = query(c, 5, 7);  // (6, 8): the last cell
    EXPECT_EQ(a.status, UNWARP_OK);
    EXPECT_EQ(a.x, decode(c->map[62], 16).first);
    EXPECT_EQ(a.y, decode(c->map[62], 16).second);
    // With the window at (1, 1), x = 6 is column 7 of a frame that is 7 wide, and y = 8 below is
    // row 9 of 9.
    expect_refused(c, 6, 0);
    expect_refused(c, 0, 8);
}

TEST(Query, AWindowLeftOverFromAnEarlierOutputFrameNeverLeavesTheMap) {
    Params s = quad_params();  // 9 x 7
    Context c;
    apply(c.handle(), s);
    // The window starts on the last cell and reaches far past the 9 x 7 frame. It is accepted all
    // the same, so each query has to check its own position against the map.
    ASSERT_EQ(unwarp_cut_out(c.handle(), 8, 6, 9, 7), UNWARP_OK);  // no fit test without swap
    Answer a = query(c, 0, 0);
    EXPECT_EQ(a.status, UNWARP_OK);  // cell 6 * 9 + 8, the last one
    EXPECT_EQ(a.x, decode(c->map[62], 16).first);
    expect_refused(c, 1, 0);
    ASSERT_EQ(unwarp_option(c.handle(), 0, 0, 0, 1, 0, 0), UNWARP_OK);  // now 7 wide, 9 high
    expect_refused(c, 0, 0);                                            // column 8 >= 7
    ASSERT_EQ(unwarp_option(c.handle(), 0, 0, 0, 0, 0, 0), UNWARP_OK);
    ASSERT_EQ(unwarp_size_target(c.handle(), 4, 4), UNWARP_OK);  // the map shrinks
    expect_refused(c, 0, 0);
    // The negative position cancels the window's offset of (8, 6) and so reads cell 0 of the
    // smaller map.
    a = query(c, -8, -6);
    EXPECT_EQ(a.status, UNWARP_OK);
    EXPECT_EQ(a.x, decode(c->map[0], 16).first);
}

// ---- Tone table ----------------------------------------------------------------------

std::vector<uint8_t> tone_table(int32_t strength) {
    // Builds the table in a context of its own and returns a copy, so the result outlives the
    // context. If the table is missing it returns an empty vector, and the callers stop at their
    // size check.
    Params s = identity_params(4, 4);
    s.tone = strength;
    Context c;
    apply(c.handle(), s);
    EXPECT_NE(c->tone_table, nullptr);
    if (c->tone_table == nullptr) return {};
    return std::vector<uint8_t>(c->tone_table, c->tone_table + 256);
}

TEST(ToneTable, StrengthZeroIsTheIdentity) {
    const auto t = tone_table(0);
    ASSERT_EQ(t.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[static_cast<std::size_t>(i)], i);
}

TEST(ToneTable, TheStatedEntriesAtBothEndsOfTheRange) {
    const auto up = tone_table(63);
    ASSERT_EQ(up.size(), 256u);
    EXPECT_EQ(up[128], 190);
    EXPECT_EQ(up[255], 255);
    const auto down = tone_table(-64);
    ASSERT_EQ(down.size(), 256u);
    // The curve starts slowly at strength -64: entry 4 is about 4 - 3.15 = 0.85 and truncates to
    // 0, while entry 5 is about 5 - 3.94 = 1.06 and gives 1.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(down[static_cast<std::size_t>(i)], 0) << i;
    EXPECT_EQ(down[5], 1);
    EXPECT_EQ(down[128], 64);
    EXPECT_EQ(down[255], 254);
}

TEST(ToneTable, EveryStrengthFollowsTheFormulaAndNeverDecreases) {
    for (int32_t strength = -64; strength <= 63; ++strength) {
        SCOPED_TRACE(strength);
        const auto t = tone_table(strength);
        ASSERT_EQ(t.size(), 256u);
        for (int32_t i = 0; i < 256; ++i) {
            EXPECT_EQ(t[static_cast<std::size_t>(i)], ref::tone(i, strength)) << i;
            if (i > 0) {
                // The formula's slope is lowest at one end of the range, about 0.21 for strength
                // -64 at entry 0 and 0.22 for strength 63 at entry 255. It stays positive, so
                // truncation can repeat a value but not lower it.
                EXPECT_GE(t[static_cast<std::size_t>(i)], t[static_cast<std::size_t>(i - 1)]);
            }
        }
        EXPECT_EQ(t[0], 0);
        if (strength < 0) {
            // Any negative strength takes something off entry 1, so it falls below 1 and truncates
            // to 0. Entry 255 drops to 254 in the same way.
            EXPECT_EQ(t[1], 0);
            EXPECT_EQ(t[255], 254);
        }
        if (strength > 0) {
            EXPECT_EQ(t[255], 255);
        }
    }
}

// ---- Cubic weight table -------------------------------------------------------------

std::vector<int32_t> cubic_table() {
    // Mode and strength do not matter for the cubic table, so a plain identity context is enough.
    // A missing table gives an empty vector.
    Context c;
    apply(c.handle(), identity_params(4, 4));
    EXPECT_NE(c->cubic_table, nullptr);
    if (c->cubic_table == nullptr) return {};
    return std::vector<int32_t>(c->cubic_table, c->cubic_table + 65536);
}

TEST(CubicTable, TheStatedEntries) {
    const auto t = cubic_table();
    ASSERT_EQ(t.size(), 65536u);
    EXPECT_EQ(t[32768], 65536);
    // Entries 0, 16384 and 49152 stand for distances -2, -1 and +1, where the weight is zero. The
    // last entry lies one step short of +2, and its tiny weight truncates to zero.
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[16384], 0);
    EXPECT_EQ(t[49152], 0);
    EXPECT_EQ(t[65535], 0);
    EXPECT_EQ(t[128], -3);  // exact arithmetic would give -2
}

TEST(CubicTable, IsSymmetric) {
    const auto t = cubic_table();
    ASSERT_EQ(t.size(), 65536u);
    // Entries k and 65536 - k have opposite distances. Entry 0 is left out because its partner,
    // distance +2, would lie one past the end of the table.
    for (std::size_t k = 1; k < 65536; ++k) EXPECT_EQ(t[k], t[65536 - k]) << k;
}

TEST(CubicTable, WeightsOfTheStatedFractionsSumTo65536) {
    const auto t = cubic_table();
    ASSERT_EQ(t.size(), 65536u);
    // A fraction of f / 256 is 64 * f table steps, and the base selects the tap. For f = 128 the
    // four entries are at distances 1.5, 0.5, -0.5 and -1.5, which is why the outer two weights
    // are equal and the inner two as well.
    auto w = [&](int f, int base) { return t[static_cast<std::size_t>(f * 64 + base)]; };
    for (int f : {0, 1, 64, 128, 255}) {
        EXPECT_EQ(w(f, 49152) + w(f, 32768) + w(f, 16384) + w(f, 0), 65536) << f;
    }
    EXPECT_EQ(w(0, 49152), 0);
    EXPECT_EQ(w(0, 32768), 65536);
    EXPECT_EQ(w(0, 16384), 0);
    EXPECT_EQ(w(0, 0), 0);
    EXPECT_EQ(w(128, 49152), w(128, 0));
    EXPECT_EQ(w(128, 32768), w(128, 16384));
    int off = 0;
    for (int f = 0; f < 256; ++f) {
        const int32_t sum = w(f, 49152) + w(f, 32768) + w(f, 16384) + w(f, 0);
        // The four weights are rounded and truncated separately, so their sum may miss 65536 by
        // one. Code using them must not rely on an exact total for every fraction.
        EXPECT_LE(std::abs(sum - 65536), 1) << f;
        off += sum != 65536;
    }
    EXPECT_GT(off, 0);  // truncation shows in some fractions
}

TEST(CubicTable, MatchesTheSinglePrecisionReferenceAndDiffersFromDouble) {
    const auto t = cubic_table();
    ASSERT_EQ(t.size(), 65536u);
    const auto expected = ref::cubic();
    int mismatches = 0;
    int differs_from_double = 0;
    for (std::size_t k = 0; k < 65536; ++k) {
        // The count goes up for every mismatch, but only the first ten are printed. The increment
        // is reached only when the values differ.
        if (t[k] != expected[k] && ++mismatches <= 10) {
            ADD_FAILURE() << "entry " << k << ": " << t[k] << " vs " << expected[k];
        }
        // The same polynomial in double precision. The distance k / 16384 - 2 is exact here, so
        // any difference comes from the single-precision steps and not from the key.
        const double d = std::fabs(-2.0 + static_cast<double>(k) / 16384.0);
        const double exact = d <= 1.0 ? (1.25 * d * d * d - 2.25 * d * d + 1.0) * 65536.0
                             : d <= 2.0
                                 ? (-0.75 * d * d * d + 3.75 * d * d - 6.0 * d + 3.0) * 65536.0
                                 : 0.0;
        differs_from_double += t[k] != static_cast<int32_t>(std::trunc(exact));
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GE(differs_from_double, 100);  // "several hundred entries would differ"
}

}  // namespace

// The four-tap weights must agree with the full table for all 256 fractions, so that sampling
// through either gives the same sums.
TEST(CubicWeights, AreEachTapsTableEntrySplitIntoExactHalves) {
    Context c;
    apply(c.handle(), identity_params(4, 4));
    ASSERT_NE(c->cubic_table, nullptr);
    ASSERT_NE(c->cubic_weights, nullptr);
    const int32_t* t = c->cubic_table;
    const unwarp::CubicWeights& w = *c->cubic_weights;
    // Taps -1, 0, +1, +2 of fraction f sit at distances 1 + f/256, f/256,
    // f/256 - 1 and f/256 - 2 of the table's keys.
    const int base[4] = {49152, 32768, 16384, 0};
    for (int f = 0; f < 256; ++f) {
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE("fraction " + std::to_string(f) + " tap " + std::to_string(k));
            EXPECT_EQ(w.w[f][k], t[f * 64 + base[k]]);
            // The low part is kept between 0 and 255, so the high part is rounded down and may be
            // negative. A weight of -3 splits into high -1 and low 253, since -256 + 253 = -3.
            EXPECT_EQ(256 * w.high[f][k] + w.low[f][k], w.w[f][k]);
            EXPECT_GE(w.low[f][k], 0);
            EXPECT_LE(w.low[f][k], 255);
        }
    }
}
