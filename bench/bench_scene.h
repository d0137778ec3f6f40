// What every benchmark rectifies: a 5-megapixel sensor frame (2592 x 1944)
// through a calibrated quadrilateral with tilted edges into 2048 x 1536,
// and deterministic noise frames to feed it.
#ifndef UNWARP_BENCH_SCENE_H
#define UNWARP_BENCH_SCENE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unwarp.h"

namespace unwarp_bench {

constexpr int32_t kSensorWidth = 2592;
constexpr int32_t kSensorHeight = 1944;
constexpr int32_t kTargetWidth = 2048;
constexpr int32_t kTargetHeight = 1536;
constexpr std::size_t kSensorPixels = std::size_t{kSensorWidth} * kSensorHeight;
constexpr std::size_t kTargetPixels = std::size_t{kTargetWidth} * kTargetHeight;

// The bench quadrilateral and its edge tilts, scaled by 1/scale (the
// instruction counts under emulation run a quarter-scale scene).
inline void set_bench_calibration(void* ctx, int32_t scale = 1) {
    unwarp_size_origin(ctx, kSensorWidth / scale, kSensorHeight / scale);
    unwarp_grid(ctx, 180 / scale, 120 / scale, 2420 / scale, 90 / scale, 140 / scale, 1830 / scale,
                2470 / scale, 1860 / scale);
    unwarp_perspective(ctx, 6, -4, 10, 3);
}

// Uniform noise from a linear congruential generator.
inline std::vector<uint8_t> noise_frame(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (auto& v : bytes) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

}  // namespace unwarp_bench

#endif
