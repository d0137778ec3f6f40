// --threads: every thread count gives the bytes of the plain library calls,
// for one image, a batch (messages and exit status included) and a raw
// stream.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame_pool.h"
#include "gray_reader.h"
#include "test_images.h"
#include "unwarp.h"

namespace unwarp_tools::testing {
namespace {

#if UNWARP_HOST_THREADS

constexpr int32_t kWidth = 400, kHeight = 300;

// Frame n: noise, so that a misplaced band or a filter row taken from the
// wrong neighbour shows.
Image noisy_frame(int n) {
    Image image(kWidth, kHeight, 1);
    uint32_t state = 2654435761u * static_cast<uint32_t>(n + 1);
    for (uint8_t& sample : image.samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

// Large enough for the library to split frames and rebuilds into bands.
const std::vector<std::string> kGeometry = {"--grid",        "20,15,380,10,10,290,390,285",
                                            "--target",      "320,240",
                                            "--perspective", "6,-4,3,8",
                                            "--quality",     "bicubic",
                                            "--filter",      "smooth",
                                            "--tone",        "20"};
const std::vector<std::string> kMosaic = {
    "--grid", "20,15,380,10,10,290,390,285", "--target", "320,240", "--filter", "mosaic", "--rgb"};

// The thread counts compared; empty: the default.
const std::vector<std::vector<std::string>> kThreadCounts = {
    {"--threads", "1"}, {"--threads", "2"}, {"--threads=7"}, {}, {"--threads", "0"}};

std::string shown(const std::vector<std::string>& threads) {
    std::string text;
    for (const std::string& word : threads) text += (text.empty() ? "" : " ") + word;
    return text.empty() ? "no --threads" : text;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What one run leaves: its status, its streams and its files' bytes.
struct Result {
    int exit_code = -1;
    std::string out, err;
    std::vector<std::string> files;
    bool operator==(const Result& o) const {
        return exit_code == o.exit_code && out == o.out && err == o.err && files == o.files;
    }
};

struct Mode {
    const char* name;
    // Runs the tool with `flags` in a fresh folder.
    Result (*run)(const std::vector<std::string>& flags);
};

Result single_image(const std::vector<std::string>& flags, const std::vector<std::string>& kind) {
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), noisy_frame(0));
    const ToolRun run = run_tool(
        scratch, joined(joined(kind, flags), {scratch.path("in.png"), scratch.path("out.png")}));
    return {run.exit_code, run.out, run.err, {read_text_file(scratch.path("out.png"))}};
}

Result batch(const std::vector<std::string>& flags) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path("in"));
    // Frames that fail among those that don't: messages and status must
    // come in input order whatever frame finishes first. f1 fails only once
    // a large image is decoded, f2 at once, so with workers f2's failure is
    // known first.
    for (int n = 0; n < 9; ++n) {
        const std::string name = scratch.path("in/f" + std::to_string(n) + ".png");
        if (n == 1) {
            Image large(1500, 1500, 1);
            for (std::size_t i = 0; i < large.samples.size(); ++i) {
                large.samples[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
            }
            write_png_file(name, large);
        } else if (n == 2) {
            write_text_file(name, "not an image");
        } else if (n == 6) {
            write_png_file(name, ramp_image(20, 10));
        } else {
            write_png_file(name, noisy_frame(n));
        }
    }
    const ToolRun run = run_tool(
        scratch, joined(joined(kGeometry, flags), {scratch.path("in"), "-o", scratch.path("out")}));
    // Messages name the scratch folder, which differs from run to run.
    std::string err = run.err;
    const std::string root = scratch.path("");
    for (std::size_t at = err.find(root); at != std::string::npos; at = err.find(root, at)) {
        err.replace(at, root.size(), "DIR/");
    }
    Result result{run.exit_code, run.out, err, {}};
    for (int n = 0; n < 9; ++n) {
        const std::string name = scratch.path("out/f" + std::to_string(n) + ".png");
        result.files.push_back(std::filesystem::exists(name) ? read_text_file(name) : "(none)");
    }
    return result;
}

Result raw_stream(const std::vector<std::string>& flags) {
    ScratchDir scratch;
    std::string stream;
    for (int n = 0; n < 4; ++n) {
        const Image frame = noisy_frame(n);
        stream.append(frame.samples.begin(), frame.samples.end());
    }
    write_text_file(scratch.path("frames.raw"), stream);
    const ToolRun run = run_tool(
        scratch,
        joined(joined(kGeometry, flags),
               {"--raw", std::to_string(kWidth) + "," + std::to_string(kHeight), "-", "-"}),
        RunOptions(scratch.path("frames.raw")));
    return {run.exit_code, run.out, run.err, {}};
}

const Mode kModes[] = {
    {"single_gray", [](const std::vector<std::string>& f) { return single_image(f, kGeometry); }},
    {"single_mosaic", [](const std::vector<std::string>& f) { return single_image(f, kMosaic); }},
    {"batch", batch},
    {"raw_stream", raw_stream},
};

class ThreadCount : public ::testing::TestWithParam<Mode> {};

TEST_P(ThreadCount, GivesTheBytesOfOneThread) {
    const Mode& mode = GetParam();
    const Result one = mode.run(kThreadCounts[0]);
    // The batch's first failing frame has the wrong size (status 4); the
    // other modes succeed.
    EXPECT_EQ(one.exit_code, std::string(mode.name) == "batch" ? 4 : 0) << one.err;
    for (std::size_t i = 1; i < kThreadCounts.size(); ++i) {
        const Result other = mode.run(kThreadCounts[i]);
        EXPECT_TRUE(other == one) << shown(kThreadCounts[i]) << " differs from --threads 1\n"
                                  << other.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, ThreadCount, ::testing::ValuesIn(kModes),
                         [](const auto& row) { return std::string(row.param.name); });

// One thread is the library's plain call.
TEST(Threads, OneThreadIsThePlainLibraryCall) {
    void* ctx = nullptr;
    ASSERT_EQ(unwarp_init(&ctx), UNWARP_OK);
    unwarp_size_origin(ctx, kWidth, kHeight);
    unwarp_grid(ctx, 20, 15, 380, 10, 10, 290, 390, 285);
    unwarp_perspective(ctx, 6, -4, 3, 8);
    unwarp_quality(ctx, 2);
    unwarp_linear(ctx, 20);
    unwarp_option(ctx, 0, 1, 0, 0, 0, 0);
    unwarp_size_target(ctx, 320, 240);
    Image frame = noisy_frame(0);
    std::vector<uint8_t> want(320 * 240);
    ASSERT_EQ(unwarp_image(ctx, frame.samples.data(), want.data()), UNWARP_OK);
    unwarp_free(ctx);

    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), noisy_frame(0));
    for (const auto& threads : kThreadCounts) {
        const ToolRun run = run_tool(
            scratch,
            joined(joined(kGeometry, threads), {scratch.path("in.png"), scratch.path("out.png")}));
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(read_gray_image(scratch.path("out.png")).samples, want) << shown(threads);
    }
}

// --threads 0 means the CPUs the process may run on, as taskset limits them.
TEST(Threads, ZeroIsOnePerCpuOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (const int cpus : {2, 3}) {
        if (CPU_COUNT(&all) < cpus) GTEST_SKIP() << "fewer than " << cpus << " CPUs";
        cpu_set_t some;
        CPU_ZERO(&some);
        int taken = 0;
        for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE} && taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(unwarp_tools::usable_cpus(), uint32_t(cpus));
        if (unwarp_tools::frame_pool_available()) {
            EXPECT_EQ(unwarp_tools::FramePool(0).threads(), uint32_t(cpus));
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    }
}

// The help lists --threads; the calibration file's keys leave it out.
TEST(Threads, IsAnOptionButNoCalibrationKey) {
    ScratchDir scratch;
    const ToolRun help = run_tool(scratch, {"--help"});
    ASSERT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("\n  -j, --threads N "), std::string::npos) << help.out;
    // The key list runs from "--calibration" to the "; options given" after it.
    const std::size_t keys = help.out.find("  --calibration");
    const std::size_t end = help.out.find("; options given", keys);
    ASSERT_NE(end, std::string::npos) << help.out;
    const std::string key_list = help.out.substr(keys, end - keys);
    EXPECT_NE(key_list.find("mirror-y"), std::string::npos) << key_list;
    EXPECT_EQ(key_list.find("threads"), std::string::npos) << key_list;
}

#else

TEST(Threads, IsNotOfferedWithoutThePool) {
    ScratchDir scratch;
    const ToolRun help = run_tool(scratch, {"--help"});
    ASSERT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.find("--threads"), std::string::npos) << help.out;
}

#endif

}  // namespace
}  // namespace unwarp_tools::testing
