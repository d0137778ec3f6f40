// libunwarp against OpenCV on the bench geometry (2592 x 1944 sensor frame
// rectified to 2048 x 1536 through a tilted quadrilateral), one thread each,
// in one process. Every row alternates the contenders run by run and
// reports medians, so a machine whose speed drifts affects both alike.
// OpenCV remaps with 16-bit fixed-point maps built from the library's own
// sampling positions, so both walk the same memory pattern; its nearest
// remaps (grayscale and mosaic) get the integer positions alone, without the
// fraction map that would send them down OpenCV's slower general path.
//
// Run: build/bench/versus_opencv [runs [level]]   (default 21 runs per
// contender, on the best level this machine offers; a level name such as
// x86_avx2 forces that level instead)
#include <algorithm>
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
#include "unwarp.h"

namespace {

using namespace unwarp_bench;

using Clock = std::chrono::steady_clock;

// The call through std::function is part of the measured time, a fixed cost that is tiny beside
// work lasting milliseconds.
double milliseconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the recorded run order survives. An even count averages the two middle
// values: 1, 2, 4, 9 yields 3. At least one value is required.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::vector<uint8_t> sensor_frame(uint32_t seed) { return noise_frame(kSensorPixels, seed); }

// Plain settings that configured_context applies; dark and bright frames are needed only when
// `conditioned` is set.
struct Options {
    int32_t quality = 0;
    bool conditioned = false;
};

// The bench calibration, on the given kernel level.
void* configured_context(unwarp::KernelLevel level, const Options& o, const uint8_t* dark,
                         const uint8_t* bright) {
    // The level is forced before any calibration, so the map and all later calls on this context
    // use the requested kernels. The short-circuit matters: the context is dereferenced only once
    // unwarp_init has succeeded. Failure exits, so callers never see a null context, and they
    // release the result with unwarp_free.
    void* ctx = nullptr;
    if (unwarp_init(&ctx) != UNWARP_OK ||
        !unwarp::force_kernel_level(static_cast<UnwarpContext*>(ctx)->kernels, level)) {
        std::fprintf(stderr, "cannot create a context on the requested level\n");
        std::exit(1);
    }
    set_bench_calibration(ctx);
    unwarp_quality(ctx, o.quality);
    // The dark and bright pointers are read only in this branch, which is why callers without
    // conditioning may pass nullptr.
    if (o.conditioned) {
        unwarp_uniform(ctx, dark, bright);
        unwarp_linear(ctx, 20);
        unwarp_option(ctx, 1, 1, 0, 0, 0, 0);
    }
    unwarp_size_target(ctx, kTargetWidth, kTargetHeight);
    return ctx;
}

// OpenCV's maps from the library's positions: the query's integer position
// plus the cell's fractions, converted to OpenCV's 16-bit fixed-point form,
// and the integer positions alone for nearest sampling.
void opencv_maps(void* ctx, cv::Mat& map1, cv::Mat& map2, cv::Mat& index) {
    const UnwarpContext& c = *static_cast<UnwarpContext*>(ctx);
    cv::Mat map_x(kTargetHeight, kTargetWidth, CV_32FC1),
        map_y(kTargetHeight, kTargetWidth, CV_32FC1);
    // Two signed 16-bit channels hold x and y; sensor coordinates stay below 2592, well within the
    // range of a short.
    index.create(kTargetHeight, kTargetWidth, CV_16SC2);
    for (int32_t y = 0; y < kTargetHeight; ++y) {
        for (int32_t x = 0; x < kTargetWidth; ++x) {
            int32_t sx = 0, sy = 0;
            unwarp_get_ori_offset(ctx, x, y, &sx, &sy);
            index.at<cv::Vec2s>(y, x) = cv::Vec2s(static_cast<short>(sx), static_cast<short>(sy));
            // Row-major index of the target pixel into the context's fraction arrays: x = 5, y = 1
            // gives 2048 + 5 = 2053.
            const std::size_t e = std::size_t(y) * kTargetWidth + std::size_t(x);
            // Fractions count in 256ths of a pixel, so sx = 100 with a fraction of 64 becomes
            // 100.25. The sum is exact in a float at these sizes.
            map_x.at<float>(y, x) =
                static_cast<float>(sx) + static_cast<float>(c.frac_x[e]) / 256.0f;
            map_y.at<float>(y, x) =
                static_cast<float>(sy) + static_cast<float>(c.frac_y[e]) / 256.0f;
        }
    }
    // Splits the float maps into integer positions in map1 and interpolation table indices in
    // map2. OpenCV keeps 5 fraction bits, so positions are rounded to 1/32 pixel here.
    cv::convertMaps(map_x, map_y, map1, map2, CV_16SC2);
}

struct Contender {
    std::string name;
    std::function<void()> prepare;  // untimed, before every run
    std::function<void()> run;
    std::vector<double> times;
};

// Runs the contenders in turn, `runs` times each, and returns their medians.
std::vector<double> race(std::vector<Contender>& contenders, int runs) {
    // Besides warming caches, this lets OpenCV allocate its output matrices, which later runs of
    // the same size and type reuse.
    for (Contender& c : contenders) {  // one warm-up run each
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

void print_header() {
    std::printf("%-44s %10s %12s %12s %9s %9s\n", "work (median ms)", "OpenCV", "unwarp scal",
                "unwarp best", "vs OpenCV", "vs scalar");
}

// Both ratios divide by the best level's time, so above 1 means the best level is faster: 12 ms
// for OpenCV against 4 ms prints 3.00x.
void print_row(const char* work, double opencv, double scalar, double best) {
    std::printf("%-44s %10.2f %12.2f %12.2f %8.2fx %8.2fx\n", work, opencv, scalar, best,
                opencv / best, scalar / best);
}

// Holds the buffers shared by the rows, so contenders of a race read and write the same memory.
// The lambdas and matrix headers in main point into it, so it has to outlive them.
struct Bench {
    Bench(int run_count, unwarp::KernelLevel level) : runs(run_count), best(level) {}
    int runs;
    unwarp::KernelLevel best;
    std::vector<uint8_t> frame = sensor_frame(7);
    std::vector<uint8_t> dark = std::vector<uint8_t>(kSensorPixels, 12);
    std::vector<uint8_t> bright = std::vector<uint8_t>(kSensorPixels, 230);
    std::vector<uint8_t> src = std::vector<uint8_t>(kSensorPixels);
    std::vector<uint8_t> dst = std::vector<uint8_t>(kTargetPixels);
    cv::Mat cv_src = cv::Mat(kSensorHeight, kSensorWidth, CV_8UC1);
    cv::Mat cv_dst;

    // Refreshes both sources whichever contender comes next. The library conditions its source in
    // place, so without this a second run would start from an already corrected frame. One plain
    // memcpy into cv_src works because a freshly allocated matrix has no gaps between rows.
    void fresh_source() {
        std::memcpy(src.data(), frame.data(), kSensorPixels);
        std::memcpy(cv_src.data, frame.data(), kSensorPixels);
    }

    // One grayscale row: libunwarp on the scalar and the best level against
    // the given OpenCV pipeline.
    void grayscale_row(const char* work, const Options& o, const std::function<void()>& opencv) {
        void* scalar =
            configured_context(unwarp::KernelLevel::scalar, o, dark.data(), bright.data());
        void* fast = configured_context(best, o, dark.data(), bright.data());
        // The order opencv, scalar, best is fixed by the m[0], m[1], m[2] that go to print_row.
        // The lambdas capture both contexts by reference, so these are freed after the race has
        // returned.
        std::vector<Contender> c = {
            {"opencv", [&] { fresh_source(); }, opencv, {}},
            {"scalar",
             [&] { fresh_source(); },
             [&] { unwarp_image(scalar, src.data(), dst.data()); },
             {}},
            {"best",
             [&] { fresh_source(); },
             [&] { unwarp_image(fast, src.data(), dst.data()); },
             {}},
        };
        const std::vector<double> m = race(c, runs);
        print_row(work, m[0], m[1], m[2]);
        unwarp_free(scalar);
        unwarp_free(fast);
    }
};

// N host threads rectifying frames on one context, each with its own
// buffers; output Mpix/s and the per-thread efficiency against one thread.
void scaling_rows(unwarp::KernelLevel level, int32_t quality, int frames_per_thread) {
    void* ctx = configured_context(level, Options{quality, false}, nullptr, nullptr);
    const std::vector<uint8_t> frame = sensor_frame(3);
    double single_rate = 0.0;
    // One thread has to come first, because its rate is the divisor for the efficiency of the rows
    // after it.
    for (int threads : {1, 2, 4, 8}) {
        // Each thread gets its own source and output, so the context is the one object they share.
        // The sources are not refreshed between frames, which works because this context applies
        // no conditioning.
        std::vector<std::vector<uint8_t>> sources(static_cast<std::size_t>(threads), frame);
        std::vector<std::vector<uint8_t>> outputs(static_cast<std::size_t>(threads),
                                                  std::vector<uint8_t>(kTargetPixels));
        std::vector<double> rates;
        for (int repeat = 0; repeat < 5; ++repeat) {
            // Starting and joining the threads falls inside the timing; the batch of frames per
            // thread spreads that cost.
            const double ms = milliseconds_of([&] {
                std::vector<std::thread> pool;
                for (int t = 0; t < threads; ++t) {
                    // The index is captured by value, since the loop changes t while earlier
                    // threads are still running.
                    pool.emplace_back([&, t] {
                        for (int f = 0; f < frames_per_thread; ++f) {
                            unwarp_image(ctx, sources[std::size_t(t)].data(),
                                         outputs[std::size_t(t)].data());
                        }
                    });
                }
                for (std::thread& th : pool) th.join();
            });
            // Pixels per millisecond divided by 1000 gives Mpix/s: 4 threads x 20 frames x 3145728
            // pixels in 1000 ms is about 251.7.
            rates.push_back(double(threads) * frames_per_thread * double(kTargetPixels) /
                            (ms * 1e3));
        }
        const double rate = median(rates);
        if (threads == 1) single_rate = rate;
        // Efficiency compares with perfect scaling: 300 Mpix/s on one thread and 900 on four gives
        // 900 / (4 x 300) = 0.75. Any quality other than 1 is labelled bicubic, so callers pass 1
        // or 2.
        std::printf("%-10s %2d threads %10.1f Mpix/s   efficiency %.2f\n",
                    quality == 1 ? "bilinear" : "bicubic", threads, rate,
                    rate / (threads * single_rate));
    }
    unwarp_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    // At least 15 runs are made, also when the argument is not a number and atoi returns 0.
    const int runs = argc > 1 ? std::max(15, std::atoi(argv[1])) : 21;
    // Keeps OpenCV from spreading its calls over several cores, which would break the one-thread
    // comparison.
    cv::setNumThreads(1);
    unwarp::KernelLevel level = unwarp::best_kernel_level(unwarp::detect_cpu_features());
    // The name has to be parsed first, since that step stores the level whose availability is then
    // tested. Without a second argument neither check runs and the detected level stands.
    if (argc > 2 && (!unwarp::kernel_level_from_name(argv[2], &level) ||
                     !unwarp::kernel_level_available(level, unwarp::detect_cpu_features()))) {
        std::fprintf(stderr, "no available kernel level named '%s'\n", argv[2]);
        return 1;
    }
    Bench b(runs, level);
    std::printf("libunwarp level: %s; %d runs per contender, medians\n",
                unwarp::kernel_level_name(b.best), runs);
    print_header();

    cv::Mat map1, map2, index_map;
    {
        // This context exists only to supply positions. The matrices own their data, so it can be
        // freed at once, and since all contexts share one calibration the maps fit every later
        // row.
        void* maps_ctx =
            configured_context(unwarp::KernelLevel::scalar, Options{1, false}, nullptr, nullptr);
        opencv_maps(maps_ctx, map1, map2, index_map);
        unwarp_free(maps_ctx);
    }
    b.grayscale_row("nearest", Options{0, false}, [&] {
        cv::remap(b.cv_src, b.cv_dst, index_map, cv::Mat(), cv::INTER_NEAREST);
    });
    b.grayscale_row("bilinear", Options{1, false},
                    [&] { cv::remap(b.cv_src, b.cv_dst, map1, map2, cv::INTER_LINEAR); });
    b.grayscale_row("bicubic", Options{2, false},
                    [&] { cv::remap(b.cv_src, b.cv_dst, map1, map2, cv::INTER_CUBIC); });

    // These headers wrap the vectors in b without copying them, so OpenCV and the library correct
    // with the same dark and bright values.
    const cv::Mat cv_dark(kSensorHeight, kSensorWidth, CV_8UC1, b.dark.data());
    const cv::Mat cv_bright(kSensorHeight, kSensorWidth, CV_8UC1, b.bright.data());
    cv::Mat lut(1, 256, CV_8UC1), range, offset, scaled, toned, blurred;
    // Tone curve with a sine bump that leaves both ends in place: 0 stays 0, 128 rises to 148 and
    // 255 stays 255.
    for (int i = 0; i < 256; ++i)
        lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(i + 20 * std::sin(i * 3.14 / 255));
    b.grayscale_row("flat-field + tone + smoothing + bilinear", Options{1, true}, [&] {
        cv::subtract(cv_bright, cv_dark, range);
        cv::subtract(b.cv_src, cv_dark, offset);
        // Maps the span from dark to bright onto 0 to 235, and the next step lifts it by 10. With
        // dark 12 and bright 230, a pixel of 12 ends at 10 and one of 230 at (218 x 235 / 218) +
        // 10 = 245. Pixels below dark saturate to 0 in the subtraction and end at 10 too.
        cv::divide(offset, range, scaled, 235.0);
        cv::add(scaled, cv::Scalar(10), scaled);
        cv::LUT(scaled, lut, toned);
        cv::GaussianBlur(toned, blurred, cv::Size(3, 3), 0);
        cv::remap(blurred, b.cv_dst, map1, map2, cv::INTER_LINEAR);
    });

    {
        void* scalar =
            configured_context(unwarp::KernelLevel::scalar, Options{0, false}, nullptr, nullptr);
        void* fast = configured_context(b.best, Options{0, false}, nullptr, nullptr);
        std::vector<uint8_t> red(kTargetPixels), green(kTargetPixels), blue(kTargetPixels);
        cv::Mat colour, colour_out;
        std::vector<Contender> c = {
            {"opencv",
             [&] { b.fresh_source(); },
             [&] {
                 // OpenCV demosaics the whole sensor frame before remapping three channels,
                 // whereas the library calls below go from mosaic to planes in one step.
                 cv::cvtColor(b.cv_src, colour, cv::COLOR_BayerGR2BGR);
                 cv::remap(colour, colour_out, index_map, cv::Mat(), cv::INTER_NEAREST);
             },
             {}},
            {"scalar",
             [&] { b.fresh_source(); },
             [&] {
                 unwarp_image_to_rgb(scalar, b.src.data(), red.data(), green.data(), blue.data());
             },
             {}},
            {"best",
             [&] { b.fresh_source(); },
             [&] {
                 unwarp_image_to_rgb(fast, b.src.data(), red.data(), green.data(), blue.data());
             },
             {}},
        };
        const std::vector<double> m = race(c, runs);
        print_row("GRBG mosaic -> three planes (vs Bayer+remap)", m[0], m[1], m[2]);
        unwarp_free(scalar);
        unwarp_free(fast);
    }

    {
        // The rebuild, in OpenCV bilinear frames (lower is better).
        void* scalar =
            configured_context(unwarp::KernelLevel::scalar, Options{1, false}, nullptr, nullptr);
        void* fast = configured_context(b.best, Options{1, false}, nullptr, nullptr);
        std::vector<Contender> c = {
            {"opencv",
             [] {},
             [&] { cv::remap(b.cv_src, b.cv_dst, map1, map2, cv::INTER_LINEAR); },
             {}},
            {"scalar", [] {}, [&] { unwarp_update(scalar); }, {}},
            {"best", [] {}, [&] { unwarp_update(fast); }, {}},
        };
        const std::vector<double> m = race(c, runs);
        // The last column divides the other way round from print_row: a 6 ms rebuild against a 4
        // ms remap prints 1.50, the number of frames one rebuild costs.
        std::printf("%-44s %10.2f %12.2f %12.2f %8.2f  frames (update / OpenCV bilinear)\n",
                    "unwarp_update of the 2048 x 1536 map", m[0], m[1], m[2], m[2] / m[0]);
        unwarp_free(scalar);
        unwarp_free(fast);
    }

    std::printf("\nThread scaling, one context, distinct buffers, level %s:\n",
                b.best == unwarp::KernelLevel::scalar ? "scalar" : "best");
    scaling_rows(b.best, 1, 20);
    scaling_rows(b.best, 2, 8);
    return 0;
}
