// Latency of one frame through the parallel extension against OpenCV, on
// the bench scene (2592 x 1944 sensor frame to 2048 x 1536), in one
// process: libunwarp at 1, 2, 4 and 8 tasks on one libunwarp_threads pool of
// 8 threads, OpenCV with its default thread count, with 8 threads and with
// 1. Every row alternates the contenders run by run and reports medians.
// Then the rebuild at 1 and 8 tasks, warm (tables kept) and on fresh pages
// (tables released before every run), in OpenCV bilinear frames of one
// thread; and the pool's own cost per run with empty tasks.
//
// OpenCV's nearest remap gets the integer map alone (its fast path, and
// exactly the positions the library's nearest reads); the other samplers get
// 16-bit fixed-point maps with the library's fractions.
//
// Run: build/bench/parallel_latency [runs]   (default 31 runs per contender)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_scene.h"
#include "context/context.h"
#include "kernels/kernel_levels.h"
#include "tables/rebuild.h"
#include "unwarp.h"
#include "unwarp_parallel.h"
#include "unwarp_threads.h"

namespace {

using namespace unwarp_bench;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPoolThreads = 8;
// 1, 2, 4 and 8 tasks; then 32 tasks on the same 8 threads, which balances
// better when the threads do not all start at once.
constexpr uint32_t kTaskCounts[] = {1, 2, 4, 8, 32};

double milliseconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Contender {
    std::string name;
    std::function<void()> prepare;  // untimed, before every run
    std::function<void()> run;
    std::vector<double> times;
};

std::vector<double> race(std::vector<Contender>& contenders, int runs) {
    for (Contender& c : contenders) {
        c.prepare();
        c.run();
    }
    for (int r = 0; r < runs; ++r) {
        for (Contender& c : contenders) {
            c.prepare();
            c.times.push_back(milliseconds_of(c.run));
        }
    }
    std::vector<double> medians;
    for (const Contender& c : contenders) medians.push_back(median(c.times));
    return medians;
}

struct Options {
    int32_t quality = 0;
    bool conditioned = false;
};

void* configured_context(const Options& o, const uint8_t* dark, const uint8_t* bright) {
    void* ctx = nullptr;
    if (unwarp_init(&ctx) != UNWARP_OK) std::exit(1);
    set_bench_calibration(ctx);
    unwarp_quality(ctx, o.quality);
    if (o.conditioned) {
        unwarp_uniform(ctx, dark, bright);
        unwarp_linear(ctx, 20);
        unwarp_option(ctx, 1, 1, 0, 0, 0, 0);
    }
    unwarp_size_target(ctx, kTargetWidth, kTargetHeight);
    return ctx;
}

// OpenCV's maps from the library's positions: the integer positions alone
// (for nearest), and the 16-bit fixed-point pair with the fractions.
struct OpenCvMaps {
    cv::Mat index;            // CV_16SC2, integer positions
    cv::Mat fixed, fraction;  // CV_16SC2 + CV_16UC1
};

OpenCvMaps opencv_maps(void* ctx) {
    const UnwarpContext& c = *static_cast<UnwarpContext*>(ctx);
    cv::Mat map_x(kTargetHeight, kTargetWidth, CV_32FC1),
        map_y(kTargetHeight, kTargetWidth, CV_32FC1);
    OpenCvMaps maps;
    maps.index.create(kTargetHeight, kTargetWidth, CV_16SC2);
    for (int32_t y = 0; y < kTargetHeight; ++y) {
        for (int32_t x = 0; x < kTargetWidth; ++x) {
            int32_t sx = 0, sy = 0;
            unwarp_get_ori_offset(ctx, x, y, &sx, &sy);
            const std::size_t e = std::size_t(y) * kTargetWidth + std::size_t(x);
            maps.index.at<cv::Vec2s>(y, x) =
                cv::Vec2s(static_cast<short>(sx), static_cast<short>(sy));
            map_x.at<float>(y, x) =
                static_cast<float>(sx) + static_cast<float>(c.frac_x[e]) / 256.0f;
            map_y.at<float>(y, x) =
                static_cast<float>(sy) + static_cast<float>(c.frac_y[e]) / 256.0f;
        }
    }
    cv::convertMaps(map_x, map_y, maps.fixed, maps.fraction, CV_16SC2);
    return maps;
}

struct Row {
    std::string work;
    double opencv_default, opencv_8, opencv_1;
    double tasks[5];
};

void print_header(int opencv_threads) {
    std::printf("%-24s %8s %7s %7s %7s %7s %7s %7s %7s %6s %6s %6s %6s %6s\n", "median ms",
                "cv dflt", "cv 8", "cv 1", "1 task", "2 tasks", "4 tasks", "8 tasks", "32 t",
                "8 eff", "32 eff", "1:cv1", "8:cv8", "8:cvdf");
    std::printf(
        "%-24s (OpenCV default: %d threads; eff = speed-up over 1 task / 8; x:cvN = libunwarp at x "
        "tasks / OpenCV at N threads, below 1 is faster)\n",
        "", opencv_threads);
}

void print_row(const Row& r) {
    // Ratios: efficiency of 8 tasks (8-task speed-up / 8), and libunwarp's
    // latency divided by OpenCV's (below 1: libunwarp is faster).
    std::printf(
        "%-24s %8.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %6.2f %6.2f %6.2f %6.2f %6.2f\n",
        r.work.c_str(), r.opencv_default, r.opencv_8, r.opencv_1, r.tasks[0], r.tasks[1],
        r.tasks[2], r.tasks[3], r.tasks[4], r.tasks[0] / r.tasks[3] / 8.0,
        r.tasks[0] / r.tasks[4] / 8.0, r.tasks[0] / r.opencv_1, r.tasks[3] / r.opencv_8,
        r.tasks[3] / r.opencv_default);
}

struct Bench {
    int runs = 31;
    int opencv_threads = 1;
    unwarp_threads* pool = nullptr;
    std::vector<uint8_t> frame = noise_frame(kSensorPixels, 7);
    std::vector<uint8_t> dark = std::vector<uint8_t>(kSensorPixels, 12);
    std::vector<uint8_t> bright = std::vector<uint8_t>(kSensorPixels, 230);
    std::vector<uint8_t> src = std::vector<uint8_t>(kSensorPixels);
    std::vector<uint8_t> dst = std::vector<uint8_t>(3 * kTargetPixels);
    cv::Mat cv_src = cv::Mat(kSensorHeight, kSensorWidth, CV_8UC1);
    cv::Mat cv_dst;

    void fresh_source() {
        std::memcpy(src.data(), frame.data(), kSensorPixels);
        std::memcpy(cv_src.data, frame.data(), kSensorPixels);
    }

    // OpenCV at its default, 8 and 1 threads, then libunwarp at each task
    // count, all alternating.
    Row row(const std::string& work, const std::function<void()>& opencv,
            const std::function<void(uint32_t tasks)>& unwarp) {
        std::vector<Contender> c;
        for (int threads : {opencv_threads, 8, 1}) {
            c.push_back({"opencv",
                         [this, threads] {
                             fresh_source();
                             cv::setNumThreads(threads);
                         },
                         opencv,
                         {}});
        }
        for (uint32_t tasks : kTaskCounts) {
            c.push_back(
                {"unwarp", [this] { fresh_source(); }, [unwarp, tasks] { unwarp(tasks); }, {}});
        }
        const std::vector<double> m = race(c, runs);
        cv::setNumThreads(opencv_threads);
        return {work, m[0], m[1], m[2], {m[3], m[4], m[5], m[6], m[7]}};
    }
};

// The pool's own cost per run, with tasks that do nothing but wait until
// every thread has one (so the run really fans out to all of them): back to
// back (the workers are still spinning) and after 5 ms idle (they sleep).
struct FanOut {
    std::atomic<uint32_t> arrived{0};
    static void task(void* self, uint32_t, uint32_t) {
        auto& f = *static_cast<FanOut*>(self);
        f.arrived.fetch_add(1);
        while (f.arrived.load() < kPoolThreads) std::this_thread::yield();
    }
    static int32_t init(void*, uint32_t) { return 0; }
};

void runner_overhead(unwarp_threads* pool) {
    auto one_run = [pool] {
        FanOut f;
        const auto start = Clock::now();
        unwarp_threads_run(pool, &f, FanOut::init, FanOut::task, 0, kPoolThreads);
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    std::vector<double> hot, cold;
    for (int k = 0; k < 2000; ++k) hot.push_back(one_run());
    for (int k = 0; k < 100; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cold.push_back(one_run());
    }
    std::printf(
        "\nPool of %u threads, one run of %u tasks that only wait for one another: %.1f us back to "
        "back, %.1f us after 5 ms idle (medians of 2000 and 100 runs)\n",
        kPoolThreads, kPoolThreads, median(hot), median(cold));
}

// What the memory system allows: reading the bytes a bilinear frame touches
// (source, map and both fractions) and writing its output, at 1 and 8 tasks
// on the pool.
struct Stream {
    std::vector<uint64_t> read;
    std::vector<uint64_t> written;
    uint32_t tasks;
    std::atomic<uint64_t> sum{0};
    static int32_t init(void*, uint32_t) { return 0; }
    static void task(void* self, uint32_t index, uint32_t) {
        auto& s = *static_cast<Stream*>(self);
        const std::size_t r0 = s.read.size() * index / s.tasks,
                          r1 = s.read.size() * (index + 1) / s.tasks;
        uint64_t total = 0;
        for (std::size_t k = r0; k < r1; ++k) total += s.read[k];
        const std::size_t w0 = s.written.size() * index / s.tasks,
                          w1 = s.written.size() * (index + 1) / s.tasks;
        std::fill(s.written.begin() + std::ptrdiff_t(w0), s.written.begin() + std::ptrdiff_t(w1),
                  total);
        s.sum.fetch_add(total);
    }
};

void streaming_floor(unwarp_threads* pool, int runs) {
    Stream s;
    s.read.assign((kSensorPixels + 6 * kTargetPixels) / 8, 1);
    s.written.assign(kTargetPixels / 8, 0);
    double ms[2] = {0, 0};
    const uint32_t counts[2] = {1, kPoolThreads};
    for (int k = 0; k < 2; ++k) {
        s.tasks = counts[k];
        std::vector<double> t;
        for (int r = 0; r < runs; ++r) {
            t.push_back(milliseconds_of(
                [&] { unwarp_threads_run(pool, &s, Stream::init, Stream::task, 0, s.tasks); }));
        }
        ms[k] = median(t);
    }
    std::printf(
        "Streaming floor of a bilinear frame (read %.0f MB, write %.0f MB): 1 task %.2f ms, %u "
        "tasks %.2f ms "
        "(%.1fx; %.1f GB/s)\n",
        double(s.read.size() * 8) / 1e6, double(s.written.size() * 8) / 1e6, ms[0], kPoolThreads,
        ms[1], ms[0] / ms[1], double((s.read.size() + s.written.size()) * 8) / (ms[1] * 1e6));
}

}  // namespace

int main(int argc, char** argv) {
    Bench b;
    b.runs = argc > 1 ? std::max(9, std::atoi(argv[1])) : 31;
    b.opencv_threads = cv::getNumThreads();
    if (unwarp_threads_create(&b.pool, kPoolThreads) != UNWARP_OK) return 1;
    std::printf(
        "libunwarp level %s, pool of %u threads on %u hardware threads; %d runs per contender\n",
        unwarp::kernel_level_name(unwarp::best_kernel_level(unwarp::detect_cpu_features())),
        kPoolThreads, std::thread::hardware_concurrency(), b.runs);
    print_header(b.opencv_threads);

    void* maps_ctx = configured_context(Options{1, false}, nullptr, nullptr);
    const OpenCvMaps maps = opencv_maps(maps_ctx);
    unwarp_free(maps_ctx);

    auto grayscale = [&](const char* work, const Options& o, const std::function<void()>& opencv) {
        void* ctx = configured_context(o, b.dark.data(), b.bright.data());
        print_row(b.row(work, opencv, [&, ctx](uint32_t tasks) {
            unwarp_image_parallel(ctx, b.src.data(), b.dst.data(), unwarp_threads_run, b.pool,
                                  tasks);
        }));
        unwarp_free(ctx);
    };
    grayscale("nearest", Options{0, false},
              [&] { cv::remap(b.cv_src, b.cv_dst, maps.index, cv::Mat(), cv::INTER_NEAREST); });
    grayscale("bilinear", Options{1, false},
              [&] { cv::remap(b.cv_src, b.cv_dst, maps.fixed, maps.fraction, cv::INTER_LINEAR); });
    grayscale("bicubic", Options{2, false},
              [&] { cv::remap(b.cv_src, b.cv_dst, maps.fixed, maps.fraction, cv::INTER_CUBIC); });

    const cv::Mat cv_dark(kSensorHeight, kSensorWidth, CV_8UC1, b.dark.data());
    const cv::Mat cv_bright(kSensorHeight, kSensorWidth, CV_8UC1, b.bright.data());
    cv::Mat lut(1, 256, CV_8UC1), range, offset, scaled, toned, blurred;
    for (int i = 0; i < 256; ++i)
        lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(i + 20 * std::sin(i * 3.14 / 255));
    grayscale("conditioned + bilinear", Options{1, true}, [&] {
        cv::subtract(cv_bright, cv_dark, range);
        cv::subtract(b.cv_src, cv_dark, offset);
        cv::divide(offset, range, scaled, 235.0);
        cv::add(scaled, cv::Scalar(10), scaled);
        cv::LUT(scaled, lut, toned);
        cv::GaussianBlur(toned, blurred, cv::Size(3, 3), 0);
        cv::remap(blurred, b.cv_dst, maps.fixed, maps.fraction, cv::INTER_LINEAR);
    });

    {
        void* ctx = configured_context(Options{0, false}, nullptr, nullptr);
        cv::Mat colour, colour_out;
        uint8_t* planes = b.dst.data();
        print_row(b.row(
            "mosaic (vs Bayer+remap)",
            [&] {
                cv::cvtColor(b.cv_src, colour, cv::COLOR_BayerGR2BGR);
                cv::remap(colour, colour_out, maps.index, cv::Mat(), cv::INTER_NEAREST);
            },
            [&, ctx](uint32_t tasks) {
                unwarp_image_to_rgb_parallel(ctx, b.src.data(), planes, planes + kTargetPixels,
                                             planes + 2 * kTargetPixels, unwarp_threads_run, b.pool,
                                             tasks);
            }));
        unwarp_free(ctx);
    }

    {
        // The rebuild against one OpenCV bilinear frame on one thread.
        void* warm = configured_context(Options{1, false}, nullptr, nullptr);
        void* fresh = configured_context(Options{1, false}, nullptr, nullptr);
        auto update = [&](void* ctx, uint32_t tasks) {
            return
                [&, ctx, tasks] { unwarp_update_parallel(ctx, unwarp_threads_run, b.pool, tasks); };
        };
        auto release = [fresh] { unwarp::release_tables(*static_cast<UnwarpContext*>(fresh)); };
        std::vector<Contender> c = {
            {"opencv",
             [] { cv::setNumThreads(1); },
             [&] { cv::remap(b.cv_src, b.cv_dst, maps.fixed, maps.fraction, cv::INTER_LINEAR); },
             {}},
            {"warm 1", [] {}, update(warm, 1), {}},
            {"warm 8", [] {}, update(warm, 8), {}},
            {"fresh 1", release, update(fresh, 1), {}},
            {"fresh 8", release, update(fresh, 8), {}},
        };
        const std::vector<double> m = race(c, b.runs);
        cv::setNumThreads(b.opencv_threads);
        std::printf(
            "\nRebuild of the 2048 x 1536 map (median ms; in OpenCV bilinear frames of 1 thread, "
            "%.2f ms):\n",
            m[0]);
        std::printf(
            "  warm pages:  1 task %6.2f ms (%.3f frames)   8 tasks %6.2f ms (%.3f frames)\n", m[1],
            m[1] / m[0], m[2], m[2] / m[0]);
        std::printf(
            "  fresh pages: 1 task %6.2f ms (%.3f frames)   8 tasks %6.2f ms (%.3f frames)\n", m[3],
            m[3] / m[0], m[4], m[4] / m[0]);
        unwarp_free(warm);
        unwarp_free(fresh);
    }

    runner_overhead(b.pool);
    streaming_floor(b.pool, b.runs);
    unwarp_threads_free(b.pool);
    return 0;
}
