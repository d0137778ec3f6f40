// The frame calls that leave the host's frame untouched: for every frame
// case, stride, layout, task count and order they give the bytes of the
// plain calls on a tight copy, write nothing between or after the output
// rows and never touch the frame; their checks; the kept copy's memory; and
// the failures of memory and runner.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "context/context.h"
#include "frame_cases.h"
#include "frame_fixture.h"
#include "parallel/bands.h"
#include "process/frame_bands.h"
#include "process/frame_plan.h"
#include "test_context.h"
#include "test_runners.h"
#include "unwarp_parallel.h"

namespace unwarp_test {
namespace {

// A count of 1 has to stay on the calling thread, which the first test checks through the runner's
// call count.
constexpr uint32_t kTaskCounts[] = {1, 2, 3, 7, 1000};
constexpr TaskOrder kOrders[] = {TaskOrder::forward, TaskOrder::reverse, TaskOrder::shuffled};
// With 0 the rows lie back to back, 1 starts successive rows at shifting alignments, and 64 leaves
// a wide gap in which a stray write shows up.
constexpr std::size_t kExtraStrides[] = {0, 1, 64};
constexpr uint8_t kPadding = 0xEE;  // between and after the host's rows
// Differs from kPadding, so source padding copied into the output shows up as a mismatch instead
// of passing for an unwritten byte.
constexpr uint8_t kUnwritten = 0xC3;

// The enumerator values index kVariants, so the order here and the order of that table must change
// together.
enum class Variant { gray, rgb, bgr, rgbx };

struct VariantInfo {
    Variant variant;
    const char* name;
    int32_t layout;
    // Bytes per output pixel. Both expected_output and strided_call derive the output stride from
    // it, so the two lay out their rows alike.
    std::size_t pixel_bytes;
};

// Rows must stay in the order of Variant, because lookups use the enumerator as the index:
// Variant::bgr is 2 and has to find the BGR row.
constexpr VariantInfo kVariants[] = {
    {Variant::gray, "gray", -1, 1},
    {Variant::rgb, "RGB", UNWARP_LAYOUT_RGB, 3},
    {Variant::bgr, "BGR", UNWARP_LAYOUT_BGR, 3},
    {Variant::rgbx, "RGBx", UNWARP_LAYOUT_RGBX, 4},
};

// Gray would fall through to rgb here, but strided_call sends gray to the call that takes no pixel
// order, so this is evaluated for colour variants only.
unwarp::PixelOrder colour_layout(Variant v) {
    return v == Variant::bgr    ? unwarp::PixelOrder::bgr
           : v == Variant::rgbx ? unwarp::PixelOrder::rgbx
                                : unwarp::PixelOrder::rgb;
}

// The host's frame (the tight frame's rows, stride bytes apart, padding
// between them and after the last) and an output buffer of padded rows.
struct Strided {
    // The source has one byte per pixel, so width and stride are both in bytes, and the stride is
    // the width plus the extra padding.
    std::size_t width, height, stride;
    std::vector<uint8_t> bytes;

    // The tight frame must hold at least w * h bytes. The buffer has h full strides and then
    // another `extra` bytes: a 320 x 240 frame with 64 extra takes 240 * 384 + 64 = 92224 bytes.
    // It starts out as padding throughout, and the loop then lays the pixels over it, so the gaps
    // keep kPadding.
    Strided(const std::vector<uint8_t>& tight, std::size_t w, std::size_t h, std::size_t extra)
        : width(w), height(h), stride(w + extra), bytes(h * (w + extra) + extra, kPadding) {
        for (std::size_t y = 0; y < h; ++y) {
            std::copy(tight.begin() + static_cast<std::ptrdiff_t>(y * w),
                      tight.begin() + static_cast<std::ptrdiff_t>((y + 1) * w),
                      bytes.begin() + static_cast<std::ptrdiff_t>(y * stride));
        }
    }
};

// What the plain call on a tight copy gives, laid out as the variant writes
// it into rows `stride` bytes apart (bytes the call must not write keep
// kUnwritten).
struct Expected {
    // The status of the plain call, which the strided call has to repeat even when the case is one
    // that fails.
    int32_t status;
    std::vector<uint8_t> out;
};

// Runs the plain call on a fresh tight frame and rearranges its separate planes into the padded
// rows of the variant. The pattern seed 77 must be the one strided_call uses, or the two would
// work on different frames.
Expected expected_output(const CaseContext& c, Variant v, std::size_t extra) {
    std::vector<uint8_t> src = pattern(c.pixels(), 77);
    const std::size_t plane = c.outputs();
    // Three planes one after another, red, green and blue; gray uses the first alone. The
    // additional byte keeps the vector non-empty when a case has no outputs.
    std::vector<uint8_t> planes(3 * plane + 1, kUnwritten);
    Expected e;
    e.status = v == Variant::gray
                   ? unwarp_image(c.handle(), src.data(), planes.data())
                   : unwarp_image_to_rgb(c.handle(), src.data(), planes.data(),
                                         planes.data() + plane, planes.data() + 2 * plane);
    // The plan supplies the size of the output window. If planning fails, width and height become
    // 0, the expected buffer shrinks to a few unwritten bytes, and the comparison then shows that
    // a failed call wrote nothing there.
    unwarp::FramePlan plan;
    const bool planned = unwarp::plan_frame(c.record(), plan) == UNWARP_OK;
    const std::size_t w = planned ? static_cast<std::size_t>(plan.window.width) : 0;
    const std::size_t h = planned ? static_cast<std::size_t>(plan.window.height) : 0;
    const std::size_t bytes = kVariants[static_cast<int>(v)].pixel_bytes;
    const std::size_t stride = w * bytes + extra;
    // Room for the rows with their padding, then `extra` more bytes and one guard byte, all
    // unwritten at first. An RGB window of 4 x 2 with 1 extra has a stride of 13 and a buffer of 2
    // * 13 + 1 + 1 = 28 bytes.
    e.out.assign(h * stride + extra + 1, kUnwritten);
    // A colour call on a context whose interp_mode is not 0 is expected to leave the output alone
    // even when it returns UNWARP_OK. Without this condition the loop below would put pixels, and
    // 255 for RGBx, into the expected bytes.
    const bool written =
        e.status == UNWARP_OK && (v == Variant::gray || c.record().interp_mode == 0);
    if (!written) return e;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t k = y * w + x;
            // Planes are indexed without padding, the output with it. In an RGBx window 4 wide
            // with 1 extra the stride is 17, so pixel x = 2, y = 1 is number 6 in its plane and
            // starts at byte 17 + 8 = 25 here.
            uint8_t* o = e.out.data() + y * stride + x * bytes;
            if (v == Variant::gray) {
                o[0] = planes[k];
                continue;
            }
            const uint8_t r = planes[k], g = planes[plane + k], b = planes[2 * plane + k];
            o[0] = v == Variant::bgr ? b : r;
            o[1] = g;
            o[2] = v == Variant::bgr ? r : b;
            // The fourth byte is part of what the call must write, so it is expected as 255 and
            // not as kUnwritten.
            if (v == Variant::rgbx) o[3] = 255;
        }
    }
    return e;
}

struct Outcome {
    int32_t status;
    // Compares the whole source buffer, so a write into the padding between or after the rows
    // counts as touching the frame too.
    bool source_untouched;
    std::vector<uint8_t> out;
};

// The variant's call on the case's frame in rows `extra` bytes longer than
// needed, through `runner` (null: on the calling thread).
Outcome strided_call(const CaseContext& c, std::size_t ws, Variant v, std::size_t extra,
                     const unwarp::BandRunner* runner, std::size_t out_bytes) {
    // Dividing the pixel count by the source width gives back the height, so ws must not be 0.
    const Strided src(pattern(c.pixels(), 77), ws, c.pixels() / ws, extra);
    const std::vector<uint8_t> before = src.bytes;
    // out_bytes is the size of the expected buffer, so comparing the two vectors also covers the
    // padding and the guard bytes after the last row.
    Outcome o{0, false, std::vector<uint8_t>(out_bytes, kUnwritten)};
    unwarp::FramePlan plan;
    const bool planned = unwarp::plan_frame(c.record(), plan) == UNWARP_OK;
    const std::size_t w = planned ? static_cast<std::size_t>(plan.window.width) : 0;
    // Must follow the same formula as the stride in expected_output, including a width of 0 when
    // planning fails; otherwise correct pixels would land at other offsets and the comparison
    // would fail.
    const std::size_t dst_stride = w * kVariants[static_cast<int>(v)].pixel_bytes + extra;
    const unwarp::SourceRows rows{src.bytes.data(), src.stride};
    const unwarp::OutputRows out{o.out.data(), dst_stride};
    // Goes to the internal band functions rather than the public ones, since these accept a null
    // runner and a BandRunner set up by the test.
    o.status = v == Variant::gray ? unwarp::image_strided_in_bands(c.record(), rows, out, runner)
                                  : unwarp::image_to_interleaved_in_bands(c.record(), rows, out,
                                                                          colour_layout(v), runner);
    o.source_untouched = src.bytes == before;
    return o;
}

// The expected bytes are worked out once per variant and stride, then compared with one run on the
// calling thread and 5 task counts in 3 orders. That makes 4 * 3 * (1 + 15) = 192 strided calls
// for each frame case.
TEST(UntouchedFrames, EveryCaseStrideLayoutTaskCountAndOrderGivesThePlainBytes) {
    for (const FrameCase& k : frame_cases()) {
        SCOPED_TRACE(k.name);
        const CaseContext c(k);
        const std::size_t ws = static_cast<std::size_t>(k.width);
        for (const VariantInfo& v : kVariants) {
            SCOPED_TRACE(v.name);
            for (std::size_t extra : kExtraStrides) {
                SCOPED_TRACE("stride + " + std::to_string(extra));
                const Expected e = expected_output(c, v.variant, extra);
                const Outcome alone = strided_call(c, ws, v.variant, extra, nullptr, e.out.size());
                EXPECT_EQ(alone.status, e.status);
                EXPECT_TRUE(alone.source_untouched);
                EXPECT_TRUE(alone.out == e.out) << "on the calling thread";
                for (uint32_t tasks : kTaskCounts) {
                    for (TaskOrder order : kOrders) {
                        SCOPED_TRACE(std::to_string(tasks) + " tasks, order " +
                                     std::to_string(static_cast<int>(order)));
                        // A new runner for each run, so its call count belongs to this one call.
                        OrderedRunner runner;
                        runner.order = order;
                        const unwarp::BandRunner bands{OrderedRunner::run, &runner, tasks, 1};
                        const Outcome o =
                            strided_call(c, ws, v.variant, extra, &bands, e.out.size());
                        EXPECT_EQ(o.status, e.status);
                        EXPECT_TRUE(o.source_untouched);
                        EXPECT_TRUE(o.out == e.out);
                        // A single task, or a call that ends in an error, has to finish without
                        // the runner being invoked. For more tasks no count is asserted here.
                        if (tasks == 1 || e.status != UNWARP_OK) {
                            EXPECT_EQ(runner.calls, 0);
                        }
                    }
                }
            }
        }
    }
}

// The public functions: the same bytes as the plain call on a tight copy
// (with and without the default-sized bands), the frame left as it was.
TEST(UntouchedFrames, PublicFunctionsMatchThePlainCalls) {
    struct Setting {
        const char* name;
        int32_t filter_mode, tone;
    };
    const Setting settings[] = {{"unconditioned", 0, 0}, {"tone and smoothing", 1, 25}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        // The output has the size of the source in this test, so w and h serve for both sides
        // below.
        FrameContext f(320, 240);
        ASSERT_EQ(unwarp_option(f.handle(), 0, s.filter_mode, 1, 0, 0, 0), UNWARP_OK);
        ASSERT_EQ(unwarp_linear(f.handle(), s.tone), UNWARP_OK);
        const std::size_t w = 320, h = 240, extra = 64;
        const std::vector<uint8_t> frame = pattern(f.pixels(), 5);
        std::vector<uint8_t> tight = frame, gray(f.cells()), planes(3 * f.cells());
        ASSERT_EQ(unwarp_image(f.handle(), tight.data(), gray.data()), UNWARP_OK);
        // The plain call may condition its source in place, so the colour call gets the original
        // pixels again.
        tight = frame;
        ASSERT_EQ(unwarp_image_to_rgb(f.handle(), tight.data(), planes.data(),
                                      planes.data() + f.cells(), planes.data() + 2 * f.cells()),
                  UNWARP_OK);
        const Strided src(frame, w, h, extra);
        for (uint32_t tasks : {0u, 1u, 4u}) {  // 0: the plain form
            SCOPED_TRACE(std::to_string(tasks) + " tasks");
            OrderedRunner runner;
            runner.order = TaskOrder::shuffled;
            // Sized for the wider of the two results, RGBx at 240 * (1280 + 64) = 322560 bytes.
            // The gray call uses just the front of it, with rows 384 bytes apart.
            std::vector<uint8_t> out(h * (4 * w + extra), kUnwritten);
            const int32_t gray_status =
                tasks == 0 ? unwarp_image_strided(f.handle(), src.bytes.data(), src.stride,
                                                  out.data(), w + extra)
                           : unwarp_image_strided_parallel(f.handle(), src.bytes.data(), src.stride,
                                                           out.data(), w + extra,
                                                           OrderedRunner::run, &runner, tasks);
            ASSERT_EQ(gray_status, UNWARP_OK);
            for (std::size_t y = 0; y < h; ++y) {
                ASSERT_TRUE(std::equal(gray.begin() + static_cast<std::ptrdiff_t>(y * w),
                                       gray.begin() + static_cast<std::ptrdiff_t>((y + 1) * w),
                                       out.begin() + static_cast<std::ptrdiff_t>(y * (w + extra))))
                    << "row " << y;
                // Looks at the first byte behind each gray row, where an overrun would begin; for
                // row 1 that is byte 384 + 320 = 704.
                ASSERT_EQ(out[y * (w + extra) + w], kUnwritten) << "row " << y;
            }
            const int32_t rgb_status =
                tasks == 0
                    ? unwarp_image_to_rgb_interleaved(f.handle(), src.bytes.data(), src.stride,
                                                      out.data(), 4 * w + extra, UNWARP_LAYOUT_RGBX)
                    : unwarp_image_to_rgb_interleaved_parallel(
                          f.handle(), src.bytes.data(), src.stride, out.data(), 4 * w + extra,
                          UNWARP_LAYOUT_RGBX, OrderedRunner::run, &runner, tasks);
            ASSERT_EQ(rgb_status, UNWARP_OK);
            for (std::size_t y = 0; y < h; ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    const uint8_t* p = out.data() + y * (4 * w + extra) + 4 * x;
                    const std::size_t k = y * w + x;
                    ASSERT_EQ(p[0], planes[k]);
                    ASSERT_EQ(p[1], planes[f.cells() + k]);
                    ASSERT_EQ(p[2], planes[2 * f.cells() + k]);
                    ASSERT_EQ(p[3], 255);
                }
            }
            // Copy and conditioning, then sampling, for each of the two calls.
            EXPECT_EQ(runner.calls, tasks > 1 ? 4 : 0);
        }
        // Builds the padded frame anew from the tight one, so pixels and padding are both checked
        // after all the calls of this setting.
        EXPECT_TRUE(src.bytes == Strided(frame, w, h, extra).bytes);
    }
}

// Several calls carry more than one fault, and the expected status shows which check comes first:
// the handle, then the buffers and the runner, then strides, layout and task count. A null source
// with layout 7, for instance, must give UNWARP_E_BUFFER and not UNWARP_E_PARAM.
TEST(UntouchedFrames, ChecksInOrder) {
    FrameContext f(8, 6);
    const std::vector<uint8_t> src = pattern(f.pixels());
    std::vector<uint8_t> out(4 * f.cells() + 64, 0x11);
    const std::vector<uint8_t> out_before = out;
    const uint8_t* s = src.data();
    uint8_t* p = out.data();
    OrderedRunner r;
    const unwarp_parallel_runner run = OrderedRunner::run;
    void* h = f.handle();
    // A context that is initialised but never given a geometry, for the "no tables" rows. The test
    // frees it itself at the end.
    void* bare = nullptr;
    ASSERT_EQ(init_context(&bare), UNWARP_OK);
    struct Check {
        const char* call;
        int32_t status;
        // Filled in while the array is being built, so each call has already run before the loop
        // below compares the first status.
        int32_t got;
    };
    // Short strides miss the limit by one byte for a width of 8: 7 against 8 for gray, 23 against
    // 24 for RGB, 31 against 32 for RGBx. SIZE_MAX / 4 is long enough for a row, but over 6 rows
    // the offset no longer fits in size_t.
    const Check checks[] = {
        {"gray: null handle", UNWARP_E_HANDLE, unwarp_image_strided(nullptr, nullptr, 0, p, 8)},
        {"gray: null src", UNWARP_E_BUFFER, unwarp_image_strided(h, nullptr, 8, p, 8)},
        {"gray: null dst", UNWARP_E_BUFFER, unwarp_image_strided(h, s, 8, nullptr, 8)},
        {"gray: no tables", UNWARP_E_PARAM, unwarp_image_strided(bare, s, 8, p, 8)},
        {"gray: short source stride", UNWARP_E_PARAM, unwarp_image_strided(h, s, 7, p, 8)},
        {"gray: short output stride", UNWARP_E_PARAM, unwarp_image_strided(h, s, 8, p, 7)},
        {"gray: stride overflows", UNWARP_E_PARAM, unwarp_image_strided(h, s, SIZE_MAX / 4, p, 8)},
        {"gray parallel: null runner", UNWARP_E_BUFFER,
         unwarp_image_strided_parallel(h, s, 8, p, 8, nullptr, &r, 0)},
        {"gray parallel: no tasks", UNWARP_E_PARAM,
         unwarp_image_strided_parallel(h, s, 8, p, 8, run, &r, 0)},
        {"gray parallel: short stride", UNWARP_E_PARAM,
         unwarp_image_strided_parallel(h, s, 7, p, 8, run, &r, 2)},
        {"rgb: null handle", UNWARP_E_HANDLE,
         unwarp_image_to_rgb_interleaved(nullptr, s, 8, p, 24, 7)},
        {"rgb: null src", UNWARP_E_BUFFER,
         unwarp_image_to_rgb_interleaved(h, nullptr, 8, p, 24, 7)},
        {"rgb: null dst", UNWARP_E_BUFFER,
         unwarp_image_to_rgb_interleaved(h, s, 8, nullptr, 24, 7)},
        {"rgb: unknown layout", UNWARP_E_PARAM, unwarp_image_to_rgb_interleaved(h, s, 8, p, 24, 3)},
        {"rgb: negative layout", UNWARP_E_PARAM,
         unwarp_image_to_rgb_interleaved(h, s, 8, p, 24, -1)},
        {"rgb: no tables", UNWARP_E_PARAM,
         unwarp_image_to_rgb_interleaved(bare, s, 8, p, 24, UNWARP_LAYOUT_RGB)},
        {"rgb: short output stride", UNWARP_E_PARAM,
         unwarp_image_to_rgb_interleaved(h, s, 8, p, 23, UNWARP_LAYOUT_BGR)},
        {"rgbx: short output stride", UNWARP_E_PARAM,
         unwarp_image_to_rgb_interleaved(h, s, 8, p, 31, UNWARP_LAYOUT_RGBX)},
        {"rgb: short source stride", UNWARP_E_PARAM,
         unwarp_image_to_rgb_interleaved(h, s, 7, p, 32, UNWARP_LAYOUT_RGBX)},
        {"rgb parallel: null runner", UNWARP_E_BUFFER,
         unwarp_image_to_rgb_interleaved_parallel(h, s, 8, p, 24, 7, nullptr, &r, 0)},
        {"rgb parallel: no tasks", UNWARP_E_PARAM,
         unwarp_image_to_rgb_interleaved_parallel(h, s, 8, p, 24, 7, run, &r, 0)},
        {"rgb parallel: unknown layout", UNWARP_E_PARAM,
         unwarp_image_to_rgb_interleaved_parallel(h, s, 8, p, 24, 7, run, &r, 2)},
    };
    for (const Check& c : checks) EXPECT_EQ(c.got, c.status) << c.call;
    EXPECT_EQ(out, out_before) << "a refused call wrote output";
    EXPECT_EQ(r.calls, 0);
    unwarp_free(bare);
}

TEST(UntouchedFrames, TheCopyIsAllocatedOnceAndAnOverlappingCallBringsItsOwn) {
    Context c;
    Params p = identity_params(64, 48);
    p.tone = 20;  // a pass over the whole frame: the copy holds all of it
    apply(c.handle(), p);
    ASSERT_EQ(unwarp_update(c.handle()), UNWARP_OK);
    // Counting starts after the update, so the numbers below come from frame calls and not from
    // building the tables.
    CountingAllocator& counting = c.count_allocations();
    const std::vector<uint8_t> src = pattern(64 * 48, 3);
    std::vector<uint8_t> out(64 * 48), expected(64 * 48), tight = src;
    ASSERT_EQ(unwarp_image(c.handle(), tight.data(), expected.data()), UNWARP_OK);
    // The plain call works in the caller's buffer and must not allocate, so the first allocation
    // counted below belongs to the strided call.
    EXPECT_EQ(counting.allocations, 0);
    for (int call = 0; call < 3; ++call) {
        ASSERT_EQ(unwarp_image_strided(c.handle(), src.data(), 64, out.data(), 64), UNWARP_OK);
        EXPECT_EQ(out, expected);
    }
    EXPECT_EQ(counting.allocations, 1) << "the copy is kept from call to call";
    EXPECT_EQ(counting.live, 1);
    // While another call holds the kept block, a call uses a block of its own.
    c->frame_copy_claimed = 1;
    // Clears the earlier result; otherwise a call that wrote nothing would still match the
    // expected bytes.
    std::fill(out.begin(), out.end(), uint8_t{0});
    ASSERT_EQ(unwarp_image_strided(c.handle(), src.data(), 64, out.data(), 64), UNWARP_OK);
    EXPECT_EQ(out, expected);
    // The total rises from 1 to 2 for the temporary block, while the live count stays at 1 because
    // that block is released before the call returns.
    EXPECT_EQ(counting.allocations, 2);
    EXPECT_EQ(counting.live, 1);
    // Gives the kept block back, so that the next strided call can claim and enlarge it instead of
    // bringing its own.
    c->frame_copy_claimed = 0;
    // A larger frame grows the kept block.
    Params larger = identity_params(96, 60);
    larger.tone = 20;
    apply(c.handle(), larger);
    const std::vector<uint8_t> large = pattern(96 * 60, 4);
    std::vector<uint8_t> large_out(96 * 60), large_expected(96 * 60), large_tight = large;
    ASSERT_EQ(unwarp_image(c.handle(), large_tight.data(), large_expected.data()), UNWARP_OK);
    ASSERT_EQ(unwarp_image_strided(c.handle(), large.data(), 96, large_out.data(), 96), UNWARP_OK);
    EXPECT_EQ(large_out, large_expected);
    // The kept block now holds the whole larger frame, 96 * 60 = 5760 bytes, where the first frame
    // needed 64 * 48 = 3072.
    EXPECT_EQ(c->frame_copy_bytes, std::size_t{96 * 60});
}

TEST(UntouchedFrames, NoMemoryOrABrokenRunnerNeverTouchesTheFrame) {
    FrameContext f(320, 240);
    ASSERT_EQ(unwarp_option(f.handle(), 0, 2, 0, 0, 0, 0), UNWARP_OK);
    const std::vector<uint8_t> src = pattern(f.pixels());
    std::vector<uint8_t> out(4 * f.cells(), 0x44);
    const std::vector<uint8_t> out_before = out;
    // Kept so that the real allocator can be put back before the runner checks; with the failing
    // one still in place they would end in UNWARP_E_NOMEM instead of UNWARP_E_RUNNER.
    const unwarp::AllocateFn heap = f.internals().allocator.allocate;
    f.internals().allocator.allocate = FailingAllocator::allocate;
    EXPECT_EQ(unwarp_image_strided(f.handle(), src.data(), 320, out.data(), 320), UNWARP_E_NOMEM);
    EXPECT_EQ(unwarp_image_to_rgb_interleaved(f.handle(), src.data(), 320, out.data(), 960,
                                              UNWARP_LAYOUT_RGB),
              UNWARP_E_NOMEM);
    // Running out of memory has to be noticed before the first output byte is written.
    EXPECT_EQ(out, out_before);
    f.internals().allocator.allocate = heap;
    // Four tasks make sure the runner is really used. After a breach the test checks the status
    // and the source, but makes no claim about the output.
    for (const Breach breach : {Breach::fails_at_once, Breach::skips_a_task, Breach::no_init}) {
        BreachingRunner runner{breach};
        EXPECT_EQ(unwarp_image_strided_parallel(f.handle(), src.data(), 320, out.data(), 320,
                                                BreachingRunner::run, &runner, 4),
                  UNWARP_E_RUNNER);
        EXPECT_EQ(unwarp_image_to_rgb_interleaved_parallel(f.handle(), src.data(), 320, out.data(),
                                                           960, UNWARP_LAYOUT_BGR,
                                                           BreachingRunner::run, &runner, 4),
                  UNWARP_E_RUNNER);
    }
    // The pattern depends on size and seed alone, so generating it again gives the original bytes
    // to compare the source with after the failures above.
    EXPECT_EQ(src, pattern(f.pixels()));
}

}  // namespace
}  // namespace unwarp_test
