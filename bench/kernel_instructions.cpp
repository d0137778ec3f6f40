// Runs one kernel of one level over the bench geometry, scaled to a quarter
// (648 x 486 sensor into 512 x 384), a given number of times. Meant to run
// under an instruction-counting emulator (scripts/arm_instruction_counts.sh):
// the difference between two repeat counts is the cost of one pass, free of
// set-up. Usage: kernel_instructions LEVEL KERNEL REPEATS
//   LEVEL   scalar | x86_avx2 | x86_avx512 | arm_neon
//   KERNEL  nearest | bilinear | bicubic | mosaic | tone | smoothing | impulse |
//           normalise_single | normalise_integer | map
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_scene.h"
#include "context/context.h"
#include "kernels/kernel_levels.h"
#include "unwarp.h"

namespace {

// The frame and target sizes divide by 4 without remainder, but some corners in
// set_bench_calibration are truncated, such as 90 / 4 = 22.
constexpr int32_t kScale = 4;
// These reuse the names in unwarp_bench, so that namespace is not imported here; a using-directive
// at file scope would make the unqualified names ambiguous in main.
constexpr int32_t kSensorWidth = unwarp_bench::kSensorWidth / kScale;
constexpr int32_t kSensorHeight = unwarp_bench::kSensorHeight / kScale;
constexpr int32_t kTargetWidth = unwarp_bench::kTargetWidth / kScale;
constexpr int32_t kTargetHeight = unwarp_bench::kTargetHeight / kScale;

std::vector<uint8_t> frame(std::size_t size, uint32_t seed) {
    return unwarp_bench::noise_frame(size, seed);
}

int usage() {
    std::fprintf(stderr, "usage: kernel_instructions LEVEL KERNEL REPEATS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    unwarp::KernelLevel level = unwarp::KernelLevel::scalar;
    const bool named = unwarp::kernel_level_from_name(argv[1], &level);
    const char* kernel = argv[2];
    // Zero repeats is accepted and runs the set-up alone. Counts taken at 1 and 3 repeats differ
    // by two passes.
    const int repeats = std::atoi(argv[3]);
    if (!named || repeats < 0) return usage();

    void* handle = nullptr;
    if (unwarp_init(&handle) != UNWARP_OK) return 1;
    UnwarpContext& ctx = *static_cast<UnwarpContext*>(handle);
    // Forced before any calibration, so the configuration calls below already run with the
    // requested level in the context.
    if (!unwarp::force_kernel_level(ctx.kernels, level)) {
        std::fprintf(stderr, "level %s is not available here\n", argv[1]);
        return 1;
    }
    // These flags set the context's quality and later pick the row function, so the two agree.
    // Every other kernel name leaves the quality at 0.
    const bool bicubic = std::strcmp(kernel, "bicubic") == 0;
    const bool bilinear = std::strcmp(kernel, "bilinear") == 0;
    unwarp_bench::set_bench_calibration(handle, kScale);
    unwarp_quality(handle, bicubic ? 2 : (bilinear ? 1 : 0));
    unwarp_linear(handle, 20);
    // The loop reads ctx.map, the fractions and ctx.row_interior directly, with no frame call
    // before it, so the tables have to be ready once this returns.
    if (unwarp_size_target(handle, kTargetWidth, kTargetHeight) != UNWARP_OK) return 1;

    const std::size_t pixels = std::size_t{kSensorWidth} * kSensorHeight;
    std::vector<uint8_t> source = frame(pixels, 7);
    // The dark frame is a constant 12 while the bright one is noise, so the normalising kernels
    // meet a different range from pixel to pixel.
    const std::vector<uint8_t> dark(pixels, 12), bright = frame(pixels, 9);
    std::vector<uint8_t> out(3 * std::size_t{kTargetWidth} * kTargetHeight);
    // Allocated once outside the loop, so the allocation drops out when two repeat counts are
    // subtracted.
    std::vector<uint8_t> scratch(unwarp::filter_scratch_bytes(kSensorWidth));
    const unwarp::CubicWeights& weights = *ctx.cubic_weights;
    // Holds a raw pointer into source, which must therefore not be resized from here on. The last
    // field is the index of the final sensor byte, 648 * 486 - 1 = 314927.
    const unwarp::SampledSource sampled{source.data(), kSensorWidth, pixels - 1};
    const unwarp::KernelTable& k = ctx.kernels;
    const std::size_t cells = std::size_t{kTargetWidth} * kTargetHeight;

    for (int r = 0; r < repeats; ++r) {
        if (std::strcmp(kernel, "map") == 0) {
            // This pass goes through the public call instead of the kernel table, so its count
            // covers all the work of an update.
            if (unwarp_update(handle) != UNWARP_OK) return 1;
        } else if (std::strcmp(kernel, "tone") == 0) {
            // Source is both input and output, so a second pass works on the first one's result.
            // It is not restored in between, as the copy would be counted with the kernel.
            k.tone(ctx.tone_table, source.data(), pixels);
        } else if (std::strcmp(kernel, "smoothing") == 0) {
            k.smoothing(source.data(), kSensorWidth, kSensorHeight, scratch.data());
        } else if (std::strcmp(kernel, "impulse") == 0) {
            k.impulse_suppression(source.data(), kSensorWidth, kSensorHeight, scratch.data());
        } else if (std::strcmp(kernel, "normalise_single") == 0) {
            k.normalise_single_precision(source.data(), pixels, dark.data(), bright.data());
        } else if (std::strcmp(kernel, "normalise_integer") == 0) {
            k.normalise_integer(source.data(), pixels, dark.data(), bright.data());
        } else {
            // The remaining kernels handle one target row per call, so a pass is 384 calls.
            for (int32_t row = 0; row < kTargetHeight; ++row) {
                // Offset of the row's first cell, shared by the map, the fractions and the output:
                // row 1 starts at 512, row 383 at 196096.
                const std::size_t e = static_cast<std::size_t>(row) * kTargetWidth;
                if (std::strcmp(kernel, "mosaic") == 0) {
                    // The planes lie one after another in out, 196608 bytes apart, so row 1 is
                    // written at 512, 197120 and 393728.
                    k.mosaic(sampled, ctx.map + e, kTargetWidth, 0,
                             unwarp::PlaneRow{out.data() + e, out.data() + cells + e,
                                              out.data() + 2 * cells + e});
                    continue;
                }
                const unwarp::CellRun run{ctx.map + e, ctx.frac_x + e, ctx.frac_y + e, kTargetWidth,
                                          ctx.row_interior[row] != 0};
                // The three samplers share one signature, so each is handed the cubic weights and
                // the fractions whichever is chosen.
                const unwarp::SampleRowFn sample =
                    bicubic ? k.bicubic : (bilinear ? k.bilinear : k.nearest);
                // A name that matched no branch has fallen through to nearest by now; this stops
                // it before a sampler is called.
                if (std::strcmp(kernel, "nearest") != 0 && !bicubic && !bilinear) return usage();
                sample(sampled, run, weights, 0, out.data() + e);
            }
        }
    }
    // One output byte, so the work cannot be dropped.
    std::printf("%s %s %d %u\n", argv[1], kernel, repeats,
                unsigned{out[cells / 2]} + source[pixels / 2]);
    // The reference k points into the context, so the context is released only after the last
    // kernel call.
    unwarp_free(handle);
    return 0;
}
