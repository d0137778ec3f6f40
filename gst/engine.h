// One configured library context with its reference images, and the frame
// work around it: the library reads upstream's frame where it lies and
// writes gray or interleaved colour rows in the downstream buffer's layout;
// only the GBR planes layout copies a frame it must condition.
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
// property: 0 one per CPU the process may run on, 1 none (the plain library
// calls); the hosts' pool (pool.h), shared by the process's elements unless
// `private-pool`. Whether this build has libunwarp_threads, and so the
// `threads` property.
using unwarp_host::frame_pool_available;
using unwarp_host::FramePool;
using unwarp_host::usable_cpus;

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
    // gbr_planes. Upstream's frame is never written: gray and interleaved
    // colour go through the library's calls that read it where it lies;
    // the GBR planes layout copies it into tight rows unless it is a tight
    // colour frame with no normalisation, tone or filter, which the library
    // just reads. Returns the library's status.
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
    std::vector<uint8_t> source_;  // GBR: the frame in tight rows, conditioned in place
    std::vector<uint8_t> planes_;  // GBR: planes where the library can't write in place
};

}  // namespace unwarp_gst

#endif
