// The parallel extension: every task count and task order gives the plain
// functions' bytes (output, conditioned source, tables) and statuses, the
// extension's own checks, runners that break their contract, and when the
// runner is called at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "context/context.h"
#include "frame_cases.h"
#include "frame_fixture.h"
#include "parallel/bands.h"
#include "process/frame_bands.h"
#include "tables/rebuild.h"
#include "test_context.h"
#include "test_runners.h"
#include "unwarp_parallel.h"

namespace unwarp_test {
namespace {

// 1000 is more tasks than any fixture here has rows.
constexpr uint32_t kTaskCounts[] = {1, 2, 3, 7, 1000};
// Reverse and shuffled orders expose a band that relies on an earlier band having run first.
constexpr TaskOrder kOrders[] = {TaskOrder::forward, TaskOrder::reverse, TaskOrder::shuffled};

std::string order_name(TaskOrder order) {
    return order == TaskOrder::forward   ? "forward"
           : order == TaskOrder::reverse ? "reverse"
                                         : "shuffled";
}

// Splits down to single rows: tests reach every band edge on small frames.
unwarp::BandRunner fine_bands(OrderedRunner& runner, uint32_t tasks) {
    // The last value is the minimum work per band. At 1 it no longer limits the split, so 1000
    // tasks on 20 rows give 20 bands of one row. The record points at the caller's runner, which
    // must outlive it.
    return {OrderedRunner::run, &runner, tasks, 1};
}

// ---- Frames --------------------------------------------------------------

// What one frame call left behind.
struct FrameResult {
    int32_t status;
    std::vector<uint8_t> src;
    std::vector<uint8_t> dst;  // the grayscale output, or the three planes back to back

    // The source is part of the result because conditioning rewrites it in place; equal output
    // alone would not show a wrongly conditioned row.
    bool operator==(const FrameResult& o) const {
        return status == o.status && src == o.src && dst == o.dst;
    }
};

enum class FramePath { grayscale, colour };

// Runs one frame call on buffers of its own. The source is generated afresh each time from the
// same seed, since a buffer used twice would be conditioned twice and the results could not be
// compared.
template <typename Call>
FrameResult run_frame(const CaseContext& c, FramePath path, Call call) {
    // The output has room for three planes on both paths, plus one byte. Whatever the call does
    // not write keeps 0xC3, and since whole buffers are compared, a stray write into the unused
    // planes or the last byte shows up as a difference.
    FrameResult r{0, pattern(c.pixels(), 77), std::vector<uint8_t>(3 * c.outputs() + 1, 0xC3)};
    uint8_t* out = r.dst.data();
    const std::size_t plane = c.outputs();
    // The grayscale path has a single output and gets null for the other two planes; the colour
    // path gets three adjoining planes of outputs() bytes each.
    r.status = path == FramePath::grayscale ? call(r.src.data(), out, nullptr, nullptr)
                                            : call(r.src.data(), out, out + plane, out + 2 * plane);
    return r;
}

FrameResult plain_frame(const CaseContext& c, FramePath path) {
    return run_frame(c, path, [&](uint8_t* src, uint8_t* a, uint8_t* g, uint8_t* b) {
        return path == FramePath::grayscale ? unwarp_image(c.handle(), src, a)
                                            : unwarp_image_to_rgb(c.handle(), src, a, g, b);
    });
}

// Goes through the internal entry points because they accept a runner with its own minimum work.
// The public parallel functions would not split frames this small, and the band edges would go
// untested.
FrameResult banded_frame(const CaseContext& c, FramePath path, const unwarp::BandRunner& runner) {
    return run_frame(c, path, [&](uint8_t* src, uint8_t* a, uint8_t* g, uint8_t* b) {
        return path == FramePath::grayscale
                   ? unwarp::image_in_bands(c.record(), src, a, &runner)
                   : unwarp::image_to_rgb_in_bands(c.record(), src, unwarp::PlaneRow{a, g, b},
                                                   &runner);
    });
}

TEST(ParallelFrames, EveryTaskCountAndOrderGivesThePlainBytes) {
    for (const FrameCase& k : frame_cases()) {
        SCOPED_TRACE(k.name);
        const CaseContext c(k);
        for (FramePath path : {FramePath::grayscale, FramePath::colour}) {
            SCOPED_TRACE(path == FramePath::grayscale ? "grayscale" : "colour");
            // Computed once per path and reused as the reference for every task count and order
            // below.
            const FrameResult plain = plain_frame(c, path);
            for (uint32_t tasks : kTaskCounts) {
                for (TaskOrder order : kOrders) {
                    SCOPED_TRACE(std::to_string(tasks) + " tasks, " + order_name(order));
                    OrderedRunner runner;
                    runner.order = order;
                    const FrameResult banded = banded_frame(c, path, fine_bands(runner, tasks));
                    EXPECT_EQ(banded.status, plain.status);
                    EXPECT_TRUE(banded.src == plain.src) << "conditioned source differs";
                    EXPECT_TRUE(banded.dst == plain.dst) << "output differs";
                    // One task, or a map that cannot be sampled, needs no runner.
                    if (tasks == 1 || plain.status != UNWARP_OK) {
                        EXPECT_EQ(runner.calls, 0);
                    }
                }
            }
        }
    }
}

TEST(ParallelFrames, RunnerThreadCountsDoNotChangeTheBytes) {
    // The filter's working memory is per announced thread; tasks of one
    // thread reuse it.
    std::vector<FrameCase> cases = frame_cases();
    // The index is 21 + 6 + 2 = 29 and relies on the order in which frame_cases() builds its list.
    // The assertion below stops the test if a changed order brings up another filter mode.
    const FrameCase& k = cases[1 * 21 + 2 * 3 + 2];  // tilted, both references, smoothing, bicubic
    ASSERT_EQ(k.params.filter_mode, 1);
    const CaseContext c(k);
    const FrameResult plain = plain_frame(c, FramePath::grayscale);
    // The counts lie on both sides of the 13 tasks: with 5 threads some must serve several bands,
    // with 64 some have none.
    for (uint32_t threads : {1u, 2u, 5u, 64u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        OrderedRunner runner;
        runner.order = TaskOrder::shuffled;
        runner.threads = threads;
        EXPECT_TRUE(banded_frame(c, FramePath::grayscale, fine_bands(runner, 13)) == plain);
        // One call for the conditioning and one for the sampling.
        EXPECT_EQ(runner.calls, 2);
    }
}

// ---- Rebuild -------------------------------------------------------------

struct RebuildCase {
    const char* name;
    Params params;
};

// The tables suite's geometries: tilts including 90 and 180 (profiles of not
// a number), every flip with and without swapped axes, the mosaic phase
// lock, bicubic clamping, one-row and one-column targets, a full frame that
// shifts the corners.
std::vector<RebuildCase> rebuild_cases() {
    std::vector<RebuildCase> cases;
    // Params is taken by value, so each case is a snapshot and base can be copied again for the
    // next one.
    auto add = [&](const char* name, Params p) { cases.push_back({name, p}); };
    Params base = identity_params(40, 30);
    add("identity 40x30", base);
    // The three low bits of the counter choose the flips: 5 is 101 in binary and gives swapped
    // axes, no mirror in x and a mirror in y.
    for (int flips = 0; flips < 8; ++flips) {
        Params p = base;
        p.target_w = 23;
        p.target_h = 31;
        p.left = 15;
        p.top = -25;
        p.swap_axes = flips & 1;
        p.mirror_x = (flips >> 1) & 1;
        p.mirror_y = (flips >> 2) & 1;
        if (p.swap_axes != 0) p.target_w = 31;  // square while swapped
        add("flips", p);
    }
    Params tilt90 = base;
    tilt90.left = 90;
    tilt90.bottom = 180;
    add("tilts 90 and 180", tilt90);
    Params outside = base;
    outside.right = 150;
    outside.top = -170;
    outside.quality = 2;
    add("tilts beyond the edges, bicubic", outside);
    Params lock = base;
    lock.filter_mode = 3;
    lock.quality = 1;
    add("phase lock", lock);
    Params one_row = base;
    one_row.target_w = 37;
    one_row.target_h = 1;
    add("one row", one_row);
    Params one_column = base;
    one_column.target_w = 1;
    one_column.target_h = 29;
    add("one column", one_column);
    Params full = base;
    full.cut_in_x = 6;
    full.cut_in_y = 4;
    full.frame_w = 64;
    full.frame_h = 48;
    full.tone = -50;
    add("full frame shifts the corners, tone", full);
    return cases;
}

// A deep copy of what a rebuild leaves behind, so that it can still be compared after its context
// has been rebuilt or freed.
struct Tables {
    int32_t status;
    std::vector<int32_t> map;
    std::vector<uint8_t> frac_x, frac_y, tone;
    std::vector<int32_t> cubic;
    int64_t clamp_lower, clamp_upper;

    bool operator==(const Tables& o) const {
        return status == o.status && map == o.map && frac_x == o.frac_x && frac_y == o.frac_y &&
               tone == o.tone && cubic == o.cubic && clamp_lower == o.clamp_lower &&
               clamp_upper == o.clamp_upper;
    }
};

// The context must hold tables for its current target size: the copies read target_width times
// target_height cells without checking the pointers. The status is only carried along, so that one
// comparison covers the outcome as well as the contents.
Tables tables_of(const UnwarpContext& ctx, int32_t status) {
    const std::size_t cells =
        static_cast<std::size_t>(ctx.target_width) * static_cast<std::size_t>(ctx.target_height);
    return {status,
            std::vector<int32_t>(ctx.map, ctx.map + cells),
            std::vector<uint8_t>(ctx.frac_x, ctx.frac_x + cells),
            std::vector<uint8_t>(ctx.frac_y, ctx.frac_y + cells),
            std::vector<uint8_t>(ctx.tone_table, ctx.tone_table + 256),
            std::vector<int32_t>(ctx.cubic_table, ctx.cubic_table + 65536),
            ctx.clamp_lower,
            ctx.clamp_upper};
}

TEST(ParallelRebuild, EveryTaskCountAndOrderGivesThePlainTables) {
    for (const RebuildCase& k : rebuild_cases()) {
        SCOPED_TRACE(k.name);
        Context plain;
        apply(plain.handle(), k.params);
        // The rebuild runs as an argument and is therefore finished before tables_of reads through
        // the reference, whichever argument is evaluated first.
        const Tables expected = tables_of(plain.record(), unwarp_update(plain.handle()));
        for (uint32_t tasks : kTaskCounts) {
            for (TaskOrder order : kOrders) {
                SCOPED_TRACE(std::to_string(tasks) + " tasks, " + order_name(order));
                // The tables of the same sizes are reused: every cell and
                // entry must be written again.
                Context banded;
                // This must leave tables of the right size behind, because the fills below write
                // straight into them.
                apply(banded.handle(), k.params);
                UnwarpContext& record = banded.record();
                const std::size_t cells = static_cast<std::size_t>(record.target_width) *
                                          static_cast<std::size_t>(record.target_height);
                // Junk values, so that a cell no band writes differs from the expected table
                // instead of passing on its old, correct contents.
                std::fill(record.map, record.map + cells, -77);
                std::fill(record.frac_x, record.frac_x + cells, uint8_t{0xA5});
                std::fill(record.frac_y, record.frac_y + cells, uint8_t{0x5A});
                std::fill(record.tone_table, record.tone_table + 256, uint8_t{3});
                // Two entries per target column. The profiles are not compared themselves, but the
                // map rows are computed from them, so a column left at the junk value shows up as
                // wrong map cells.
                std::fill(record.column_profiles, record.column_profiles + 2 * record.target_width,
                          0.37f);
                OrderedRunner runner;
                runner.order = order;
                const unwarp::BandRunner bands = fine_bands(runner, tasks);
                const int32_t status = unwarp::rebuild(banded.record(), &bands);
                EXPECT_TRUE(tables_of(banded.record(), status) == expected);
                // With a single task the rebuild is done on the calling thread, without the
                // runner.
                if (tasks == 1) {
                    EXPECT_EQ(runner.calls, 0);
                }
            }
        }
    }
}

// ---- The extension's checks and breaches of the runner contract -----------

TEST(ParallelChecks, HandleThenBuffersThenRunnerThenTasks) {
    FrameContext f(8, 6);
    std::vector<uint8_t> src = pattern(f.pixels()), out(f.cells(), 0x11);
    // Copies to prove afterwards that a refused call has touched neither buffer.
    const std::vector<uint8_t> src_before = src, out_before = out;
    uint8_t* s = src.data();
    uint8_t* p = out.data();
    OrderedRunner r;
    const unwarp_parallel_runner run = OrderedRunner::run;
    void* h = f.handle();
    void* bare = nullptr;
    // Initialised but never given any parameters, so it has neither a target size nor tables. The
    // "no tables" and "no target size" checks use it.
    ASSERT_EQ(init_context(&bare), UNWARP_OK);
    struct Check {
        const char* call;
        int32_t status;
        int32_t got;
    };
    // The calls run while the array is initialised, so every result is in place before the loop
    // reads it. Many entries break several rules at once and expect the status of the first in
    // order: a null handle with a null runner and 0 tasks must report the handle, a null source
    // with the same two must report the buffer.
    const Check checks[] = {
        {"image: null handle", UNWARP_E_HANDLE,
         unwarp_image_parallel(nullptr, s, p, nullptr, &r, 0)},
        {"image: null src", UNWARP_E_BUFFER, unwarp_image_parallel(h, nullptr, p, nullptr, &r, 0)},
        {"image: null dst", UNWARP_E_BUFFER, unwarp_image_parallel(h, s, nullptr, run, &r, 2)},
        {"image: null runner", UNWARP_E_BUFFER, unwarp_image_parallel(h, s, p, nullptr, &r, 0)},
        {"image: no tasks", UNWARP_E_PARAM, unwarp_image_parallel(h, s, p, run, &r, 0)},
        {"image: no tables", UNWARP_E_PARAM, unwarp_image_parallel(bare, s, p, run, &r, 2)},
        {"rgb: null handle", UNWARP_E_HANDLE,
         unwarp_image_to_rgb_parallel(nullptr, s, p, p, p, nullptr, &r, 0)},
        {"rgb: null src", UNWARP_E_BUFFER,
         unwarp_image_to_rgb_parallel(h, nullptr, p, p, p, nullptr, &r, 0)},
        {"rgb: null red", UNWARP_E_BUFFER,
         unwarp_image_to_rgb_parallel(h, s, nullptr, p, p, run, &r, 2)},
        {"rgb: null green", UNWARP_E_BUFFER,
         unwarp_image_to_rgb_parallel(h, s, p, nullptr, p, run, &r, 2)},
        {"rgb: null blue", UNWARP_E_BUFFER,
         unwarp_image_to_rgb_parallel(h, s, p, p, nullptr, run, &r, 2)},
        {"rgb: null runner", UNWARP_E_BUFFER,
         unwarp_image_to_rgb_parallel(h, s, p, p, p, nullptr, &r, 0)},
        {"rgb: no tasks", UNWARP_E_PARAM, unwarp_image_to_rgb_parallel(h, s, p, p, p, run, &r, 0)},
        {"rgb: no tables", UNWARP_E_PARAM,
         unwarp_image_to_rgb_parallel(bare, s, p, p, p, run, &r, 2)},
        {"update: null handle", UNWARP_E_HANDLE, unwarp_update_parallel(nullptr, nullptr, &r, 0)},
        {"update: null runner", UNWARP_E_BUFFER, unwarp_update_parallel(h, nullptr, &r, 0)},
        {"update: no tasks", UNWARP_E_PARAM, unwarp_update_parallel(h, run, &r, 0)},
        {"update: no target size", UNWARP_E_PARAM, unwarp_update_parallel(bare, run, &r, 2)},
    };
    for (const Check& c : checks) EXPECT_EQ(c.got, c.status) << c.call;
    EXPECT_EQ(src, src_before) << "a refused call touched the source";
    EXPECT_EQ(out, out_before) << "a refused call wrote output";
    // No refused call gets as far as the runner, not even those that pass a valid one.
    EXPECT_EQ(r.calls, 0);
    // The refused update must not have given the empty context any tables either.
    EXPECT_EQ(bare != nullptr && static_cast<UnwarpContext*>(bare)->map == nullptr, true);
    unwarp_free(bare);
}

struct BreachCase {
    const char* name;
    Breach breach;
};

constexpr BreachCase kBreaches[] = {
    {"fails at once", Breach::fails_at_once},
    {"fails after init", Breach::fails_after_init},
    {"fails after every task", Breach::fails_after_all},
    {"skips a task", Breach::skips_a_task},
    {"repeats a task", Breach::repeats_a_task},
    {"skips one task and repeats another", Breach::skips_and_repeats},
    {"repeats a task at once on two threads", Breach::repeats_at_once},
    {"index equal to the end", Breach::index_at_end},
    {"thread out of range", Breach::thread_out_of_range},
    {"no init", Breach::no_init},
    {"init twice", Breach::init_twice},
    {"zero threads", Breach::zero_threads},
};

TEST(ParallelChecks, ABreachingRunnerNeverGetsABandRunTwiceOrOutOfRange) {
    // The bands' own work, counted: a task the library refuses must not
    // reach it, and the call must not report success.
    struct Counts {
        // Atomic because a runner may run bands on several threads, and one breach repeats a band
        // on two at once. Atomics can be neither copied nor moved, so the vector gets its size in
        // the constructor and cannot grow.
        std::vector<std::atomic<uint32_t>> runs;
        std::atomic<uint32_t> prepares{0};
        std::atomic<uint32_t> bad_threads{0};
        std::atomic<uint32_t> bad_bands{0};
        std::atomic<uint32_t> unprepared{0};
        std::atomic<uint32_t> announced{0};
        explicit Counts(uint32_t count) : runs(count) {}
        static int32_t prepare(void* self, uint32_t threads) {
            auto& c = *static_cast<Counts*>(self);
            c.prepares.fetch_add(1);
            // Kept so that run can check each thread index against the number announced.
            c.announced.store(threads);
            return UNWARP_OK;
        }
        static void run(void* self, uint32_t band, uint32_t thread) {
            auto& c = *static_cast<Counts*>(self);
            if (c.prepares.load() == 0) c.unprepared.fetch_add(1);
            if (thread >= c.announced.load()) c.bad_threads.fetch_add(1);
            // The band is checked before it is used as an index; a bad one is counted and dropped,
            // so the test reports it instead of writing outside the vector.
            if (band >= c.runs.size()) {
                c.bad_bands.fetch_add(1);
                return;
            }
            c.runs[band].fetch_add(1);
        }
    };
    // From the smallest count that is a real split up to the most bands the library allows.
    for (uint32_t count : {2u, 7u, 64u, 65u, unwarp::kMaxBands}) {
        for (const BreachCase& k : kBreaches) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(count) + " bands");
            Counts counts(count);
            BreachingRunner runner{k.breach};
            const unwarp::BandRunner bands{BreachingRunner::run, &runner, count, 1};
            // run_bands is given the count directly, without band_count, so the number of bands is
            // exactly the one named in the trace.
            EXPECT_EQ(unwarp::run_bands(bands, count,
                                        unwarp::BandWork{Counts::prepare, Counts::run, &counts}),
                      UNWARP_E_RUNNER);
            // At most one, not exactly one: a runner that never calls init leaves it at 0, and a
            // second init must be refused before it gets here.
            EXPECT_LE(counts.prepares.load(), 1u);
            EXPECT_EQ(counts.bad_threads.load(), 0u);
            EXPECT_EQ(counts.bad_bands.load(), 0u) << "a band past the end ran";
            EXPECT_EQ(counts.unprepared.load(), 0u) << "a band ran before init";
            for (uint32_t b = 0; b < count; ++b) {
                // 0 is allowed, since a skipped band or an early failure leaves bands undone. Only
                // a second run of the same band would be wrong.
                EXPECT_LE(counts.runs[b].load(), 1u) << "band " << b;
            }
        }
        // The same runner kept honest runs every band once.
        Counts counts(count);
        // The second value is the number of calls the runner obeys before it breaks its contract.
        // With 1, the single call below is an honest one and the breach named first never takes
        // effect.
        BreachingRunner honest{Breach::fails_at_once, 1};
        const unwarp::BandRunner bands{BreachingRunner::run, &honest, count, 1};
        EXPECT_EQ(unwarp::run_bands(bands, count,
                                    unwarp::BandWork{Counts::prepare, Counts::run, &counts}),
                  UNWARP_OK);
        for (uint32_t b = 0; b < count; ++b) EXPECT_EQ(counts.runs[b].load(), 1u);
    }
}

// Rows of `got` (of row_bytes each) that equal neither the same row of
// `before` nor that of `after`.
std::size_t rows_of_neither(const std::vector<uint8_t>& got, const std::vector<uint8_t>& before,
                            const std::vector<uint8_t>& after, std::size_t row_bytes) {
    // Measures torn rows. A row that matches either side is accepted, so a count of 0 means that
    // every row was either left alone or finished. Both other buffers must be at least as long as
    // got.
    std::size_t neither = 0;
    for (std::size_t at = 0; at < got.size(); at += row_bytes) {
        // The last piece may be shorter than a row. An output of 3 * 36000 + 1 bytes in rows of
        // 240 makes 450 full rows and one piece of a single byte, which is the spare byte at the
        // end.
        const std::size_t n = std::min(row_bytes, got.size() - at);
        auto same = [&](const std::vector<uint8_t>& v) {
            return std::equal(got.begin() + static_cast<std::ptrdiff_t>(at),
                              got.begin() + static_cast<std::ptrdiff_t>(at + n),
                              v.begin() + static_cast<std::ptrdiff_t>(at));
        };
        if (!same(before) && !same(after)) ++neither;
    }
    return neither;
}

// A frame large enough for the public functions to split both passes into 4
// bands, with every conditioning pass on: normalisation, tone and the
// filter (smoothing on the grayscale path, impulse suppression on both).
FrameCase split_frame_case(int32_t filter_mode) {
    FrameCase k;
    k.name = "256x160";
    k.width = 256;
    k.height = 160;
    k.params = identity_params(256, 160);
    k.params.target_w = 240;
    k.params.target_h = 150;
    k.params.left = 20;
    k.params.bottom = -30;
    k.params.quality = 0;
    k.params.tone = 25;
    k.params.uniform_enable = 1;
    k.params.filter_mode = filter_mode;
    for (int32_t& w : k.window) w = 0;
    k.references = both_references;
    return k;
}

TEST(ParallelChecks, AfterABreachEveryRowIsAsBeforeOrAsThePlainCallLeavesIt) {
    for (int32_t filter_mode : {1, 2}) {
        const FrameCase k = split_frame_case(filter_mode);
        const CaseContext c(k);
        for (FramePath path : {FramePath::grayscale, FramePath::colour}) {
            const FrameResult plain = plain_frame(c, path);
            ASSERT_EQ(plain.status, UNWARP_OK);
            // A call that does nothing gives the buffers exactly as every frame call finds them.
            // The variadic lambda accepts the arguments of both paths.
            const FrameResult untouched = run_frame(c, path, [](auto...) { return 0; });
            // The status is fixed at 0 here and in the later comparison, so only the contents of
            // the tables can make a difference.
            const Tables tables = tables_of(c.record(), 0);
            // 0: the conditioning breaks; 1: conditioning runs, sampling breaks.
            for (int honest_calls : {0, 1}) {
                for (const BreachCase& b : kBreaches) {
                    SCOPED_TRACE(std::string(b.name) +
                                 (path == FramePath::grayscale ? ", grayscale" : ", colour") +
                                 ", filter " + std::to_string(filter_mode) + ", " +
                                 std::to_string(honest_calls) + " honest calls");
                    BreachingRunner runner{b.breach, honest_calls};
                    const FrameResult got =
                        run_frame(c, path, [&](uint8_t* src, uint8_t* r, uint8_t* g, uint8_t* bl) {
                            return path == FramePath::grayscale
                                       ? unwarp_image_parallel(c.handle(), src, r,
                                                               BreachingRunner::run, &runner, 4)
                                       : unwarp_image_to_rgb_parallel(c.handle(), src, r, g, bl,
                                                                      BreachingRunner::run, &runner,
                                                                      4);
                        });
                    // The status is the same whether the conditioning or the sampling was broken.
                    EXPECT_EQ(got.status, UNWARP_E_RUNNER);
                    // One call more than the honest ones: after the breach the library neither
                    // tries again nor goes on to the next stage.
                    EXPECT_EQ(runner.calls, honest_calls + 1);
                    // Some bands may have finished and others not have started, so the source can
                    // be a mixture, but only of whole rows.
                    EXPECT_EQ(rows_of_neither(got.src, untouched.src, plain.src,
                                              static_cast<std::size_t>(k.width)),
                              0u);
                    // With no honest call the conditioning failed and sampling must not begin, so
                    // the output is untouched. With one, the source is fully conditioned and only
                    // the output may be a mixture of rows.
                    if (honest_calls == 0) {
                        EXPECT_TRUE(got.dst == untouched.dst)
                            << "output written after a failed conditioning";
                    } else {
                        EXPECT_TRUE(got.src == plain.src);
                        EXPECT_EQ(rows_of_neither(got.dst, untouched.dst, plain.dst,
                                                  static_cast<std::size_t>(k.params.target_w)),
                                  0u);
                    }
                    EXPECT_TRUE(tables_of(c.record(), 0) == tables) << "the tables changed";
                }
            }
            // And the context still gives the plain call's bytes.
            EXPECT_TRUE(plain_frame(c, path) == plain);
        }
    }
}

TEST(ParallelChecks, ABrokenRebuildLeavesNoTablesThatLookValid) {
    // From valid tables, and from none (a rebuild that failed for memory):
    // a rebuild the runner breaks in its profile pass or its map pass
    // leaves nothing a frame or a query may read, until a rebuild succeeds.
    FrameCase k = split_frame_case(0);
    k.params.target_w = 520;  // wide enough for the profile pass to split
    const std::size_t outputs = static_cast<std::size_t>(k.params.target_w * k.params.target_h);
    Context reference;
    apply(reference.handle(), k.params);
    std::vector<uint8_t> expected(outputs);
    std::vector<uint8_t> reference_src = pattern(static_cast<std::size_t>(k.width * k.height), 77);
    // The expected image comes from a context that never saw a breach.
    ASSERT_EQ(unwarp_image(reference.handle(), reference_src.data(), expected.data()), UNWARP_OK);
    for (bool from_no_tables : {false, true}) {
        for (int honest_calls : {0, 1}) {
            for (const BreachCase& b : kBreaches) {
                SCOPED_TRACE(std::string(b.name) + (from_no_tables ? ", from no tables" : "") +
                             ", " + std::to_string(honest_calls) + " honest calls");
                Context c;
                apply(c.handle(), k.params);
                if (from_no_tables) {
                    // Allocations are made to fail only from here on, after apply has built the
                    // first tables.
                    CountingAllocator& counting = c.count_allocations();
                    counting.fail_all = true;
                    // One column less, 519 instead of 520, because a rebuild with unchanged sizes
                    // allocates nothing and could not run out of memory.
                    EXPECT_EQ(
                        unwarp_size_target(c.handle(), k.params.target_w - 1, k.params.target_h),
                        UNWARP_OK);
                    EXPECT_EQ(unwarp_update(c.handle()), UNWARP_E_NOMEM);
                    // Confirms that the failed rebuild really left no map; otherwise the case
                    // would start from old tables and test the same as the other half.
                    ASSERT_EQ(c->map, nullptr);
                    // The broken rebuild below gets fresh memory.
                    counting.fail_all = false;
                }
                BreachingRunner runner{b.breach, honest_calls};
                EXPECT_EQ(unwarp_update_parallel(c.handle(), BreachingRunner::run, &runner, 4),
                          UNWARP_E_RUNNER);
                // With 0 honest calls the profile pass breaks and the map pass is never started;
                // with 1 the profiles succeed and the map pass breaks.
                EXPECT_EQ(runner.calls, honest_calls + 1);
                std::vector<uint8_t> src =
                    pattern(static_cast<std::size_t>(k.width * k.height), 77);
                const std::vector<uint8_t> src_before = src;
                std::vector<uint8_t> out(
                    3 * static_cast<std::size_t>(k.params.target_w * k.params.target_h), 0x5A);
                const std::vector<uint8_t> out_before = out;
                uint8_t* o = out.data();
                // The same status as for a context that never had tables. Passing one plane three
                // times in the next call does no harm, since the call must be refused before it
                // writes.
                EXPECT_EQ(unwarp_image(c.handle(), src.data(), o), UNWARP_E_PARAM);
                EXPECT_EQ(unwarp_image_to_rgb(c.handle(), src.data(), o, o, o), UNWARP_E_PARAM);
                struct Cell {
                    int32_t x, y;
                };
                // The cells lie far apart. If the 150 rows are split into four bands of 37 or 38,
                // rows 0, 60 and 140 fall into the first, second and last band, so a partly built
                // map is queried in several places.
                for (const Cell at : {Cell{0, 0}, Cell{0, 60}, Cell{200, 140}}) {
                    int32_t x = -7, y = -7;
                    EXPECT_EQ(unwarp_get_ori_offset(c.handle(), at.x, at.y, &x, &y),
                              UNWARP_E_PARAM);
                }
                EXPECT_EQ(src, src_before);
                EXPECT_EQ(out, out_before);
                EXPECT_EQ(unwarp_update(c.handle()), UNWARP_OK);
                // The source is still in its original state, as checked above, so this output can
                // be compared with the reference image.
                EXPECT_EQ(unwarp_image(c.handle(), src.data(), o), UNWARP_OK);
                // Starting from no tables the target is 519 columns wide, and the reference image
                // of 520 columns does not apply.
                if (!from_no_tables) {
                    // Only the first plane is compared; out is three times as long as the
                    // grayscale image.
                    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
                }
            }
        }
    }
}

TEST(ParallelChecks, ARunnerThatBreaksItsContractGivesRunnerStatus) {
    // Conditioning and sampling both split, through the public functions.
    FrameContext f(320, 240);
    // The third argument is the filter mode. A filter gives the frame calls a conditioning pass to
    // split, in addition to the sampling.
    ASSERT_EQ(unwarp_option(f.handle(), 0, 2, 0, 0, 0, 0), UNWARP_OK);
    for (const BreachCase& k : kBreaches) {
        SCOPED_TRACE(k.name);
        BreachingRunner runner{k.breach};
        std::vector<uint8_t> src = pattern(f.pixels()), out(3 * f.cells());
        uint8_t* p = out.data();
        // Both frame calls come before the rebuild. Once the rebuild has been broken, frames are
        // refused with UNWARP_E_PARAM and the runner's status could no longer be seen.
        EXPECT_EQ(
            unwarp_image_parallel(f.handle(), src.data(), p, BreachingRunner::run, &runner, 4),
            UNWARP_E_RUNNER);
        EXPECT_EQ(unwarp_image_to_rgb_parallel(f.handle(), src.data(), p, p + f.cells(),
                                               p + 2 * f.cells(), BreachingRunner::run, &runner, 4),
                  UNWARP_E_RUNNER);
        // A rebuild the runner left incomplete leaves no usable tables ...
        EXPECT_EQ(unwarp_update_parallel(f.handle(), BreachingRunner::run, &runner, 4),
                  UNWARP_E_RUNNER);
        EXPECT_EQ(unwarp_image(f.handle(), src.data(), p), UNWARP_E_PARAM);
        int32_t x = 0, y = 0;
        EXPECT_EQ(unwarp_get_ori_offset(f.handle(), 0, 0, &x, &y), UNWARP_E_PARAM);
        // ... until a rebuild succeeds, in the same memory.
        const int32_t* map = f.internals().map;
        EXPECT_EQ(unwarp_update(f.handle()), UNWARP_OK);
        // The target size has not changed, so the rebuild must write into the existing memory and
        // the pointer stays the same.
        EXPECT_EQ(f.internals().map, map);
        EXPECT_EQ(unwarp_image(f.handle(), src.data(), p), UNWARP_OK);
    }
}

TEST(ParallelChecks, NoMemoryForTheFilterLeavesEverythingUntouched) {
    FrameContext f(320, 240);
    ASSERT_EQ(unwarp_option(f.handle(), 0, 1, 0, 0, 0, 0), UNWARP_OK);
    // Swapped in only after set-up, so the tables already exist and the first request that can
    // fail is the one for the filter's working memory.
    f.internals().allocator.allocate = FailingAllocator::allocate;
    // The status must be UNWARP_E_NOMEM for both runners. The lack of memory comes first and must
    // not be reported as a breach by the runner.
    for (Breach breach : {Breach::fails_after_all /* obeys init */, Breach::ignores_init}) {
        BreachingRunner runner{breach};
        std::vector<uint8_t> src = pattern(f.pixels()), out(3 * f.cells(), 0x44);
        const std::vector<uint8_t> src_before = src, out_before = out;
        uint8_t* p = out.data();
        EXPECT_EQ(
            unwarp_image_parallel(f.handle(), src.data(), p, BreachingRunner::run, &runner, 4),
            UNWARP_E_NOMEM);
        // Uses the same buffers as the call before, which is possible because that call must have
        // left them unchanged.
        EXPECT_EQ(unwarp_image_to_rgb_parallel(f.handle(), src.data(), p, p + f.cells(),
                                               p + 2 * f.cells(), BreachingRunner::run, &runner, 4),
                  UNWARP_E_NOMEM);
        EXPECT_EQ(src, src_before);
        EXPECT_EQ(out, out_before);
    }
}

// ---- When the runner is called ---------------------------------------------

TEST(ParallelSplit, SmallFramesNeverCallTheRunnerAndLargeOnesCallItOncePerStage) {
    struct SplitCase {
        const char* name;
        int32_t width, height;
        int32_t filter_mode;
        int calls;  // conditioning (when a pass runs) and sampling
    };
    const SplitCase cases[] = {
        {"8x6, filtered", 8, 6, 1, 0},
        {"100x100, filtered", 100, 100, 1, 0},  // too little work for two bands
        {"320x240, unconditioned", 320, 240, 0, 1},
        {"320x240, filtered", 320, 240, 2, 2},
    };
    for (const SplitCase& k : cases) {
        SCOPED_TRACE(k.name);
        FrameContext f(k.width, k.height);
        ASSERT_EQ(unwarp_option(f.handle(), 0, k.filter_mode, 0, 0, 0, 0), UNWARP_OK);
        std::vector<uint8_t> src = pattern(f.pixels()), out(f.cells());
        // Each call gets its own copy of the source, because the plain call conditions it in place
        // and would hand changed pixels to the parallel one.
        std::vector<uint8_t> plain_src = src, plain_out(f.cells());
        ASSERT_EQ(unwarp_image(f.handle(), plain_src.data(), plain_out.data()), UNWARP_OK);
        OrderedRunner runner;
        runner.order = TaskOrder::reverse;
        EXPECT_EQ(unwarp_image_parallel(f.handle(), src.data(), out.data(), OrderedRunner::run,
                                        &runner, 8),
                  UNWARP_OK);
        // 0 means the whole frame was done on the calling thread. Otherwise it is one call per
        // stage, not one per band: 8 tasks still make 2 calls for the filtered 320x240 frame.
        EXPECT_EQ(runner.calls, k.calls);
        EXPECT_EQ(src, plain_src);
        EXPECT_EQ(out, plain_out);
        // One task never calls the runner, whatever the size.
        OrderedRunner single;
        // The source has already been conditioned by the call before, so only the status and the
        // number of runner calls are checked here, not the pixels.
        EXPECT_EQ(unwarp_image_parallel(f.handle(), src.data(), out.data(), OrderedRunner::run,
                                        &single, 1),
                  UNWARP_OK);
        EXPECT_EQ(single.calls, 0);
    }
}

TEST(ParallelSplit, BandsNeverExceedTheTasksTheRowsOrTheWork) {
    // The band count is the smallest of the tasks, the rows, the total work divided by the minimum
    // work, and kMaxBands. It is at least 1 when there are rows and 0 when there are none.
    struct CountCase {
        uint32_t tasks;
        int64_t rows, work_per_row, min_work;
        uint32_t bands;
    };
    // In the first case 1536 * 2048 / 16384 is 192, so the 8 tasks are the limit. In the third,
    // 10000 / 16384 rounds down to 0 and is raised to 1. The last has 2^50 units of work, too many
    // for 32 bits, so the product must be formed in 64.
    const CountCase cases[] = {
        {8, 1536, 2048, unwarp::kMinBandWork, 8},
        {8, 3, 100000, unwarp::kMinBandWork, 3},  // rows
        {8, 100, 100, unwarp::kMinBandWork, 1},   // work
        {8, 100, 400, unwarp::kMinBandWork, 2},   // 40000 / 16384
        {1000, 20, 1, 1, 20},
        {5, 0, 10, 1, 0},
        {0xFFFFFFFFu, 1 << 30, 1 << 20, 1, unwarp::kMaxBands},  // no overflow
    };
    for (const CountCase& k : cases) {
        OrderedRunner runner;
        const unwarp::BandRunner bands{OrderedRunner::run, &runner, k.tasks, k.min_work};
        EXPECT_EQ(unwarp::band_count(bands, k.rows, k.work_per_row), k.bands)
            << k.tasks << " tasks, " << k.rows << " rows";
    }
    // Bands cover the rows once, in order, sizes differing by at most one.
    for (int32_t rows : {1, 7, 100}) {
        // The count goes no higher than the number of rows, so every band has at least one.
        for (uint32_t count = 1; count <= static_cast<uint32_t>(rows); ++count) {
            int32_t next = 0;
            for (uint32_t b = 0; b < count; ++b) {
                const unwarp::Band band = unwarp::band_rows(rows, count, b);
                // Each band begins where the one before ended, which rules out gaps and overlaps;
                // the check after the loop makes sure the last one ends at the final row.
                EXPECT_EQ(band.begin, next);
                // 100 rows in 7 bands: 100 / 7 is 14, so every band has 14 or 15 rows, and two of
                // them must have 15 to make up the 100.
                EXPECT_GE(band.end - band.begin, rows / static_cast<int32_t>(count));
                EXPECT_LE(band.end - band.begin, rows / static_cast<int32_t>(count) + 1);
                next = band.end;
            }
            EXPECT_EQ(next, rows);
        }
    }
}

TEST(ParallelRebuild, AnUpdateWithUnchangedSizesAllocatesNothing) {
    Context c;
    apply(c.handle(), identity_params(300, 200));
    // Counting starts after apply has allocated the tables, so the numbers below belong to the
    // update alone.
    const CountingAllocator& counting = c.count_allocations();
    OrderedRunner runner;
    ASSERT_EQ(unwarp_update_parallel(c.handle(), OrderedRunner::run, &runner, 4), UNWARP_OK);
    EXPECT_EQ(runner.calls, 2);  // column profiles, then map rows
    EXPECT_EQ(counting.allocations, 0);
    EXPECT_EQ(counting.releases, 0);
}

}  // namespace
}  // namespace unwarp_test
