// unwarp_image_to_rgb: condition a GRBG mosaic frame in place, then give
// every window pixel the colours of the mosaic cell its mapped point lies in.
#include <cstddef>

#include "context/context.h"
#include "context/limits.h"
#include "process/conditioning.h"
#include "process/frame_plan.h"
#include "unwarp.h"

namespace unwarp {
namespace {

struct Planes {
    uint8_t* red;
    uint8_t* green;
    uint8_t* blue;
};

// Cell starting at (xc, yc), both even: green, red on the first row; blue,
// green on the second. In the last column or row of an odd-sized frame a
// colour whose site lies outside comes from the nearest site of that colour
// in the same row or column (red from the left, blue from above), and green
// from the cell's one green inside. A one-column or one-row frame has no
// such site and gives the cell's own pixel.
struct CellSites {
    std::size_t red;
    std::size_t green_second;
    std::size_t blue;
};

CellSites cell_sites(std::size_t p, uint32_t xc, uint32_t yc, uint32_t width, uint32_t height) {
    const bool last_column = xc + 1 == width;
    const bool last_row = yc + 1 == height;
    const std::size_t stride = width;
    CellSites sites{p + 1, p + stride + 1, p + stride};
    if (last_column) sites.red = xc >= 1 ? p - 1 : p;
    if (last_row) sites.blue = yc >= 1 ? p - stride : p;
    if (last_column || last_row) sites.green_second = p;
    return sites;
}

void remap_mosaic(const UnwarpContext& ctx, const FramePlan& plan, const uint8_t* src,
                  const Planes& planes) {
    const uint32_t width = static_cast<uint32_t>(plan.source.width);
    const uint32_t height = static_cast<uint32_t>(plan.source.height);
    const std::size_t stride = width;
    const uint8_t mask = ctx.invert != 0 ? 0xFF : 0x00;
    const std::size_t out_width = static_cast<std::size_t>(plan.window.width);
    for (int32_t i = 0; i < plan.window.height; ++i) {
        const int32_t* index = ctx.map + window_row_cell(plan, i);
        const std::size_t out = static_cast<std::size_t>(i) * out_width;
        for (std::size_t j = 0; j < out_width; ++j) {
            const uint32_t v = static_cast<uint32_t>(index[j]);
            const uint32_t y = v / width;
            const uint32_t x = v - y * width;
            const uint32_t xc = x & ~1u;
            const uint32_t yc = y & ~1u;
            const std::size_t p = std::size_t{yc} * stride + xc;
            const CellSites sites = cell_sites(p, xc, yc, width, height);
            const int32_t green = (src[p] + src[sites.green_second]) / 2;
            planes.red[out + j] = static_cast<uint8_t>(src[sites.red] ^ mask);
            planes.green[out + j] = static_cast<uint8_t>(green ^ mask);
            planes.blue[out + j] = static_cast<uint8_t>(src[sites.blue] ^ mask);
        }
    }
}

}  // namespace
}  // namespace unwarp

extern "C" int32_t unwarp_image_to_rgb(void* handle, uint8_t* src, uint8_t* red, uint8_t* green,
                                       uint8_t* blue) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (src == nullptr) return UNWARP_E_BUFFER;
    if (red == nullptr) return UNWARP_E_BUFFER;
    if (green == nullptr) return UNWARP_E_BUFFER;
    if (blue == nullptr) return UNWARP_E_BUFFER;
    FramePlan plan;
    if (plan_frame(*ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;

    const int32_t conditioned =
        condition_source(*ctx, FramePath::colour, SourceBuffer{src, plan.source.width, plan.source.height});
    if (conditioned != UNWARP_OK) return conditioned;

    // Colour output exists for nearest sampling only.
    if (ctx->interp_mode != limits::kInterpNearest) return UNWARP_OK;
    remap_mosaic(*ctx, plan, src, Planes{red, green, blue});
    return UNWARP_OK;
}
