// The frame calls that leave the caller's frame untouched against the
// in-place calls, on the bench scene (2592 x 1944 to 2048 x 1536) through
// one libunwarp_threads pool: gray frames in tight and padded rows against
// unwarp_image_parallel on a copy made outside the timing (and with the
// one-thread copy a host needed before, timed), and interleaved RGB, BGR
// and RGBx colour against the planes of unwarp_image_to_rgb_parallel. The
// contenders of a block alternate run by run; medians, and ratios to the
// block's first row.
//
// usage: untouched_frames [THREADS] [RUNS]   (default 8 threads, 41 runs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_scene.h"
#include "unwarp.h"
#include "unwarp_parallel.h"
#include "unwarp_threads.h"

namespace {

using namespace unwarp_bench;
using Clock = std::chrono::steady_clock;

// Bytes appended to each row of the padded frame, which makes its stride 2592 + 64 = 2656.
constexpr std::size_t kPadding = 64;

struct Contender {
    std::string name;
    std::function<void()> prepare;  // untimed, before every run
    // The status is checked by race, so a contender has to hand back the library's return code
    // rather than drop it.
    std::function<int32_t()> run;
    // Filled by race alone; the contender lists below leave this field out and rely on the empty
    // default.
    std::vector<double> times = {};
};

// Takes its argument by value so that sorting leaves the caller's run order alone. At least one
// value is required. An even count gives the upper of the two middle values: 1, 2, 4, 9 yields 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void race(const char* title, std::vector<Contender>& contenders, int runs) {
    // Rounds -2 and -1 run in full, checks included, but their times are dropped below, so exactly
    // `runs` values per contender reach the median.
    for (int r = -2; r < runs; ++r) {  // two runs warm the caches
        for (Contender& c : contenders) {
            // Has to come before the clock is read, or the frame copy would count towards the
            // in-place call.
            c.prepare();
            const auto start = Clock::now();
            // A failed call ends the whole process, since a median over calls that did no work
            // would be printed as a very fast result.
            if (c.run() != UNWARP_OK) {
                std::fprintf(stderr, "%s: the call failed\n", c.name.c_str());
                std::exit(1);
            }
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (r >= 0) c.times.push_back(ms);
        }
    }
    std::printf("%s\n", title);
    // The first contender is the baseline, so its own ratio prints as 1.000 and a later row at
    // 1.250 took a quarter longer.
    const double first = median(contenders.front().times);
    for (const Contender& c : contenders) {
        const double m = median(c.times);
        std::printf("  %-52s %8.3f ms  %6.3f\n", c.name.c_str(), m, m / first);
    }
}

// Builds a context on the shared calibration and exits if none can be created, so callers never
// test for null. The caller owns the result and releases it with unwarp_free.
void* bench_context(int32_t quality, int32_t tone, int32_t filter_mode) {
    void* ctx = nullptr;
    if (unwarp_init(&ctx) != UNWARP_OK) std::exit(1);
    set_bench_calibration(ctx);
    unwarp_quality(ctx, quality);
    unwarp_linear(ctx, tone);
    unwarp_option(ctx, 0, filter_mode, 0, 0, 0, 0);
    unwarp_size_target(ctx, kTargetWidth, kTargetHeight);
    return ctx;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t threads = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 8;
    // At least three timed runs are kept: an argument of 1, or text that atoi turns into 0, still
    // gives 3.
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 41;
    unwarp_threads* pool = nullptr;
    if (unwarp_threads_create(&pool, threads) != UNWARP_OK) return 1;
    // The count the pool reports, not the one requested, is printed and used as the task count of
    // the parallel calls.
    const uint32_t tasks = unwarp_threads_count(pool);
    std::printf("bench scene %dx%d -> %dx%d on %u threads, %d runs, medians\n", kSensorWidth,
                kSensorHeight, kTargetWidth, kTargetHeight, tasks, runs);

    const std::vector<uint8_t> frame = noise_frame(kSensorPixels, 7);
    const std::size_t padded_stride = kSensorWidth + kPadding;
    // The vector starts zeroed and the loop copies 2592 bytes per row, so the 64 bytes after each
    // row stay zero.
    std::vector<uint8_t> padded(padded_stride * kSensorHeight);
    for (int32_t y = 0; y < kSensorHeight; ++y) {
        std::memcpy(padded.data() + std::size_t(y) * padded_stride,
                    frame.data() + std::size_t(y) * kSensorWidth, kSensorWidth);
    }
    // Four bytes per target pixel fit the widest output, RGBx. Gray uses the first quarter and
    // three planes use three quarters.
    std::vector<uint8_t> copy(frame.size()), out(4 * kTargetPixels);
    const std::function<void()> nothing = [] {};
    // Both vectors have the same size, so the assignment reuses the storage and no allocation
    // takes place between runs.
    const std::function<void()> fresh_copy = [&] { copy = frame; };

    struct Gray {
        const char* name;
        int32_t quality, tone, filter_mode;
    };
    for (const Gray g :
         {Gray{"nearest", 0, 0, 0}, Gray{"bilinear", 1, 0, 0}, Gray{"bicubic", 2, 0, 0},
          Gray{"bilinear, tone and smoothing", 1, 30, 1}}) {
        void* ctx = bench_context(g.quality, g.tone, g.filter_mode);
        std::vector<Contender> c = {
            {"unwarp_image_parallel, in place (copy untimed)", fresh_copy,
             [&] {
                 return unwarp_image_parallel(ctx, copy.data(), out.data(), unwarp_threads_run,
                                              pool, tasks);
             }},
            {"unwarp_image_strided_parallel, tight rows", nothing,
             [&] {
                 return unwarp_image_strided_parallel(ctx, frame.data(), kSensorWidth, out.data(),
                                                      kTargetWidth, unwarp_threads_run, pool,
                                                      tasks);
             }},
            {"unwarp_image_strided_parallel, rows + 64 bytes", nothing,
             [&] {
                 return unwarp_image_strided_parallel(ctx, padded.data(), padded_stride, out.data(),
                                                      kTargetWidth, unwarp_threads_run, pool,
                                                      tasks);
             }},
            {"one-thread copy, then unwarp_image_parallel", nothing,
             [&] {
                 // The copy sits inside the timed call here, so the gap between this row and the
                 // first is the cost of copying on the calling thread.
                 copy = frame;
                 return unwarp_image_parallel(ctx, copy.data(), out.data(), unwarp_threads_run,
                                              pool, tasks);
             }},
        };
        race((std::string("gray, ") + g.name).c_str(), c, runs);
        unwarp_free(ctx);
    }

    struct Colour {
        const char* name;
        int32_t filter_mode;
    };
    for (const Colour k : {Colour{"unconditioned", 0}, Colour{"impulse suppression", 3}}) {
        void* ctx = bench_context(0, 0, k.filter_mode);
        uint8_t* o = out.data();
        // With a filter mode set, the planar call conditions the source in place and must work on
        // a refreshed copy. Without one it reads the shared frame directly and needs no
        // preparation. The interleaved contenders use the const frame in both cases.
        const bool writes = k.filter_mode != 0;
        auto interleaved = [&](const uint8_t* src, std::size_t stride, int32_t layout,
                               std::size_t bytes) {
            // The output stride follows the pixel size: 3 x 2048 = 6144 bytes for RGB and BGR, 4 x
            // 2048 = 8192 for RGBx.
            return unwarp_image_to_rgb_interleaved_parallel(
                ctx, src, stride, o, bytes * kTargetWidth, layout, unwarp_threads_run, pool, tasks);
        };
        std::vector<Contender> c = {
            {"unwarp_image_to_rgb_parallel, planes", writes ? fresh_copy : nothing,
             [&] {
                 // The const_cast is tied to `writes` being false; casting in the filtered case
                 // would let the call alter the frame that the other contenders read.
                 uint8_t* src = writes ? copy.data() : const_cast<uint8_t*>(frame.data());
                 return unwarp_image_to_rgb_parallel(ctx, src, o, o + kTargetPixels,
                                                     o + 2 * kTargetPixels, unwarp_threads_run,
                                                     pool, tasks);
             }},
            {"interleaved RGB", nothing,
             [&] { return interleaved(frame.data(), kSensorWidth, UNWARP_LAYOUT_RGB, 3); }},
            {"interleaved BGR", nothing,
             [&] { return interleaved(frame.data(), kSensorWidth, UNWARP_LAYOUT_BGR, 3); }},
            {"interleaved RGBx", nothing,
             [&] { return interleaved(frame.data(), kSensorWidth, UNWARP_LAYOUT_RGBX, 4); }},
            {"interleaved RGB, rows + 64 bytes", nothing,
             [&] { return interleaved(padded.data(), padded_stride, UNWARP_LAYOUT_RGB, 3); }},
        };
        race((std::string("colour, ") + k.name).c_str(), c, runs);
        unwarp_free(ctx);
    }
    // The pool goes last because the contenders of both loops run their tasks on it.
    unwarp_threads_free(pool);
    return 0;
}
