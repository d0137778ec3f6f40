// Median time of one grayscale frame of the bench scene (2592 x 1944 into
// 2048 x 1536), per sampler, on every level this build holds and this CPU
// runs, the scalar level first, in one process; the copy of the frame that each call conditions
// is outside the timing. One JSON line per level and sampler, for
// web/bench/frame_time.js, which sets them beside the WebAssembly build.
// Run: build/bench/frame_time [FRAMES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_scene.h"
#include "context/context.h"
#include "kernels/kernel_levels.h"
#include "unwarp.h"

namespace {

using namespace unwarp_bench;

double median_ms(unwarp::KernelLevel level, int32_t quality, int frames) {
    void* ctx = nullptr;
    if (unwarp_init(&ctx) != UNWARP_OK ||
        !unwarp::force_kernel_level(static_cast<UnwarpContext*>(ctx)->kernels, level)) {
        std::fprintf(stderr, "cannot create a context on level %s\n",
                     unwarp::kernel_level_name(level));
        std::exit(1);
    }
    set_bench_calibration(ctx);
    unwarp_quality(ctx, quality);
    unwarp_size_target(ctx, kTargetWidth, kTargetHeight);
    const std::vector<uint8_t> frame = noise_frame(kSensorPixels, 7);
    std::vector<uint8_t> src(frame.size()), dst(kTargetPixels);
    std::vector<double> times;
    for (int k = 0; k < frames + 2; ++k) {
        src = frame;
        const auto start = std::chrono::steady_clock::now();
        if (unwarp_image(ctx, src.data(), dst.data()) != UNWARP_OK) std::exit(1);
        const auto stop = std::chrono::steady_clock::now();
        // The first two frames warm the caches and are not counted.
        if (k >= 2)
            times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    unwarp_free(ctx);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const unwarp::CpuFeatures cpu = unwarp::detect_cpu_features();
    std::vector<unwarp::KernelLevel> levels;
    // The list runs fastest first and ends with the scalar level.
    for (std::size_t k = unwarp::kKernelLevelCount; k-- > 0;) {
        const unwarp::KernelLevel level = unwarp::kernel_level_list[k].level;
        if (unwarp::kernel_level_available(level, cpu)) levels.push_back(level);
    }
    for (unwarp::KernelLevel level : levels) {
        for (int32_t quality = 0; quality <= 2; ++quality) {
            std::printf("{\"level\": \"%s\", \"quality\": %d, \"median_ms\": %.3f}\n",
                        unwarp::kernel_level_name(level), quality,
                        median_ms(level, quality, frames));
        }
    }
    return 0;
}
