// Context lifecycle, status codes and the eleven setters (checks,
// check order, the on-change rule). A rebuild is seen by a mark left in the
// tone table, which every rebuild refills; the context's allocation seam
// shows that nothing leaks and that a rejected call allocates nothing.
#include "context/context.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_context.h"
#include "unwarp.h"

namespace {

using unwarp_test::apply;
using unwarp_test::Context;
using unwarp_test::CountingAllocator;
using unwarp_test::identity_params;
using unwarp_test::kTableBlocks;
using unwarp_test::Params;

// Copies the object representation, padding included, so a later comparison notices a write to any
// member without listing the members. Tables and images behind the pointers are not copied; only
// their addresses are.
std::vector<unsigned char> snapshot(const UnwarpContext& ctx) {
    std::vector<unsigned char> bytes(sizeof ctx);
    std::memcpy(bytes.data(), &ctx, sizeof ctx);
    return bytes;
}

// Expects bytes taken by snapshot from the same record: memcmp reads sizeof ctx bytes from both
// sides, so a shorter vector would be read past its end. A table refilled in place goes unnoticed
// here, which is why the callers that care about rebuilds also mark the tone table.
bool unchanged(const std::vector<unsigned char>& before, const UnwarpContext& ctx) {
    return std::memcmp(before.data(), &ctx, sizeof ctx) == 0;
}

// A rejected call returns -3, changes no byte of the record and rebuilds nothing.
template <typename Call>
void expect_rejected(const Context& c, Call call) {
    // Entry 0 of the tone table is 0 for every strength.
    constexpr uint8_t kMark = 0x5A;
    // Null until a target size has led to a build. The mark is then skipped, and the allocation
    // counter alone has to show an attempted rebuild.
    uint8_t* const tone = c.record().tone_table;
    if (tone != nullptr) tone[0] = kMark;
    const auto before = snapshot(c.record());
    // The counters run on through a whole test, so each check compares against the values just
    // before its own call. Refused requests count as allocations too, so a rebuild that fails in
    // the seam still shows.
    const long allocations = c.counting().allocations;
    const long releases = c.counting().releases;
    EXPECT_EQ(call(), UNWARP_E_PARAM);
    EXPECT_TRUE(unchanged(before, c.record())) << "a rejected call stored something";
    if (tone != nullptr) {
        EXPECT_EQ(tone[0], kMark) << "a rejected call rebuilt";
    }
    EXPECT_EQ(c.counting().allocations, allocations) << "a rejected call rebuilt";
    EXPECT_EQ(c.counting().releases, releases) << "a rejected call released tables";
}

// The lambda delays expr until expect_rejected has set its mark and taken its snapshot; passed as
// a plain value, the call would have run before either. The trace adds the text of the call, since
// a failure is otherwise reported at a line inside expect_rejected that every use shares. The
// do/while makes the macro a single statement.
#define EXPECT_REJECTED(c, expr)                    \
  do {                                              \
    SCOPED_TRACE(#expr);                            \
    expect_rejected((c), [&]() { return (expr); }); \
  } while (0)

// Not the negation of all_tables: a half-built set makes both functions false. Tests therefore ask
// for the state they mean, and a failed rebuild has to end in this one. A table pointer added to
// the record belongs in both lists.
bool no_tables(const UnwarpContext& ctx) {
    return ctx.map == nullptr && ctx.frac_x == nullptr && ctx.frac_y == nullptr &&
           ctx.row_interior == nullptr && ctx.tone_table == nullptr && ctx.cubic_table == nullptr &&
           ctx.cubic_weights == nullptr && ctx.column_profiles == nullptr;
}

bool all_tables(const UnwarpContext& ctx) {
    return ctx.map != nullptr && ctx.frac_x != nullptr && ctx.frac_y != nullptr &&
           ctx.row_interior != nullptr && ctx.tone_table != nullptr && ctx.cubic_table != nullptr &&
           ctx.cubic_weights != nullptr && ctx.column_profiles != nullptr;
}

// Every parameter field and pointer is zero; only `initialized` and the
// allocator seam are set, and the kernel table (the record's last member)
// is the best level's.
static_assert(offsetof(UnwarpContext, kernels) + sizeof(unwarp::KernelTable) ==
                  sizeof(UnwarpContext),
              "expect_fresh compares every member before the kernel table");

// Builds the expected record and compares bytes, so a member added before the kernel table is
// covered without a change here. The kernel table is left out of the comparison and checked by its
// level.
void expect_fresh(const UnwarpContext& ctx) {
    UnwarpContext expected;
    // memset also clears the padding, which memcmp compares; initialising the members one by one
    // could leave stray bytes there and fail a correct context.
    std::memset(&expected, 0, sizeof expected);
    expected.initialized = 1;
    // The default allocator's functions are not known to the test, so they are copied from the
    // record to make the comparison neutral, and are then only required to be non-null.
    expected.allocator = ctx.allocator;
    EXPECT_EQ(std::memcmp(&expected, &ctx, offsetof(UnwarpContext, kernels)), 0)
        << "context is not zero-filled";
    EXPECT_EQ(ctx.initialized, 1);
    EXPECT_NE(ctx.allocator.allocate, nullptr);
    EXPECT_NE(ctx.allocator.release, nullptr);
    // The level is worked out again from the CPU at run time, so the expectation holds on hosts
    // with different instruction sets.
    EXPECT_EQ(ctx.kernels.level, unwarp::best_kernel_level(unwarp::detect_cpu_features()));
}

// ---- Life cycle -------------------------------------------------------------

TEST(Lifecycle, InitCreatesAZeroFilledLiveContextWithoutTables) {
    // The variable has to start as null: unwarp_init looks at the old value and releases a live
    // context it finds there, so an uninitialised pointer would be taken for a handle.
    void* handle = nullptr;
    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    ASSERT_NE(handle, nullptr);
    expect_fresh(*static_cast<UnwarpContext*>(handle));
    EXPECT_EQ(unwarp_free(handle), UNWARP_OK);
}

TEST(Lifecycle, InitWithNullResultPointerReturnsBufferError) {
    EXPECT_EQ(unwarp_init(nullptr), UNWARP_E_BUFFER);
}

TEST(Lifecycle, FreeOfNullReturnsOk) { EXPECT_EQ(unwarp_free(nullptr), UNWARP_OK); }

TEST(Lifecycle, FreeIgnoresANotLiveRecord) {
    // Not allocated by the library: releasing it would crash (or trip ASan).
    for (int32_t state : {0, 2, -1}) {
        UnwarpContext fake;
        std::memset(&fake, 0, sizeof fake);
        // A live record holds exactly 1. The values 2 and -1 tell a test for equality from a mere
        // test for nonzero, and 0 is what a zero-filled record holds.
        fake.initialized = state;
        const auto before = snapshot(fake);
        EXPECT_EQ(unwarp_free(&fake), UNWARP_OK);
        EXPECT_TRUE(unchanged(before, fake));
    }
}

TEST(Lifecycle, FreeReleasesEveryOwnedTable) {
    // Lives in the test and not in the context, so its counts can still be read after unwarp_free
    // has destroyed the record.
    CountingAllocator counting;
    void* handle = nullptr;
    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    // The seam has to be in place before the first table is built. Otherwise blocks from the
    // default allocator would be released through the counter, and live would not come out at 0.
    counting.install(*static_cast<UnwarpContext*>(handle));
    apply(handle, identity_params(8, 6));
    ASSERT_TRUE(all_tables(*static_cast<UnwarpContext*>(handle)));
    EXPECT_EQ(counting.live, kTableBlocks);
    EXPECT_EQ(unwarp_free(handle), UNWARP_OK);
    EXPECT_EQ(counting.live, 0);
}

TEST(Lifecycle, FreeKeepsTheHostsReferenceImages) {
    // The references are host memory: freeing the context must not free them
    // (ASan would report a bad free of these stack buffers).
    uint8_t dark[4] = {1, 2, 3, 4};
    uint8_t bright[4] = {5, 6, 7, 8};
    void* handle = nullptr;
    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    ASSERT_EQ(unwarp_uniform(handle, dark, bright), UNWARP_OK);
    EXPECT_EQ(unwarp_free(handle), UNWARP_OK);
    EXPECT_EQ(dark[0], 1);
    EXPECT_EQ(bright[3], 8);
}

TEST(Lifecycle, InitOnAVariableHoldingALiveContextReleasesItFirst) {
    CountingAllocator counting;
    void* handle = nullptr;
    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    // Points into the record that the second unwarp_init destroys, so it may be used only before
    // that call.
    auto* first = static_cast<UnwarpContext*>(handle);
    counting.install(*first);
    Params s = identity_params(8, 6);
    // Values other than zero, so that expect_fresh would notice any setting carried over from the
    // first context to the second.
    s.tone = 20;
    s.uniform_enable = 1;
    apply(handle, s);
    ASSERT_TRUE(all_tables(*first));
    ASSERT_EQ(counting.live, kTableBlocks);
    // The setters run by apply may already have replaced tables and released some, so the second
    // init is judged by the increase from here and not by the total.
    const long releases = counting.releases;

    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    // Every table of the first context went back through its seam (the
    // record itself is checked by LeakSanitizer in the sanitizer build).
    EXPECT_EQ(counting.releases - releases, kTableBlocks);
    EXPECT_EQ(counting.live, 0);
    ASSERT_NE(handle, nullptr);
    expect_fresh(*static_cast<UnwarpContext*>(handle));
    EXPECT_EQ(unwarp_free(handle), UNWARP_OK);
}

TEST(Lifecycle, SecondInitWithoutTablesAlsoGivesAFreshContext) {
    void* handle = nullptr;
    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    // Leaves a nonzero tone strength behind without building a table, as no target size is set.
    // The second init thus has a value to drop but no tables to release.
    ASSERT_EQ(unwarp_linear(handle, 5), UNWARP_OK);
    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    expect_fresh(*static_cast<UnwarpContext*>(handle));
    EXPECT_EQ(unwarp_free(handle), UNWARP_OK);
}

// ---- Handle checks come first ----------------------------------------------

// Every function except init and free, called with arguments that would also
// fail their own checks: the handle is tested first.
std::vector<std::pair<std::string, std::function<int32_t(void*)>>> calls_with_bad_arguments() {
    // The arguments for perspective, arc and uniform would pass on a live handle, since those
    // setters take any value; they are listed for the handle check alone. Others break a limit,
    // such as quality 7 where 0 to 2 is allowed, or linear 100 where 63 is the most. A new
    // function taking a handle should get an entry here.
    return {
        {"quality", [](void* h) { return unwarp_quality(h, 7); }},
        {"linear", [](void* h) { return unwarp_linear(h, 100); }},
        {"perspective", [](void* h) { return unwarp_perspective(h, 1, 2, 3, 4); }},
        {"arc", [](void* h) { return unwarp_arc(h, 1, 2, 3, 4); }},
        {"uniform", [](void* h) { return unwarp_uniform(h, nullptr, nullptr); }},
        {"cut_in", [](void* h) { return unwarp_cut_in(h, -1, -1, 0, 0); }},
        {"size_origin", [](void* h) { return unwarp_size_origin(h, 0, 0); }},
        {"grid", [](void* h) { return unwarp_grid(h, -1, -1, -1, -1, -1, -1, -1, -1); }},
        {"size_target", [](void* h) { return unwarp_size_target(h, 0, -1); }},
        {"cut_out", [](void* h) { return unwarp_cut_out(h, -1, 0, 0, 0); }},
        {"option", [](void* h) { return unwarp_option(h, 0, 0, 2, 2, 2, 2); }},
        {"update", [](void* h) { return unwarp_update(h); }},
        {"get_ori_offset",
         [](void* h) { return unwarp_get_ori_offset(h, -1, -1, nullptr, nullptr); }},
    };
}

TEST(HandleCheck, NullHandleGivesHandleErrorBeforeAnyArgumentCheck) {
    for (const auto& [name, call] : calls_with_bad_arguments()) {
        SCOPED_TRACE(name);
        // A function that looked at its arguments first would answer UNWARP_E_PARAM for entries
        // such as quality 7, so the exact code proves the order of the checks.
        EXPECT_EQ(call(nullptr), UNWARP_E_HANDLE);
    }
}

TEST(HandleCheck, NotLiveHandleGivesHandleErrorAndIsNotTouched) {
    // Two ways of not being live: 0 as in a zero-filled record, and 2, which a test for nonzero
    // would wrongly accept.
    for (int32_t state : {0, 2}) {
        UnwarpContext fake;
        std::memset(&fake, 0, sizeof fake);
        fake.initialized = state;
        const auto before = snapshot(fake);
        for (const auto& [name, call] : calls_with_bad_arguments()) {
            SCOPED_TRACE(name);
            EXPECT_EQ(call(&fake), UNWARP_E_HANDLE);
        }
        // Valid arguments on a not-live record are refused as well.
        EXPECT_EQ(unwarp_quality(&fake, 1), UNWARP_E_HANDLE);
        // On a live context quality merely stores a value here, while a target size also sets off
        // a table build, so both kinds of setter are tried with arguments that pass.
        EXPECT_EQ(unwarp_size_target(&fake, 4, 4), UNWARP_E_HANDLE);
        // One snapshot taken before the loop is enough: a write by any of the calls would still
        // show at this point.
        EXPECT_TRUE(unchanged(before, fake));
    }
}

// ---- Argument checks ---------------------------------------------------------

class Setters : public ::testing::Test {
protected:
    // GoogleTest creates a new fixture object for each test, so every test starts from its own
    // context. Counting starts before the first setter call, so that no table is allocated outside
    // the counter.
    void SetUp() override { c.count_allocations(); }
    Context c;
};

TEST_F(Setters, QualityAcceptsZeroToTwo) {
    EXPECT_REJECTED(c, unwarp_quality(c.handle(), 3));
    EXPECT_REJECTED(c, unwarp_quality(c.handle(), -1));
    EXPECT_REJECTED(c, unwarp_quality(c.handle(), INT32_MIN));
    // The context starts at mode 0, so this order makes every step a real change; starting with 0
    // would pass even if nothing were stored.
    for (int32_t mode : {1, 2, 0}) {
        EXPECT_EQ(unwarp_quality(c.handle(), mode), UNWARP_OK);
        EXPECT_EQ(c->interp_mode, mode);
    }
}

TEST_F(Setters, LinearAcceptsMinus64To63) {
    // Both neighbours of the range are tried, 64 and -65, and then both ends, -64 and 63, so a
    // limit moved by one in either direction fails.
    EXPECT_REJECTED(c, unwarp_linear(c.handle(), 64));
    EXPECT_REJECTED(c, unwarp_linear(c.handle(), -65));
    EXPECT_EQ(unwarp_linear(c.handle(), -64), UNWARP_OK);
    EXPECT_EQ(c->tone_strength, -64);
    EXPECT_EQ(unwarp_linear(c.handle(), 63), UNWARP_OK);
    EXPECT_EQ(c->tone_strength, 63);
}

TEST_F(Setters, PerspectiveAndArcAcceptAnyValue) {
    // Four different values, so that two arguments stored in each other's place would show. No
    // target size is set, so the extremes are stored without a map being computed from them.
    EXPECT_EQ(unwarp_perspective(c.handle(), INT32_MIN, INT32_MAX, -1, 720), UNWARP_OK);
    EXPECT_EQ(c->persp_left, INT32_MIN);
    EXPECT_EQ(c->persp_top, INT32_MAX);
    EXPECT_EQ(c->persp_right, -1);
    EXPECT_EQ(c->persp_bottom, 720);
    EXPECT_EQ(unwarp_arc(c.handle(), INT32_MIN, -5, 0, INT32_MAX), UNWARP_OK);
    EXPECT_EQ(c->arc[0], INT32_MIN);
    EXPECT_EQ(c->arc[1], -5);
    EXPECT_EQ(c->arc[2], 0);
    EXPECT_EQ(c->arc[3], INT32_MAX);
}

TEST_F(Setters, CutInChecksEachArgument) {
    // Each of these calls breaks one condition and keeps the others valid, so a single missing
    // check cannot hide behind another.
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), -1, 0, 4, 10));
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, -1, 4, 10));
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, 0, 0, 10));
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, 0, 4, 0));
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, 0, -4, 10));
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 4, 0, 4, 10));   // x < frame_w
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, 10, 4, 10));  // y < frame_h
    // The largest offsets this frame allows: 3 is the last column of 4 and 9 the last row of 10.
    EXPECT_EQ(unwarp_cut_in(c.handle(), 3, 9, 4, 10), UNWARP_OK);
    EXPECT_EQ(c->cut_in_x, 3);
    EXPECT_EQ(c->cut_in_y, 9);
    EXPECT_EQ(c->frame_width, 4);
    EXPECT_EQ(c->frame_height, 10);
}

TEST_F(Setters, CutInRejectsFramesWithMorePixelsThanASigned32BitIndex) {
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, 0, 65536, 32768));  // exactly 2^31
    // 46341 squared is 2147488281, just above INT32_MAX (2147483647). One row less gives
    // 2147441940, which is accepted below, so the pair encloses the limit tightly.
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, 0, 46341, 46341));
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, 0, INT32_MAX, 2));
    // A product kept in 32 bits would wrap to 1 here and look like a tiny frame, so this case
    // fails unless the check multiplies in a wider type.
    EXPECT_REJECTED(c, unwarp_cut_in(c.handle(), 0, 0, INT32_MAX, INT32_MAX));
    EXPECT_EQ(unwarp_cut_in(c.handle(), 0, 0, 46341, 46340), UNWARP_OK);  // 2147441940
    EXPECT_EQ(c->frame_width, 46341);
    // The product is exactly INT32_MAX, the largest accepted pixel count.
    EXPECT_EQ(unwarp_cut_in(c.handle(), 0, 0, INT32_MAX, 1), UNWARP_OK);
    EXPECT_EQ(c->frame_width, INT32_MAX);
}

TEST_F(Setters, SizeOriginBeforeAnyCutInAcceptsEveryPositiveSize) {
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 0, 5));
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 5, 0));
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), -5, 5));
    EXPECT_EQ(unwarp_size_origin(c.handle(), 1, 1), UNWARP_OK);
    // No frame has been set, so there is nothing to fit into; the limits left are positive sizes
    // and the pixel count.
    EXPECT_EQ(unwarp_size_origin(c.handle(), 46341, 46340), UNWARP_OK);
    EXPECT_EQ(unwarp_size_origin(c.handle(), INT32_MAX, 1), UNWARP_OK);
    EXPECT_EQ(c->origin_width, INT32_MAX);
    EXPECT_EQ(c->origin_height, 1);
}

TEST_F(Setters, SizeOriginRejectsWindowsWithMorePixelsThanASigned32BitIndex) {
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 65536, 32768));
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 46341, 46341));
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 2, INT32_MAX));
}

TEST_F(Setters, SizeOriginMustFitTheFrameOnceCutInSetOne) {
    // A window starting at column 600 of 640 has 40 columns left, so width 40 passes and 41 fails.
    // The row offset is 0, so the full 480 rows are available and 481 fails.
    ASSERT_EQ(unwarp_cut_in(c.handle(), 600, 0, 640, 480), UNWARP_OK);
    EXPECT_EQ(unwarp_size_origin(c.handle(), 40, 10), UNWARP_OK);
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 41, 10));
    EXPECT_EQ(unwarp_size_origin(c.handle(), 40, 480), UNWARP_OK);
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 40, 481));
    // Sums are compared without overflow.
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), INT32_MAX, 1));
    // The origin stored by now is 40 by 480, which does not fit below row 470 of 480, yet the call
    // succeeds: cut_in does not test the stored origin again. The next size_origin is measured
    // against the new offset, which leaves 10 rows.
    ASSERT_EQ(unwarp_cut_in(c.handle(), 0, 470, 640, 480), UNWARP_OK);
    EXPECT_EQ(unwarp_size_origin(c.handle(), 10, 10), UNWARP_OK);
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 10, 11));
    EXPECT_REJECTED(c, unwarp_size_origin(c.handle(), 10, INT32_MAX));
    // The size from the last accepted call is still stored after the two rejected ones.
    EXPECT_EQ(c->origin_width, 10);
    EXPECT_EQ(c->origin_height, 10);
}

TEST_F(Setters, GridWithoutOriginSizeAcceptsOnlyZeroRightAndBottomCorners) {
    EXPECT_EQ(unwarp_grid(c.handle(), 0, 0, 0, 0, 0, 0, 0, 0), UNWARP_OK);
    // The origin is still 0 by 0, so the bound for the right-hand x values (third and seventh) and
    // the bottom y values (sixth and eighth) is 0, and a 1 in any of these places is already too
    // large.
    EXPECT_REJECTED(c, unwarp_grid(c.handle(), 0, 0, 1, 0, 0, 0, 0, 0));
    EXPECT_REJECTED(c, unwarp_grid(c.handle(), 0, 0, 0, 0, 0, 1, 0, 0));
    EXPECT_REJECTED(c, unwarp_grid(c.handle(), 0, 0, 0, 0, 0, 0, 1, 0));
    EXPECT_REJECTED(c, unwarp_grid(c.handle(), 0, 0, 0, 0, 0, 0, 0, 1));
    // Left-hand x and top y are not compared with the origin size.
    EXPECT_EQ(unwarp_grid(c.handle(), 5, 6, 0, 7, 8, 0, 0, 0), UNWARP_OK);
}

TEST_F(Setters, GridChecksEachCorner) {
    ASSERT_EQ(unwarp_size_origin(c.handle(), 100, 50), UNWARP_OK);
    // Corners in the order top left, top right, bottom left, bottom right, each as x, y. The right
    // and bottom values equal the width and height themselves, so the bounds are inclusive: 100
    // passes for a width of 100, and 101 does not.
    const int32_t valid[8] = {0, 0, 100, 0, 0, 50, 100, 50};
    for (int k = 0; k < 8; ++k) {
        // A new copy of the valid grid for every position, so that exactly one value is negative
        // in each call.
        int32_t g[8];
        std::memcpy(g, valid, sizeof g);
        g[k] = -1;
        SCOPED_TRACE("negative value " + std::to_string(k));
        EXPECT_REJECTED(c, unwarp_grid(c.handle(), g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]));
    }
    EXPECT_REJECTED(c, unwarp_grid(c.handle(), 0, 0, 101, 0, 0, 50, 100, 50));  // tr_x
    EXPECT_REJECTED(c, unwarp_grid(c.handle(), 0, 0, 100, 0, 0, 50, 101, 50));  // br_x
    EXPECT_REJECTED(c, unwarp_grid(c.handle(), 0, 0, 100, 0, 0, 51, 100, 50));  // bl_y
    EXPECT_REJECTED(c, unwarp_grid(c.handle(), 0, 0, 100, 0, 0, 50, 100, 51));  // br_y
    EXPECT_EQ(unwarp_grid(c.handle(), 0, 0, 100, 0, 0, 50, 100, 50), UNWARP_OK);
    // Left-hand corners beyond the width and top corners below the height pass.
    EXPECT_EQ(unwarp_grid(c.handle(), INT32_MAX, INT32_MAX, 100, INT32_MAX, INT32_MAX, 50, 100, 50),
              UNWARP_OK);
    const int32_t expected[8] = {INT32_MAX, INT32_MAX, 100, INT32_MAX, INT32_MAX, 50, 100, 50};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(c->grid[k], expected[k]) << k;
}

TEST_F(Setters, GridIsNotTestedAgainWhenTheOriginShrinksLater) {
    ASSERT_EQ(unwarp_size_origin(c.handle(), 100, 50), UNWARP_OK);
    ASSERT_EQ(unwarp_grid(c.handle(), 0, 0, 100, 0, 0, 50, 100, 50), UNWARP_OK);
    EXPECT_EQ(unwarp_size_origin(c.handle(), 10, 10), UNWARP_OK);
    // The right x of 100 and the bottom y of 50 now lie outside the 10 by 10 origin. The bound
    // holds at the moment of the grid call only, so code reading the record cannot assume that the
    // corners lie inside the origin.
    EXPECT_EQ(c->grid[2], 100);
    EXPECT_EQ(c->grid[7], 50);
}

TEST_F(Setters, SizeTargetChecksBothDimensionsAndTheCellCount) {
    // With the seam refusing every request, a wrongly accepted size would not take gigabytes of
    // memory, and the attempt would still be counted and reported.
    c.counting().fail_all = true;  // should a check let one through
    EXPECT_REJECTED(c, unwarp_size_target(c.handle(), 0, 1));
    EXPECT_REJECTED(c, unwarp_size_target(c.handle(), 1, 0));
    EXPECT_REJECTED(c, unwarp_size_target(c.handle(), -1, 1));
    EXPECT_REJECTED(c, unwarp_size_target(c.handle(), 65536, 32768));  // exactly 2^31 cells
    EXPECT_REJECTED(c, unwarp_size_target(c.handle(), 46341, 46341));
    EXPECT_REJECTED(c, unwarp_size_target(c.handle(), INT32_MAX, 2));
    EXPECT_REJECTED(c, unwarp_size_target(c.handle(), INT32_MAX, INT32_MAX));
}

TEST_F(Setters, SizeTargetAcceptsTheLargestAddressableCellCounts) {
    // These maps would need gigabytes: let the seam refuse them. The setter
    // still stores and returns 0; the failed rebuild leaves no tables.
    c.counting().fail_all = true;
    EXPECT_EQ(unwarp_size_target(c.handle(), 46341, 46340), UNWARP_OK);
    EXPECT_EQ(c->target_width, 46341);
    EXPECT_EQ(c->target_height, 46340);
    EXPECT_TRUE(no_tables(c.record()));
    EXPECT_EQ(unwarp_size_target(c.handle(), INT32_MAX, 1), UNWARP_OK);
    EXPECT_EQ(unwarp_size_target(c.handle(), 1, INT32_MAX), UNWARP_OK);
    EXPECT_EQ(c->target_height, INT32_MAX);
    EXPECT_TRUE(no_tables(c.record()));
    // Shows that the rebuild was really tried and refused, and not skipped. The zero live count
    // that follows shows that the refused builds kept no block.
    EXPECT_GT(c.counting().allocations, 0);
    EXPECT_EQ(c.counting().live, 0);
}

TEST_F(Setters, CutOutChecksEachArgument) {
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), -1, 0, 4, 4));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, -1, 4, 4));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 0, 4));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 4, 0));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 4, 0, 4, 4));  // x < w
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 4, 4, 4));  // y < h
    // The offset is compared with the window's own width, not with a target: 50 is refused for a
    // width of 40 although no target size is set.
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 50, 0, 40, 10));
    // Without swap_axes no fit is tested, so a window may precede the target.
    EXPECT_EQ(unwarp_cut_out(c.handle(), 3, 2, 400, 300), UNWARP_OK);
    EXPECT_EQ(c->cut_out_x, 3);
    EXPECT_EQ(c->cut_out_y, 2);
    EXPECT_EQ(c->cut_out_width, 400);
    EXPECT_EQ(c->cut_out_height, 300);
    // The whole-frame default cannot be restored through the setter.
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 0, 0));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 10, 0));
}

TEST_F(Setters, CutOutWithSwapAxesMustFitTheSquareAtTheOrigin) {
    // swap_axes is the fourth value. It has to be stored before the windows are tried, because
    // cut_out chooses its checks by the flag as it stands at the time of the call.
    ASSERT_EQ(unwarp_option(c.handle(), 0, 0, 0, 1, 0, 0), UNWARP_OK);
    // No target yet: every window fails.
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 1, 1));
    ASSERT_EQ(unwarp_size_target(c.handle(), 100, 50), UNWARP_OK);
    // The side of the square is the smaller target dimension, min(100, 50) = 50. The swapped frame
    // is 50 by 100, so its height alone breaks the limit.
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 50, 100));  // the output frame itself
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 100, 50));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 51, 50));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 50, 51));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 1, 0, 50, 50));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 1, 50, 50));
    // The offset is one less than the width, so it passes the test of x against w and reaches the
    // fit test. The sum is 2^32 - 3, which would wrap to -3 in 32 bits and seem to fit, so the
    // comparison must not overflow.
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), INT32_MAX - 1, 0, INT32_MAX, 10));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, INT32_MAX - 1, 10, INT32_MAX));
    EXPECT_EQ(unwarp_cut_out(c.handle(), 0, 0, 50, 50), UNWARP_OK);
    // Touches both limits exactly, 10 + 40 = 50 and 20 + 30 = 50, while the offsets stay below the
    // window's own sizes as the basic check demands.
    EXPECT_EQ(unwarp_cut_out(c.handle(), 10, 20, 40, 30), UNWARP_OK);
    EXPECT_EQ(c->cut_out_x, 10);
    EXPECT_EQ(c->cut_out_y, 20);
    EXPECT_EQ(c->cut_out_width, 40);
    EXPECT_EQ(c->cut_out_height, 30);
    // A target higher than wide: the square's side is now the target width.
    ASSERT_EQ(unwarp_size_target(c.handle(), 30, 70), UNWARP_OK);
    // The side is now min(30, 70) = 30. The window stored before, ending at 10 + 40 = 50, no
    // longer fits, yet the new target size was accepted: the fit is tested by cut_out and not by
    // size_target.
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 31, 30));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 30, 31));
    EXPECT_REJECTED(c, unwarp_cut_out(c.handle(), 0, 0, 70, 30));  // the output frame is 70 wide
    EXPECT_EQ(unwarp_cut_out(c.handle(), 0, 0, 30, 30), UNWARP_OK);
}

TEST_F(Setters, OptionChecksTheFourFlags) {
    EXPECT_REJECTED(c, unwarp_option(c.handle(), 0, 0, 2, 0, 0, 0));
    EXPECT_REJECTED(c, unwarp_option(c.handle(), 0, 0, 0, 2, 0, 0));
    EXPECT_REJECTED(c, unwarp_option(c.handle(), 0, 0, 0, 0, 2, 0));
    EXPECT_REJECTED(c, unwarp_option(c.handle(), 0, 0, 0, 0, 0, 2));
    EXPECT_REJECTED(c, unwarp_option(c.handle(), 0, 0, -1, 0, 0, 0));
    EXPECT_REJECTED(c, unwarp_option(c.handle(), 0, 0, 0, 0, 0, -1));
    // The first value is not held to 0 or 1 as the last four are: 5 is accepted and stored as
    // given.
    EXPECT_EQ(unwarp_option(c.handle(), 5, 0, 1, 1, 1, 1), UNWARP_OK);
    EXPECT_EQ(c->uniform_enable, 5);
    EXPECT_EQ(c->invert, 1);
    EXPECT_EQ(c->swap_axes, 1);
    EXPECT_EQ(c->mirror_x, 1);
    EXPECT_EQ(c->mirror_y, 1);
}

TEST_F(Setters, OptionStoresFilterModeWithoutARangeCheck) {
    for (int32_t mode : {4, 99, -7, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(unwarp_option(c.handle(), 0, mode, 0, 0, 0, 0), UNWARP_OK);
        EXPECT_EQ(c->filter_mode, mode);
    }
}

TEST_F(Setters, UniformStoresEitherPointerAndMayClearThem) {
    const uint8_t dark[1] = {0};
    const uint8_t bright[1] = {255};
    EXPECT_EQ(unwarp_uniform(c.handle(), dark, nullptr), UNWARP_OK);
    // The record holds the host's address and not a copy, so the host has to keep the image alive
    // for as long as the context may read it.
    EXPECT_EQ(c->uniform_dark, dark);
    EXPECT_EQ(c->uniform_bright, nullptr);
    // Null replaces the dark pointer stored by the call before; it does not mean that the old one
    // should be kept.
    EXPECT_EQ(unwarp_uniform(c.handle(), nullptr, bright), UNWARP_OK);
    EXPECT_EQ(c->uniform_dark, nullptr);
    EXPECT_EQ(c->uniform_bright, bright);
}

TEST_F(Setters, BeforeATargetSizeEverySetterSucceedsAndNoTableIsBuilt) {
    EXPECT_EQ(unwarp_quality(c.handle(), 2), UNWARP_OK);
    EXPECT_EQ(unwarp_linear(c.handle(), 10), UNWARP_OK);
    EXPECT_EQ(unwarp_perspective(c.handle(), 1, 2, 3, 4), UNWARP_OK);
    EXPECT_EQ(unwarp_arc(c.handle(), 1, 2, 3, 4), UNWARP_OK);
    EXPECT_EQ(unwarp_uniform(c.handle(), nullptr, nullptr), UNWARP_OK);
    // The order of the next calls matters. An offset of 2 in a 20 by 20 frame leaves 18, enough
    // for the 10 by 10 origin, and the grid values of 9 are accepted only once that origin is
    // stored.
    EXPECT_EQ(unwarp_cut_in(c.handle(), 2, 2, 20, 20), UNWARP_OK);
    EXPECT_EQ(unwarp_size_origin(c.handle(), 10, 10), UNWARP_OK);
    EXPECT_EQ(unwarp_grid(c.handle(), 0, 0, 9, 0, 0, 9, 9, 9), UNWARP_OK);
    EXPECT_EQ(unwarp_cut_out(c.handle(), 0, 0, 5, 5), UNWARP_OK);
    EXPECT_EQ(unwarp_option(c.handle(), 1, 1, 1, 0, 1, 1), UNWARP_OK);
    // The setters say nothing about the missing target size; an explicit update is where the
    // caller learns of it.
    EXPECT_EQ(unwarp_update(c.handle()), UNWARP_E_PARAM);
    EXPECT_TRUE(no_tables(c.record()));
    EXPECT_EQ(c.counting().allocations, 0);
    // Start values that no successful lookup at (0, 0) should give, so the checks below show that
    // a failed lookup leaves both results alone.
    int32_t sx = -7, sy = -7;
    EXPECT_EQ(unwarp_get_ori_offset(c.handle(), 0, 0, &sx, &sy), UNWARP_E_PARAM);
    EXPECT_EQ(sx, -7);
    EXPECT_EQ(sy, -7);
}

// ---- The on-change rule -------------------------------------------------------

struct OnChangeCase {
    const char* name;
    // Spreads the vector over the setter's arguments, so one test body can drive setters with
    // different numbers of parameters.
    std::function<int32_t(void*, const std::vector<int32_t>&)> call;
    // Has to return the fields in the order of the call's arguments, because the test compares the
    // result directly with the vector it passed in.
    std::function<std::vector<int32_t>(const UnwarpContext&)> stored;
    std::vector<int32_t> base;       // stored before the test
    // Each entry has to be accepted both alone among the base values and together with the other
    // alternates, since the test tries both.
    std::vector<int32_t> alternate;  // a different accepted value per position
};

std::vector<OnChangeCase> on_change_cases() {
    // The cases share one context and run in this order, each ending at its base values, so a
    // later case may rely on the sizes an earlier one left. uniform and cut_out are absent because
    // they never rebuild; they have a test of their own.
    return {
        {"quality",
         [](void* h, const std::vector<int32_t>& v) { return unwarp_quality(h, v[0]); },
         [](const UnwarpContext& x) { return std::vector<int32_t>{x.interp_mode}; },
         {0},
         {2}},
        {"linear",
         [](void* h, const std::vector<int32_t>& v) { return unwarp_linear(h, v[0]); },
         [](const UnwarpContext& x) { return std::vector<int32_t>{x.tone_strength}; },
         {0},
         {-64}},
        {"perspective",
         [](void* h, const std::vector<int32_t>& v) {
             return unwarp_perspective(h, v[0], v[1], v[2], v[3]);
         },
         [](const UnwarpContext& x) {
             return std::vector<int32_t>{x.persp_left, x.persp_top, x.persp_right, x.persp_bottom};
         },
         {0, 0, 0, 0},
         {10, -20, 30, -40}},
        {"arc",
         [](void* h, const std::vector<int32_t>& v) {
             return unwarp_arc(h, v[0], v[1], v[2], v[3]);
         },
         [](const UnwarpContext& x) {
             // A target size is set in this fixture, so the INT32_MIN alternate goes through a
             // real rebuild, unlike the extreme arc values in the Setters tests.
             return std::vector<int32_t>{x.arc[0], x.arc[1], x.arc[2], x.arc[3]};
         },
         {0, 0, 0, 0},
         {1, -2, 3, INT32_MIN}},
        {"cut_in",
         [](void* h, const std::vector<int32_t>& v) {
             // The alternate offsets are also tried against the base frame, where 4 is below 8 and
             // 3 is below 6. The 8 by 6 origin does not fit behind them, which is allowed because
             // cut_in does not test it.
             return unwarp_cut_in(h, v[0], v[1], v[2], v[3]);
         },
         [](const UnwarpContext& x) {
             return std::vector<int32_t>{x.cut_in_x, x.cut_in_y, x.frame_width, x.frame_height};
         },
         {0, 0, 8, 6},
         {4, 3, 20, 10}},
        {"size_origin",
         [](void* h, const std::vector<int32_t>& v) { return unwarp_size_origin(h, v[0], v[1]); },
         [](const UnwarpContext& x) {
             // The cut_in case leaves an 8 by 6 frame at offset 0, so the alternates have to
             // shrink the origin: 7 and 5 pass, while a width of 9 would be rejected.
             return std::vector<int32_t>{x.origin_width, x.origin_height};
         },
         {8, 6},
         {7, 5}},
        {"grid",
         [](void* h, const std::vector<int32_t>& v) {
             // Base and alternate corners both stay within the 8 by 6 origin that the case before
             // restores, as each right x and bottom y is checked against it.
             return unwarp_grid(h, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
         },
         [](const UnwarpContext& x) { return std::vector<int32_t>(x.grid, x.grid + 8); },
         {0, 0, 7, 0, 0, 5, 7, 5},
         {1, 1, 6, 1, 1, 4, 6, 4}},
        {"size_target",
         [](void* h, const std::vector<int32_t>& v) { return unwarp_size_target(h, v[0], v[1]); },
         [](const UnwarpContext& x) {
             return std::vector<int32_t>{x.target_width, x.target_height};
         },
         {8, 6},
         {5, 9}},
        {"option",
         [](void* h, const std::vector<int32_t>& v) {
             return unwarp_option(h, v[0], v[1], v[2], v[3], v[4], v[5]);
         },
         [](const UnwarpContext& x) {
             return std::vector<int32_t>{x.uniform_enable, x.filter_mode, x.invert,
                                         x.swap_axes,      x.mirror_x,    x.mirror_y};
         },
         {0, 0, 0, 0, 0, 0},
         {1, 3, 1, 1, 1, 1}},
    };
}

class OnChange : public ::testing::Test {
protected:
    void SetUp() override {
        c.count_allocations();
        Params s = identity_params(8, 6);
        s.frame_w = 8;  // cut_in (0, 0, 8, 6): a frame equal to the origin
        s.frame_h = 6;
        apply(c.handle(), s);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // complete set of tables to mark.
        ASSERT_TRUE(all_tables(c.record()));
    }

    // Whether one call rebuilt the tables. Every rebuild refills the tone
    // table, whose entry 0 is 0 for every strength, so a mark left there
    // survives exactly the calls that do not rebuild. A rebuild reuses the
    // tables whose size is unchanged, so allocations no longer tell; they
    // must still balance the releases.
    bool rebuilds(const std::function<int32_t()>& call) {
        EXPECT_TRUE(all_tables(c.record()));
        // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used where a value is
        // returned, so this return keeps the mark from being written through a null pointer.
        if (c->tone_table == nullptr) return false;
        c->tone_table[0] = kMark;
        const long allocations = c.counting().allocations;
        const long releases = c.counting().releases;
        EXPECT_EQ(call(), UNWARP_OK);
        // A rebuild that replaces some tables has to release as many blocks as it allocates, and
        // one that reuses them all changes neither counter; both cases give equal differences.
        EXPECT_EQ(c.counting().allocations - allocations, c.counting().releases - releases)
            << "a rebuild leaked or double-released";
        // Reads the pointer from the record again, as the rebuild may have put a new table in
        // place of the marked one.
        return c->tone_table[0] != kMark;
    }

    // Any nonzero value would do, since a rebuild writes 0 over it.
    static constexpr uint8_t kMark = 0x5A;
    Context c;
};

TEST_F(OnChange, RepeatingStoredValuesCostsNothingAndAnyChangeRebuildsStoringAll) {
    for (const OnChangeCase& k : on_change_cases()) {
        SCOPED_TRACE(k.name);
        void* h = c.handle();
        // Establish the base values (may or may not rebuild).
        rebuilds([&] { return k.call(h, k.base); });
        ASSERT_EQ(k.stored(c.record()), k.base);

        // Repeated twice, so that a call which stored nothing is itself followed by another
        // repeat.
        EXPECT_FALSE(rebuilds([&] { return k.call(h, k.base); })) << "repeat rebuilt";
        EXPECT_FALSE(rebuilds([&] { return k.call(h, k.base); })) << "repeat rebuilt";

        // Changes one position at a time, so a setter that leaves one value out of its comparison
        // is caught. For cut_in, position 2 turns 0, 0, 8, 6 into 0, 0, 20, 6.
        for (std::size_t p = 0; p < k.base.size(); ++p) {
            SCOPED_TRACE("changed position " + std::to_string(p));
            std::vector<int32_t> changed = k.base;
            changed[p] = k.alternate[p];
            EXPECT_TRUE(rebuilds([&] { return k.call(h, changed); }));
            EXPECT_EQ(k.stored(c.record()), changed);
            EXPECT_FALSE(rebuilds([&] { return k.call(h, changed); }));
            // Going back is a change as well, and it lets the next position start from the base
            // values again.
            EXPECT_TRUE(rebuilds([&] { return k.call(h, k.base); }));
            EXPECT_EQ(k.stored(c.record()), k.base);
        }
        // Several values changed at once: one call stores them all.
        EXPECT_TRUE(rebuilds([&] { return k.call(h, k.alternate); }));
        EXPECT_EQ(k.stored(c.record()), k.alternate);
        // Restores the base for the following cases; the grid case, for instance, needs the 8 by 6
        // origin back in place.
        EXPECT_TRUE(rebuilds([&] { return k.call(h, k.base); }));
        EXPECT_TRUE(all_tables(c.record()));
    }
}

TEST_F(OnChange, ARebuildTriggeredByASetterReflectsTheNewValues) {
    // Observable effect, not just a count: the new target size is in the map.
    ASSERT_EQ(unwarp_size_target(c.handle(), 3, 2), UNWARP_OK);
    int32_t sx = -1, sy = -1;
    EXPECT_EQ(unwarp_get_ori_offset(c.handle(), 2, 1, &sx, &sy), UNWARP_OK);
    // The map is now 3 by 2, so (2, 1) is its last cell and reads the last pixel of the 8 by 6
    // origin, (7, 5). Column 3 lies outside and is rejected below.
    EXPECT_EQ(sx, 7);  // bottom-right output pixel on the bottom-right corner
    EXPECT_EQ(sy, 5);
    EXPECT_EQ(unwarp_get_ori_offset(c.handle(), 3, 1, &sx, &sy), UNWARP_E_PARAM);
}

TEST_F(OnChange, UniformAndCutOutNeverRebuild) {
    const uint8_t dark[48] = {};
    const uint8_t bright[48] = {};
    int32_t* const map = c->map;
    // rebuilds() asks only that allocations and releases balance. The total and the map pointer
    // are compared over all six calls as well, which also rules out a balanced replacement.
    const long allocations = c.counting().allocations;
    EXPECT_FALSE(rebuilds([&] { return unwarp_uniform(c.handle(), dark, bright); }));
    EXPECT_FALSE(rebuilds([&] { return unwarp_uniform(c.handle(), dark, bright); }));
    EXPECT_FALSE(rebuilds([&] { return unwarp_uniform(c.handle(), nullptr, bright); }));
    EXPECT_FALSE(rebuilds([&] { return unwarp_cut_out(c.handle(), 1, 1, 4, 3); }));
    EXPECT_FALSE(rebuilds([&] { return unwarp_cut_out(c.handle(), 1, 1, 4, 3); }));
    EXPECT_FALSE(rebuilds([&] { return unwarp_cut_out(c.handle(), 0, 0, 8, 6); }));
    EXPECT_EQ(c.counting().allocations, allocations);
    EXPECT_EQ(c.counting().live, kTableBlocks);
    EXPECT_EQ(c->map, map);  // the same tables are still in place
    EXPECT_EQ(c->uniform_bright, bright);
    EXPECT_EQ(c->cut_out_width, 8);
}

TEST_F(OnChange, ASetterIgnoresAFailedRebuild) {
    // A new target size needs new tables, so this rebuild has to allocate.
    c.counting().fail_all = true;
    // The setter stores the new size and reports success although the tables could not be built,
    // so its return value does not tell whether the context is ready for use.
    EXPECT_EQ(unwarp_size_target(c.handle(), 9, 7), UNWARP_OK);
    EXPECT_EQ(c->target_width, 9);
    EXPECT_EQ(c->target_height, 7);
    // The tables for the old 8 by 6 target are gone too: a failed rebuild does not fall back to
    // the previous set.
    EXPECT_TRUE(no_tables(c.record()));
    EXPECT_EQ(c.counting().live, 0);
    // Memory is available again, so from here on nothing but the on-change rule can keep the
    // tables from being built.
    c.counting().fail_all = false;
    // A repeat is still free, so the tables stay missing until a change or
    // an explicit update.
    const long allocations = c.counting().allocations;
    EXPECT_EQ(unwarp_size_target(c.handle(), 9, 7), UNWARP_OK);
    EXPECT_EQ(c.counting().allocations, allocations);
    EXPECT_TRUE(no_tables(c.record()));
    // Update rebuilds without comparing any values, which makes it the way to recover when the
    // settings are already the wanted ones.
    EXPECT_EQ(unwarp_update(c.handle()), UNWARP_OK);
    EXPECT_TRUE(all_tables(c.record()));
}

}  // namespace
