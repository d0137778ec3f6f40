// unwarp_image_to_rgb: condition a GRBG mosaic frame in place, then give
// every window pixel the colours of the mosaic cell its mapped point lies in.
#include <cstdint>

#include "context/context.h"
#include "process/frame_bands.h"
#include "unwarp.h"

extern "C" int32_t unwarp_image_to_rgb(void* handle, uint8_t* src, uint8_t* red, uint8_t* green,
                                       uint8_t* blue) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (red == nullptr) return UNWARP_E_BUFFER;
    if (green == nullptr) return UNWARP_E_BUFFER;
    if (blue == nullptr) return UNWARP_E_BUFFER;
    return image_to_rgb_in_bands(*ctx, src, PlaneRow{red, green, blue}, nullptr);
}
