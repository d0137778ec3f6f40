// The frame functions that leave the host's frame as it is: a const source
// with a row stride, grayscale output with a row stride or interleaved
// colour, each with and without a runner.
#include <cstddef>
#include <cstdint>

#include "context/context.h"
#include "process/frame_bands.h"
#include "unwarp.h"
#include "unwarp_parallel.h"

namespace {

using namespace unwarp;

// Must accept exactly the values colour_layout can tell apart. A layout added there but not here
// is refused with UNWARP_E_PARAM before it gets that far.
bool known_layout(int32_t layout) {
    return layout == UNWARP_LAYOUT_RGB || layout == UNWARP_LAYOUT_BGR ||
           layout == UNWARP_LAYOUT_RGBX;
}

// Has no error result: whatever is neither BGR nor RGBX becomes rgb, so a caller has to pass the
// value through known_layout first.
PixelOrder colour_layout(int32_t layout) {
    return layout == UNWARP_LAYOUT_BGR    ? PixelOrder::bgr
           : layout == UNWARP_LAYOUT_RGBX ? PixelOrder::rgbx
                                          : PixelOrder::rgb;
}

// Common body of the strided calls with and without a runner. A null runner selects the plain
// call; a non-null one carries the host's function and task count still unchecked, which is why
// both are tested here and not in the extern "C" wrappers.
int32_t image_strided(void* handle, const uint8_t* src, std::size_t src_stride, uint8_t* dst,
                      std::size_t dst_stride, const BandRunner* runner) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (dst == nullptr) return UNWARP_E_BUFFER;
    // Two different nulls: a null runner means none was asked for and is accepted, while a null
    // runner->run means a parallel call came without its function and is an error. The first
    // operand also keeps the second from reading through a null pointer.
    if (runner != nullptr && runner->run == nullptr) return UNWARP_E_BUFFER;
    if (runner != nullptr && runner->tasks == 0) return UNWARP_E_PARAM;
    return image_strided_in_bands(*ctx, SourceRows{src, src_stride}, OutputRows{dst, dst_stride},
                                  runner);
}

int32_t image_interleaved(void* handle, const uint8_t* src, std::size_t src_stride, uint8_t* dst,
                          std::size_t dst_stride, int32_t layout, const BandRunner* runner) {
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (dst == nullptr) return UNWARP_E_BUFFER;
    if (runner != nullptr && runner->run == nullptr) return UNWARP_E_BUFFER;
    if (runner != nullptr && runner->tasks == 0) return UNWARP_E_PARAM;
    // Tested after the buffers and the runner, so a null dst with an unknown layout returns
    // UNWARP_E_BUFFER. It has to stay ahead of colour_layout below.
    if (!known_layout(layout)) return UNWARP_E_PARAM;
    return image_to_interleaved_in_bands(*ctx, SourceRows{src, src_stride},
                                         OutputRows{dst, dst_stride}, colour_layout(layout),
                                         runner);
}

}  // namespace

extern "C" int32_t unwarp_image_strided(void* handle, const uint8_t* src, size_t src_stride,
                                        uint8_t* dst, size_t dst_stride) {
    return image_strided(handle, src, src_stride, dst, dst_stride, nullptr);
}

extern "C" int32_t unwarp_image_strided_parallel(void* handle, const uint8_t* src,
                                                 size_t src_stride, uint8_t* dst, size_t dst_stride,
                                                 unwarp_parallel_runner runner, void* runner_opaque,
                                                 uint32_t tasks) {
    // Only stores the host's values, so it can be built before anything is checked: with a null
    // runner or zero tasks, image_strided returns an error before the bands are used. Its address
    // is never null, which is how image_strided knows this is a parallel call.
    const BandRunner bands{runner, runner_opaque, tasks, kMinBandWork};
    return image_strided(handle, src, src_stride, dst, dst_stride, &bands);
}

extern "C" int32_t unwarp_image_to_rgb_interleaved(void* handle, const uint8_t* src,
                                                   size_t src_stride, uint8_t* dst,
                                                   size_t dst_stride, int32_t layout) {
    return image_interleaved(handle, src, src_stride, dst, dst_stride, layout, nullptr);
}

extern "C" int32_t unwarp_image_to_rgb_interleaved_parallel(void* handle, const uint8_t* src,
                                                            size_t src_stride, uint8_t* dst,
                                                            size_t dst_stride, int32_t layout,
                                                            unwarp_parallel_runner runner,
                                                            void* runner_opaque, uint32_t tasks) {
    const BandRunner bands{runner, runner_opaque, tasks, kMinBandWork};
    return image_interleaved(handle, src, src_stride, dst, dst_stride, layout, &bands);
}
