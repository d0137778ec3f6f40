// One configured library context with its reference images, and the frame
// work around it: the library reads upstream's frame where it lies and
// writes gray or interleaved colour rows in the downstream buffer's layout;
// only the GBR planes layout copies a frame it must condition.
#ifndef UNWARP_GST_ENGINE_H
#define UNWARP_GST_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reference_image.h"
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

// The CPUs this process may run on (its affinity mask, as taskset sets it):
// what "one thread per core" means, as libunwarp_threads counts them (builds
// with the pool only). At least 1.
uint32_t usable_cpus();

// Row bands a frame may be split into per pool thread: threads claim bands as
// they come free, so one that starts late or meets slower rows does not hold
// up the frame (nearest on the bench scene at 8 threads: 0.24 ms with 4 bands
// a thread against 0.30 ms with one).
constexpr uint32_t kBandsPerThread = 4;

// The threads the element spreads each frame over, for the `threads`
// property: 0 one per usable CPU, 1 none (the plain library calls). Unless
// `private_pool`, the pool is the one every element of the process with
// the same count shares (libunwarp_threads runs one frame at a time on it).
class FramePool {
public:
    // Raises nothing: when the threads can't be had, threads() is 1.
    FramePool(uint32_t threads, bool private_pool);
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    ~FramePool();
    // As the properties gave them.
    bool made_for(uint32_t threads, bool private_pool) const {
        return wanted_ == threads && private_ == private_pool;
    }
    uint32_t threads() const;  // that run each frame (1: no pool)
    uint32_t tasks() const;    // bands a frame may be split into: kBandsPerThread each
    int32_t image_strided(void* ctx, const uint8_t* src, std::size_t src_stride, uint8_t* dst,
                          std::size_t dst_stride) const;
    int32_t image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                         uint8_t* blue) const;
    int32_t image_to_rgb_interleaved(void* ctx, const uint8_t* src, std::size_t src_stride,
                                     uint8_t* dst, std::size_t dst_stride, int32_t layout) const;

private:
    uint32_t wanted_;
    bool private_;
    std::shared_ptr<void> pool_;  // an unwarp_threads pool, or null
};

// Whether this build has libunwarp_threads (and so the `threads` property).
bool frame_pool_available();

class Engine {
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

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
    GrayImage dark_, bright_;
    std::vector<uint8_t> source_;  // GBR: the frame in tight rows, conditioned in place
    std::vector<uint8_t> planes_;  // GBR: planes where the library can't write in place
};

}  // namespace unwarp_gst

#endif
