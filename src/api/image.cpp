// unwarp_image: condition a grayscale frame in place, then write the output
// window by walking the sampling map with the selected sampler.
#include <cstdint>

#include "context/context.h"
#include "process/frame_bands.h"
#include "unwarp.h"

extern "C" int32_t unwarp_image(void* handle, uint8_t* src, uint8_t* dst) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (dst == nullptr) return UNWARP_E_BUFFER;
    return image_in_bands(*ctx, src, dst, nullptr);
}
