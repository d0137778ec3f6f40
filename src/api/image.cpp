// unwarp_image: condition a grayscale frame in place, then write the output
// window by walking the sampling map with the selected sampler.
#include <cstdint>

#include "context/context.h"
#include "process/conditioning.h"
#include "process/frame_plan.h"
#include "process/grayscale_remap.h"
#include "unwarp.h"

extern "C" int32_t unwarp_image(void* handle, uint8_t* src, uint8_t* dst) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (dst == nullptr) return UNWARP_E_BUFFER;
    FramePlan plan;
    if (plan_frame(*ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;

    const int32_t conditioned = condition_source(
        *ctx, FramePath::grayscale, SourceBuffer{src, plan.source.width, plan.source.height});
    if (conditioned != UNWARP_OK) return conditioned;

    remap_grayscale_rows(*ctx, plan, src, dst, 0, plan.window.height);
    return UNWARP_OK;
}
