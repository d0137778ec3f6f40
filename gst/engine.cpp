// One set-up of the library for the element: a context configured through
// the hosts' set_up, the reference images, and the frames rectified into
// the negotiated output layout.
#include "engine.h"

#include <cstring>
#include <utility>

#include "gray_reader.h"
#include "unwarp.h"
#include "unwarp_parallel.h"

namespace unwarp_gst {
namespace {

// A reference image, read as the tool reads its frames and references.
std::optional<Refusal> load_reference(const char* property, const std::string& path, Size frame,
                                      unwarp_tools::Image* out) {
    if (path.empty()) return std::nullopt;
    // Only a regular file is read: a pipe would block the thread that
    // negotiates. A header of another size is refused before decoding.
    const unwarp_tools::RequiredSize required{static_cast<uint32_t>(frame.width),
                                              static_cast<uint32_t>(frame.height)};
    try {
        *out = unwarp_tools::read_gray_image(path, nullptr, &required,
                                             unwarp_tools::ImageFileKinds::regular_only);
    } catch (const unwarp_tools::ImageSizeMismatch& error) {
        return Refusal{property, path + ": the reference image is " + std::to_string(error.width) +
                                     "x" + std::to_string(error.height) + " but frames are " +
                                     to_string(frame) + "; it must have the source frame's size"};
    } catch (const unwarp_tools::ImageError& error) {
        return Refusal{property, error.what()};
    }
    return std::nullopt;
}

// Widths and strides are in bytes, and the two areas must not overlap. When either side is padded
// just width bytes of each row are copied, which leaves the padding in dst untouched.
void copy_rows(const uint8_t* src, std::size_t src_stride, uint8_t* dst, std::size_t dst_stride,
               std::size_t width, std::size_t rows) {
    if (src_stride == width && dst_stride == width) {
        std::memcpy(dst, src, width * rows);
        return;
    }
    for (std::size_t y = 0; y < rows; ++y) {
        std::memcpy(dst + y * dst_stride, src + y * src_stride, width);
    }
}

}  // namespace

Engine::~Engine() { unwarp_free(ctx_); }

std::optional<Refusal> Engine::configure(const Snapshot& snapshot, Size input, bool mosaic_input) {
    Resolved r;
    const bool normalise = !snapshot.dark.empty() || !snapshot.bright.empty();
    if (auto e = resolve(snapshot.settings, input, mosaic_input, normalise, &r)) return e;
    const Size frame = r.source_frame();
    if (frame != input) {
        const bool cut_in = r.source_is_cut_in_frame();
        return Refusal{cut_in ? "cut-in" : "origin",
                       "input frames are " + to_string(input) +
                           " but the calibration's source frame is " + to_string(frame) +
                           " (frames must have the origin size, or the cut-in frame's size "
                           "when it is larger in both directions)"};
    }
    unwarp_tools::Image dark, bright;
    if (auto e = load_reference("dark", snapshot.dark, frame, &dark)) return e;
    if (auto e = load_reference("bright", snapshot.bright, frame, &bright)) return e;

    void* ctx = nullptr;
    if (unwarp_init(&ctx) != UNWARP_OK) {
        return Refusal{"target", "cannot create a library context (out of memory)"};
    }
    if (auto e = configure_context(ctx, r)) {
        unwarp_free(ctx);
        return e;
    }
    unwarp_free(ctx_);
    ctx_ = ctx;
    resolved_ = r;
    input_ = input;
    dark_ = std::move(dark);
    bright_ = std::move(bright);
    unwarp_uniform(ctx_, dark_.samples.empty() ? nullptr : dark_.samples.data(),
                   bright_.samples.empty() ? nullptr : bright_.samples.data());
    // Only the GBR planes layout still copies frames or stages planes.
    source_.assign(r.mosaic ? std::size_t(input.width) * std::size_t(input.height) : 0, 0);
    const Size out = output();
    const std::size_t plane = std::size_t(out.width) * std::size_t(out.height);
    planes_.assign(r.mosaic ? 3 * plane : 0, 0);
    return std::nullopt;
}

int32_t Engine::rectify(const uint8_t* src, int32_t src_stride, OutputLayout layout,
                        const Plane* out, const FramePool* pool) {
    const FramePool plain(1);
    const FramePool& frames = pool != nullptr ? *pool : plain;
    const auto stride = std::size_t(src_stride);
    // Gray and interleaved colour: the library reads upstream's rows where
    // they lie and writes the downstream rows, with their strides.
    if (layout == OutputLayout::gray) {
        return frames.image_strided(ctx_, src, stride, out[0].data, std::size_t(out[0].stride));
    }
    if (layout == OutputLayout::rgb || layout == OutputLayout::rgbx) {
        return frames.image_to_rgb_interleaved(
            ctx_, src, stride, out[0].data, std::size_t(out[0].stride),
            layout == OutputLayout::rgb ? UNWARP_LAYOUT_RGB : UNWARP_LAYOUT_RGBX);
    }
    // GBR planes: the colour path writes its source only to normalise, tone
    // or filter it; without those it reads upstream's tight rows where they
    // lie, else a copy in tight rows.
    const auto in_w = std::size_t(input_.width), in_h = std::size_t(input_.height);
    const bool read_only =
        resolved_.tone == 0 && resolved_.filter == 0 && !resolved_.normalise && stride == in_w;
    uint8_t* source = source_.data();
    if (read_only) {
        source = const_cast<uint8_t*>(src);
    } else {
        copy_rows(src, stride, source, in_w, in_w, in_h);
    }
    const Size window = output();
    const auto w = std::size_t(window.width), h = std::size_t(window.height);
    const std::size_t plane = w * h;
    // GBR planes are green, blue, red; each is written in place when its
    // rows are tight.
    uint8_t* green = std::size_t(out[0].stride) == w ? out[0].data : planes_.data();
    uint8_t* blue = std::size_t(out[1].stride) == w ? out[1].data : planes_.data() + plane;
    uint8_t* red = std::size_t(out[2].stride) == w ? out[2].data : planes_.data() + 2 * plane;
    const int32_t status = frames.image_to_rgb(ctx_, source, red, green, blue);
    if (status != UNWARP_OK) return status;
    const uint8_t* written[3] = {green, blue, red};
    for (int i = 0; i < 3; ++i) {
        if (written[i] != out[i].data) {
            copy_rows(written[i], w, out[i].data, std::size_t(out[i].stride), w, h);
        }
    }
    return status;
}

}  // namespace unwarp_gst
