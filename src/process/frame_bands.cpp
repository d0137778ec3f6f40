// The frame paths: plan, conditioning, then sampling the window, each split
// over the host's runner when there is one.
#include "process/frame_bands.h"

#include "context/limits.h"
#include "process/frame_copy.h"
#include "process/frame_plan.h"
#include "process/grayscale_remap.h"
#include "unwarp.h"

namespace unwarp {
namespace {

// True when `rows` rows of `row_bytes` bytes, `stride` bytes apart, have
// addressable offsets and the stride holds a row.
bool stride_fits(std::size_t stride, std::size_t row_bytes, int32_t rows) {
    // A stride shorter than the row would make consecutive rows overlap, so it is refused even for
    // a single row.
    if (stride < row_bytes) return false;
    // One row never uses the stride as an offset, and rows - 1 would be a zero divisor below.
    if (rows <= 1) return true;
    // Tests (rows - 1) * stride + row_bytes <= SIZE_MAX by division, because the product itself
    // could wrap. The last row counts with row_bytes only, not a whole stride: 3 rows of 100 bytes
    // allow a stride up to (SIZE_MAX - 100) / 2.
    return stride <= (SIZE_MAX - row_bytes) / static_cast<std::size_t>(rows - 1);
}

SourceBuffer tight(uint8_t* pixels, const FramePlan& plan) {
    return SourceBuffer{pixels, plan.source.width, plan.source.height};
}

}  // namespace

// The map is only read; each band writes its own window rows.
int32_t image_in_bands(UnwarpContext& ctx, uint8_t* src, uint8_t* dst, const BandRunner* runner) {
    FramePlan plan;
    // Planning comes before anything reads or writes src, so a refusal here leaves both buffers as
    // they were.
    if (plan_frame(ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;
    // The null copy_of makes the passes overwrite src itself; a caller that passes the same buffer
    // again has it conditioned a second time.
    const int32_t conditioned =
        condition_source(ctx, FramePath::grayscale, tight(src, plan), nullptr, runner);
    // Sampling starts only after the whole frame is conditioned, since a window row may map to
    // source rows of any band. On failure dst is still unwritten.
    if (conditioned != UNWARP_OK) return conditioned;

    const std::size_t stride = static_cast<std::size_t>(plan.window.width);
    return for_each_band(runner, plan.window.height, plan.window.width,
                         [&](int32_t begin, int32_t end) {
                             remap_grayscale_rows(ctx, plan, src, dst, stride, begin, end);
                         });
}

int32_t image_to_rgb_in_bands(UnwarpContext& ctx, uint8_t* src, const PlaneRow& planes,
                              const BandRunner* runner) {
    FramePlan plan;
    if (plan_frame(ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;
    // Conditioning precedes the quality test, so src is changed by the enabled passes even when no
    // plane is written.
    const int32_t conditioned =
        condition_source(ctx, FramePath::colour, tight(src, plan), nullptr, runner);
    if (conditioned != UNWARP_OK) return conditioned;

    // Colour output exists for nearest sampling only.
    if (ctx.interp_mode != limits::kInterpNearest) return UNWARP_OK;
    return for_each_band(
        runner, plan.window.height, plan.window.width,
        [&](int32_t begin, int32_t end) { remap_mosaic_rows(ctx, plan, src, planes, begin, end); });
}

int32_t image_strided_in_bands(UnwarpContext& ctx, const SourceRows& src, const OutputRows& dst,
                               const BandRunner* runner) {
    FramePlan plan;
    if (plan_frame(ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;
    // Both strides are checked before the copy is acquired, so the row offsets computed later
    // cannot wrap. A 640-pixel source with a stride of 600 is refused here.
    if (!stride_fits(src.stride, static_cast<std::size_t>(plan.source.width), plan.source.height) ||
        !stride_fits(dst.stride, static_cast<std::size_t>(plan.window.width), plan.window.height)) {
        return UNWARP_E_PARAM;
    }
    // Must stay in scope until sampling has finished: its destructor gives the block back on every
    // return path, and pixels points into that block.
    FrameCopy copy(ctx);
    uint8_t* pixels = copy.acquire(plan.source_pixels);
    if (pixels == nullptr) return UNWARP_E_NOMEM;
    // The block holds no frame yet; passing &src makes condition_source fill each row from the
    // host's frame before its passes run on it.
    const int32_t conditioned =
        condition_source(ctx, FramePath::grayscale, tight(pixels, plan), &src, runner);
    if (conditioned != UNWARP_OK) return conditioned;

    return for_each_band(
        runner, plan.window.height, plan.window.width, [&](int32_t begin, int32_t end) {
            remap_grayscale_rows(ctx, plan, pixels, dst.rows, dst.stride, begin, end);
        });
}

int32_t image_to_interleaved_in_bands(UnwarpContext& ctx, const SourceRows& src,
                                      const OutputRows& dst, PixelOrder layout,
                                      const BandRunner* runner) {
    FramePlan plan;
    if (plan_frame(ctx, plan) != UNWARP_OK) return UNWARP_E_PARAM;
    const std::size_t width = static_cast<std::size_t>(plan.window.width);
    // The order of the tests matters: the division proves that width * pixel_bytes(layout) fits
    // before the last test forms that product. At 3 bytes a pixel, a 640-pixel window needs a dst
    // stride of at least 1920.
    if (!stride_fits(src.stride, static_cast<std::size_t>(plan.source.width), plan.source.height) ||
        width > SIZE_MAX / pixel_bytes(layout) ||
        !stride_fits(dst.stride, width * pixel_bytes(layout), plan.window.height)) {
        return UNWARP_E_PARAM;
    }
    // Colour output exists for nearest sampling only; the host's frame is
    // not touched, so nothing else is left to do.
    if (ctx.interp_mode != limits::kInterpNearest) return UNWARP_OK;

    FrameCopy copy(ctx);
    const uint8_t* sampled = src.rows;
    // The sampler steps through the source by plan.source.width, so the host's rows can be read
    // directly only when they are tight: a 640-pixel frame with a stride of 704 is copied even if
    // no pass is enabled. The colour path stamps no background patch, so only_patch_needed here
    // means that no pass changes the frame.
    const bool read_in_place =
        src.stride == static_cast<std::size_t>(plan.source.width) &&
        only_patch_needed(ctx, FramePath::colour, plan.source.width, plan.source.height);
    if (!read_in_place) {
        uint8_t* pixels = copy.acquire(plan.source_pixels);
        if (pixels == nullptr) return UNWARP_E_NOMEM;
        const int32_t conditioned =
            condition_source(ctx, FramePath::colour, tight(pixels, plan), &src, runner);
        if (conditioned != UNWARP_OK) return conditioned;
        // From here on the bands read the conditioned copy, which has tight rows whatever the
        // host's stride is.
        sampled = pixels;
    }
    return for_each_band(runner, plan.window.height, plan.window.width,
                         [&](int32_t begin, int32_t end) {
                             remap_mosaic_interleaved_rows(ctx, plan, sampled, layout, dst.rows,
                                                           dst.stride, begin, end);
                         });
}

}  // namespace unwarp
