// A camera's capture loop on one libunwarp_threads pool: the bench scene
// (2592 x 1944 to 2048 x 1536) at one frame per interval (33 ms, a 30 fps
// camera, unless told otherwise), against the same frames back to back, in
// one process. For each sampler, the colour path and the pool alone it
// reports median latencies: back to back, back to back with the caches
// overwritten between frames (what an idle gap costs the memory rather
// than the pool), in the periodic loop, and at irregular intervals without
// and with unwarp_threads_wake 1 ms ahead; each loop's latency over the
// back-to-back one; and the process's CPU time over the loops in cores (CPU
// seconds per second), with what it spends per frame beyond a back-to-back
// frame's CPU time.
//
// Run: build/bench/capture_loop [frames] [interval_ms] [threads]
//      (default 45 frames per loop, 33 ms, 8 threads)
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_scene.h"
#include "unwarp.h"
#include "unwarp_parallel.h"
#include "unwarp_threads.h"

namespace {

using namespace unwarp_bench;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Frame latencies (ms) and the process's CPU seconds and wall seconds over them.
struct Loop {
    std::vector<double> latencies;
    double cpu_seconds = 0;
    double wall_seconds = 0;
    double cores() const { return cpu_seconds / wall_seconds; }
};

// Overwrites more memory than the caches hold, in slices on every thread of
// the pool, so that each core's own cache is overwritten too.
struct Eviction {
    std::vector<uint8_t> bytes;
    int value = 0;
    explicit Eviction(std::size_t size) : bytes(size) {}
    static int32_t init(void*, uint32_t) { return 0; }
    static void task(void* self, uint32_t index, uint32_t) {
        auto& e = *static_cast<Eviction*>(self);
        const std::size_t slice = e.bytes.size() / 64;
        std::memset(e.bytes.data() + slice * index, e.value, slice);
    }
    void overwrite(unwarp_threads* pool, int k) {
        value = k;
        unwarp_threads_run(pool, this, init, task, 0, 64);
    }
};

// back_to_back: one frame after another; evicted: the same, with the
// caches overwritten between frames (untimed); periodic: one frame per
// interval; irregular: intervals between 0.5 and 1.5 of it, which the pool
// cannot foresee, without and with unwarp_threads_wake 1 ms before a frame.
enum class Pace { back_to_back, evicted, periodic, irregular, irregular_hinted };

Loop run_loop(const std::function<void()>& frame, unwarp_threads* pool, Pace pace, int frames,
              std::chrono::milliseconds interval) {
    frame();  // warm the caches and the pool
    Eviction eviction(pace == Pace::evicted ? std::size_t{128} << 20 : 0);
    uint32_t random = 12345;
    Loop loop;
    const double cpu_start = process_cpu_seconds();
    const Clock::time_point start = Clock::now();
    Clock::time_point due = start;
    for (int k = 0; k < frames; ++k) {
        if (pace == Pace::evicted) eviction.overwrite(pool, k);
        if (pace == Pace::periodic) due += interval;
        if (pace == Pace::irregular || pace == Pace::irregular_hinted) {
            random = random * 1664525u + 1013904223u;
            const double scale = 0.5 + static_cast<double>(random >> 8) / double(1u << 24);
            due += std::chrono::duration_cast<Clock::duration>(interval * scale);
        }
        if (pace == Pace::irregular_hinted) {
            std::this_thread::sleep_until(due - std::chrono::milliseconds(1));
            unwarp_threads_wake(pool);
        }
        std::this_thread::sleep_until(due);
        const Clock::time_point t0 = Clock::now();
        frame();
        loop.latencies.push_back(ms_between(t0, Clock::now()));
    }
    loop.cpu_seconds = process_cpu_seconds() - cpu_start;
    loop.wall_seconds = ms_between(start, Clock::now()) / 1000.0;
    return loop;
}

// The pool alone: one task per thread, each waiting until all have
// started, so a run lasts as long as the slowest thread takes to join it.
struct Rendezvous {
    uint32_t parties;
    std::atomic<uint32_t> arrived{0};
    static int32_t init(void*, uint32_t) { return 0; }
    static void task(void* self, uint32_t, uint32_t) {
        auto& r = *static_cast<Rendezvous*>(self);
        r.arrived.fetch_add(1);
        while (r.arrived.load() < r.parties) std::this_thread::yield();
    }
};

void* bench_context(int32_t quality) {
    void* ctx = nullptr;
    if (unwarp_init(&ctx) != UNWARP_OK) std::exit(1);
    set_bench_calibration(ctx);
    unwarp_quality(ctx, quality);
    if (unwarp_size_target(ctx, kTargetWidth, kTargetHeight) != UNWARP_OK) std::exit(1);
    return ctx;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 45;
    const std::chrono::milliseconds interval(argc > 2 ? std::max(1, std::atoi(argv[2])) : 33);
    const uint32_t threads = argc > 3 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[3]))) : 8;
    unwarp_threads* pool = nullptr;
    if (unwarp_threads_create(&pool, threads) != UNWARP_OK) return 1;

    // Unconditioned frames: the source is only read, so every frame reads
    // the same bytes, as a camera's frames of one size do.
    std::vector<uint8_t> src = noise_frame(kSensorPixels, 7);
    std::vector<uint8_t> dst(3 * kTargetPixels);
    struct Path {
        const char* name;
        int32_t quality;
        bool colour;
    };
    const Path paths[] = {
        {"pool alone (rendezvous)", -1, false},
        {"nearest", 0, false},
        {"bilinear", 1, false},
        {"bicubic", 2, false},
        {"colour (nearest mosaic)", 0, true},
    };
    std::printf(
        "capture loop: %d frames every %lld ms on a pool of %u threads (default here: %u)\n",
        frames, static_cast<long long>(interval.count()), threads, unwarp_threads_default_count());
    std::printf("%-24s %7s %7s %7s %5s %7s %5s %7s %5s %6s %6s %6s\n", "median ms", "b2b",
                "evicted", "loop", "x", "irreg", "x", "hinted", "x", "cores", "hinted", "idle");
    std::printf(
        "(x = latency / back-to-back; evicted = back to back with the caches overwritten "
        "between frames;\n irreg = intervals of 0.5-1.5x, hinted = the same with a "
        "wake-up hint 1 ms ahead; cores = process CPU\n over the periodic loop, and over "
        "the hinted one; idle = CPU ms per periodic frame beyond a back-to-back frame's)\n");
    int status = 0;
    for (const Path& p : paths) {
        void* ctx = bench_context(std::max(p.quality, 0));
        uint8_t* out = dst.data();
        auto frame = [&] {
            if (p.quality < 0) {
                Rendezvous r{threads};
                unwarp_threads_run(pool, &r, Rendezvous::init, Rendezvous::task, 0, threads);
                return;
            }
            const int32_t s =
                p.colour ? unwarp_image_to_rgb_parallel(ctx, src.data(), out, out + kTargetPixels,
                                                        out + 2 * kTargetPixels, unwarp_threads_run,
                                                        pool, threads)
                         : unwarp_image_parallel(ctx, src.data(), out, unwarp_threads_run, pool,
                                                 threads);
            if (s != UNWARP_OK) status = s;
        };
        const Loop b2b = run_loop(frame, pool, Pace::back_to_back, 4 * frames, interval);
        const Loop evicted = run_loop(frame, pool, Pace::evicted, frames, interval);
        const Loop periodic = run_loop(frame, pool, Pace::periodic, frames, interval);
        const Loop irregular = run_loop(frame, pool, Pace::irregular, frames, interval);
        const Loop hinted = run_loop(frame, pool, Pace::irregular_hinted, frames, interval);
        const double b2b_ms = median(b2b.latencies);
        const double b2b_cpu_ms = 1000.0 * b2b.cpu_seconds / static_cast<double>(4 * frames);
        const double idle_ms = 1000.0 * periodic.cpu_seconds / frames - b2b_cpu_ms;
        auto ratio = [&](const Loop& l) { return median(l.latencies) / b2b_ms; };
        std::printf("%-24s %7.3f %7.3f %7.3f %5.2f %7.3f %5.2f %7.3f %5.2f %6.3f %6.3f %6.2f\n",
                    p.name, b2b_ms, median(evicted.latencies), median(periodic.latencies),
                    ratio(periodic), median(irregular.latencies), ratio(irregular),
                    median(hinted.latencies), ratio(hinted), periodic.cores(), hinted.cores(),
                    idle_ms);
        unwarp_free(ctx);
    }
    unwarp_threads_free(pool);
    if (status != UNWARP_OK) std::fprintf(stderr, "a frame failed: %d\n", status);
    return status == UNWARP_OK ? 0 : 1;
}
