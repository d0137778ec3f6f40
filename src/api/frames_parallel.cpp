// The frame functions of the parallel extension: the plain functions' checks,
// then their work in row bands run by the host's runner.
#include <cstdint>

#include "context/context.h"
#include "process/frame_bands.h"
#include "unwarp.h"
#include "unwarp_parallel.h"

// Checks run in the order handle, src, dst, runner, tasks, and the first failure decides the
// result: a null dst together with tasks == 0 returns UNWARP_E_BUFFER, not UNWARP_E_PARAM.
// runner_opaque is not checked, since its meaning belongs to the runner.
extern "C" int32_t unwarp_image_parallel(void* handle, uint8_t* src, uint8_t* dst,
                                         unwarp_parallel_runner runner, void* runner_opaque,
                                         uint32_t tasks) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (dst == nullptr) return UNWARP_E_BUFFER;
    if (runner == nullptr) return UNWARP_E_BUFFER;
    if (tasks == 0) return UNWARP_E_PARAM;
    // bands lives on this call's stack, so the pointer handed on is valid only until
    // image_in_bands returns. unwarp_image passes null in its place to the same function.
    const BandRunner bands{runner, runner_opaque, tasks, kMinBandWork};
    return image_in_bands(*ctx, src, dst, &bands);
}

extern "C" int32_t unwarp_image_to_rgb_parallel(void* handle, uint8_t* src, uint8_t* red,
                                                uint8_t* green, uint8_t* blue,
                                                unwarp_parallel_runner runner, void* runner_opaque,
                                                uint32_t tasks) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (red == nullptr) return UNWARP_E_BUFFER;
    if (green == nullptr) return UNWARP_E_BUFFER;
    if (blue == nullptr) return UNWARP_E_BUFFER;
    if (runner == nullptr) return UNWARP_E_BUFFER;
    if (tasks == 0) return UNWARP_E_PARAM;
    const BandRunner bands{runner, runner_opaque, tasks, kMinBandWork};
    // The three planes share one type, so the compiler would not notice a swapped pair; keep the
    // order red, green, blue.
    return image_to_rgb_in_bands(*ctx, src, PlaneRow{red, green, blue}, &bands);
}
