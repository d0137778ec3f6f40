// One set-up of the library for the element: a context configured through
// the hosts' set_up, the reference images, and the frames rectified into
// the negotiated output layout.
#include "engine.h"

#include <cstring>
#include <utility>

#include "gray_reader.h"
#include "unwarp.h"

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

// One row of R, G, B planes into RGB or RGBx (x = 255). On little-endian
// machines the samples are assembled into 64- or 32-bit words first: a few
// wide stores instead of one per byte, 1.3 times (RGB) and 4.5 times (RGBx)
// faster than the byte loop on the bench scene.
constexpr bool kLittleEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    true;
#else
    false;
#endif

void interleave_rgb(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* row,
                    std::size_t width) {
    std::size_t x = 0;
    if (kLittleEndian) {
        // Eight pixels, 24 bytes, as three words.
        for (; x + 8 <= width; x += 8) {
            uint64_t r, g, b;
            std::memcpy(&r, red + x, 8);
            std::memcpy(&g, green + x, 8);
            std::memcpy(&b, blue + x, 8);
            auto at = [](uint64_t v, int i) { return (v >> (8 * i)) & 0xff; };
            const uint64_t w0 = at(r, 0) | at(g, 0) << 8 | at(b, 0) << 16 | at(r, 1) << 24 |
                                at(g, 1) << 32 | at(b, 1) << 40 | at(r, 2) << 48 | at(g, 2) << 56;
            const uint64_t w1 = at(b, 2) | at(r, 3) << 8 | at(g, 3) << 16 | at(b, 3) << 24 |
                                at(r, 4) << 32 | at(g, 4) << 40 | at(b, 4) << 48 | at(r, 5) << 56;
            const uint64_t w2 = at(g, 5) | at(b, 5) << 8 | at(r, 6) << 16 | at(g, 6) << 24 |
                                at(b, 6) << 32 | at(r, 7) << 40 | at(g, 7) << 48 | at(b, 7) << 56;
            std::memcpy(row + 3 * x, &w0, 8);
            std::memcpy(row + 3 * x + 8, &w1, 8);
            std::memcpy(row + 3 * x + 16, &w2, 8);
        }
    }
    for (; x < width; ++x) {
        row[3 * x] = red[x];
        row[3 * x + 1] = green[x];
        row[3 * x + 2] = blue[x];
    }
}

void interleave_rgbx(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* row,
                     std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        if (kLittleEndian) {
            const uint32_t v =
                uint32_t{red[x]} | uint32_t{green[x]} << 8 | uint32_t{blue[x]} << 16 | 0xff000000u;
            std::memcpy(row + 4 * x, &v, 4);
        } else {
            row[4 * x] = red[x];
            row[4 * x + 1] = green[x];
            row[4 * x + 2] = blue[x];
            row[4 * x + 3] = 255;
        }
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
    source_.assign(std::size_t(input.width) * std::size_t(input.height), 0);
    const Size out = output();
    const std::size_t plane = std::size_t(out.width) * std::size_t(out.height);
    planes_.assign(r.mosaic ? 3 * plane : plane, 0);
    return std::nullopt;
}

int32_t Engine::rectify(const uint8_t* src, int32_t src_stride, OutputLayout layout,
                        const Plane* out, const FramePool* pool) {
    const FramePool plain(1);
    const FramePool& frames = pool != nullptr ? *pool : plain;
    const auto in_w = std::size_t(input_.width), in_h = std::size_t(input_.height);
    // The colour path writes its source only to normalise, tone or filter
    // it; without those it reads upstream's tight rows where they lie.
    const bool read_only = resolved_.mosaic && resolved_.tone == 0 && resolved_.filter == 0 &&
                           !resolved_.normalise && std::size_t(src_stride) == in_w;
    uint8_t* source = source_.data();
    if (read_only) {
        source = const_cast<uint8_t*>(src);
    } else {
        copy_rows(src, std::size_t(src_stride), source, in_w, in_w, in_h);
    }
    const Size window = output();
    const auto w = std::size_t(window.width), h = std::size_t(window.height);
    const std::size_t plane = w * h;

    if (layout == OutputLayout::gray) {
        const bool tight = std::size_t(out[0].stride) == w;
        uint8_t* dst = tight ? out[0].data : planes_.data();
        const int32_t status = frames.image(ctx_, source, dst);
        if (status == UNWARP_OK && !tight) {
            copy_rows(dst, w, out[0].data, std::size_t(out[0].stride), w, h);
        }
        return status;
    }
    if (layout == OutputLayout::gbr_planes) {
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
    uint8_t* red = planes_.data();
    uint8_t* green = red + plane;
    uint8_t* blue = green + plane;
    const int32_t status = frames.image_to_rgb(ctx_, source, red, green, blue);
    if (status != UNWARP_OK) return status;
    for (std::size_t y = 0; y < h; ++y) {
        uint8_t* row = out[0].data + y * std::size_t(out[0].stride);
        const std::size_t at = y * w;
        if (layout == OutputLayout::rgb) {
            interleave_rgb(red + at, green + at, blue + at, row, w);
        } else {
            interleave_rgbx(red + at, green + at, blue + at, row, w);
        }
    }
    return status;
}

}  // namespace unwarp_gst
