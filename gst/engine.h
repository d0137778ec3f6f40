// One configured library context with its reference images, and the frame
// work around it: copying a frame into tight rows (the library conditions
// its source in place and wants the row stride equal to the width), and
// writing the library's planes into the downstream buffer's layout.
#ifndef UNWARP_GST_ENGINE_H
#define UNWARP_GST_ENGINE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image.h"
#include "pool.h"
#include "settings.h"

namespace unwarp_gst {

// Everything a configuration depends on besides the input format.
struct Snapshot {
    Settings settings;  // element values over the calibration file's
    std::string dark;   // reference image files, empty when unset
    std::string bright;
};

// The output layouts the element writes.
enum class OutputLayout { gray, gbr_planes, rgb, rgbx };

// A view of one 8-bit plane: rows of `width` samples `stride` bytes apart.
struct Plane {
    uint8_t* data = nullptr;
    int32_t stride = 0;
};

// The threads the element spreads each frame over, for the `threads`
// property: 0 one per hardware thread, 1 none (the plain library calls);
// the hosts' pool (pool.h). Whether this build has libunwarp_threads, and so
// the `threads` property.
using unwarp_host::frame_pool_available;
using unwarp_host::FramePool;

class Engine {
public:
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Builds a context for frames of `input` size on a fresh handle, reads
    // and checks the reference images. On success the engine holds the new
    // set-up; on a refusal it keeps the one it had.
    std::optional<Refusal> configure(const Snapshot& snapshot, Size input, bool mosaic_input);

    bool configured() const { return ctx_ != nullptr; }
    const Resolved& resolved() const { return resolved_; }
    Size input() const { return input_; }
    Size output() const { return resolved_.output_window(); }
    bool mosaic() const { return resolved_.mosaic; }

    // Rectifies one frame. src holds input().height rows src_stride bytes
    // apart; out holds one plane for gray and rgb/rgbx, three (G, B, R) for
    // gbr_planes. The frame is first copied into tight rows, since the
    // library conditions its source in place; upstream's frame is never
    // written. Only a colour frame with tight rows and no normalisation,
    // tone or filter, which the library just reads, is used where it lies.
    // (Conditioning a gray frame nobody else holds where it lies saves the
    // copy but not time: the copy brings the frame into the cache that the
    // sampler's scattered reads then hit.) Returns the library's status.
    //
    //
    // With a `pool` (libunwarp_threads, see FramePool) the library call is
    // spread over its threads; the bytes are the same without one.
    int32_t rectify(const uint8_t* src, int32_t src_stride, OutputLayout layout, const Plane* out,
                    const FramePool* pool = nullptr);

private:
    void* ctx_ = nullptr;
    Resolved resolved_;
    Size input_;
    unwarp_tools::Image dark_, bright_;
    std::vector<uint8_t> source_;  // the frame in tight rows, conditioned in place
    std::vector<uint8_t> planes_;  // library output where it can't write in place
};

}  // namespace unwarp_gst

#endif
