// Back-mapping an output-window pixel to source-frame coordinates.
#include <cstdint>

#include "context/context.h"
#include "tables/frame_geometry.h"
#include "unwarp.h"

// Turns the window position into a frame position, reads the source index stored for that cell in
// the map, and splits the index into a source column and row.
extern "C" int32_t unwarp_get_ori_offset(void* handle, int32_t x, int32_t y, int32_t* src_x,
                                         int32_t* src_y) {
    UnwarpContext* ctx = unwarp::live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src_x == nullptr || src_y == nullptr) return UNWARP_E_BUFFER;
    if (!unwarp::tables_usable(*ctx)) return UNWARP_E_PARAM;

    const unwarp::Rect frame = unwarp::output_frame(*ctx);
    const unwarp::Rect window = unwarp::output_window(*ctx);
    const int64_t column = int64_t{window.x} + x;
    const int64_t row = int64_t{window.y} + y;
    // The test is against the whole frame, so x and y may be negative or pass the window's edge as
    // long as the cell exists.
    if (column < 0 || column >= frame.width || row < 0 || row >= frame.height)
        return UNWARP_E_PARAM;

    // A usable map implies a source at least one pixel wide.
    const uint32_t width = static_cast<uint32_t>(unwarp::source_frame(*ctx).width);
    // With a source 640 pixels wide, value 1930 gives column 10 and row 3.
    const uint32_t value = static_cast<uint32_t>(ctx->map[row * frame.width + column]);
    *src_x = static_cast<int32_t>(value % width);
    *src_y = static_cast<int32_t>(value / width);
    return UNWARP_OK;
}
