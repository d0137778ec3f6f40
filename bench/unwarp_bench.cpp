// Rebuild and per-frame throughput on a 5-megapixel sensor (2592 x 1944)
// rectified into a 2048 x 1536 output. Run: build/bench/unwarp_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_scene.h"
#include "unwarp.h"

namespace {

using namespace unwarp_bench;

std::vector<uint8_t> sensor_frame(uint32_t seed) { return noise_frame(kSensorPixels, seed); }

// A calibrated quadrilateral with tilted edges, as a real set-up would have.
void* configured_context(int32_t quality) {
    void* ctx = nullptr;
    unwarp_init(&ctx);
    set_bench_calibration(ctx);
    unwarp_quality(ctx, quality);
    unwarp_size_target(ctx, kTargetWidth, kTargetHeight);
    return ctx;
}

void set_output_pixels(benchmark::State& state) {
    state.counters["Mpix/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTargetWidth * kTargetHeight / 1e6,
        benchmark::Counter::kIsRate);
}

void BM_Update(benchmark::State& state) {
    void* ctx = configured_context(0);
    for (auto _ : state) benchmark::DoNotOptimize(unwarp_update(ctx));
    unwarp_free(ctx);
}
BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond);

// Each iteration conditions a fresh copy of the frame, as a live camera
// hands over a new frame every time; the copy is excluded from the timing.
void BM_Image(benchmark::State& state) {
    const int32_t quality = static_cast<int32_t>(state.range(0));
    const bool conditioned = state.range(1) != 0;
    void* ctx = configured_context(quality);
    const std::vector<uint8_t> frame = sensor_frame(7);
    const std::vector<uint8_t> dark(frame.size(), 12), bright(frame.size(), 230);
    if (conditioned) {
        unwarp_uniform(ctx, dark.data(), bright.data());
        unwarp_linear(ctx, 20);
        unwarp_option(ctx, 1, 1, 0, 0, 0, 0);
    }
    std::vector<uint8_t> src(frame.size()),
        dst(static_cast<std::size_t>(kTargetWidth) * kTargetHeight);
    for (auto _ : state) {
        state.PauseTiming();
        src = frame;
        state.ResumeTiming();
        benchmark::DoNotOptimize(unwarp_image(ctx, src.data(), dst.data()));
        benchmark::ClobberMemory();
    }
    set_output_pixels(state);
    unwarp_free(ctx);
}
BENCHMARK(BM_Image)
    ->ArgNames({"quality", "conditioned"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ImageToRgb(benchmark::State& state) {
    void* ctx = configured_context(0);
    const std::vector<uint8_t> frame = sensor_frame(11);
    std::vector<uint8_t> src(frame.size());
    const std::size_t plane = static_cast<std::size_t>(kTargetWidth) * kTargetHeight;
    std::vector<uint8_t> red(plane), green(plane), blue(plane);
    for (auto _ : state) {
        state.PauseTiming();
        src = frame;
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            unwarp_image_to_rgb(ctx, src.data(), red.data(), green.data(), blue.data()));
        benchmark::ClobberMemory();
    }
    set_output_pixels(state);
    unwarp_free(ctx);
}
BENCHMARK(BM_ImageToRgb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
