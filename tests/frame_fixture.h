// Shared set-up for the frame tests: a context on a source of a given size
// with an axis-aligned calibration, and direct access to its map so a test
// can point cells at chosen source pixels.
#ifndef UNWARP_TESTS_FRAME_FIXTURE_H
#define UNWARP_TESTS_FRAME_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "context/context.h"
#include "kernel_level.h"
#include "unwarp.h"

namespace unwarp_test {

class FrameContext {
public:
    // Origin window (and source frame) of width x height; target of the same
    // size unless given; corners on the frame's outermost pixels.
    FrameContext(int32_t width, int32_t height, int32_t target_w = 0, int32_t target_h = 0)
        : width_(width), height_(height) {
        EXPECT_EQ(init_context(&handle_), UNWARP_OK);
        EXPECT_EQ(unwarp_size_origin(handle_, width, height), UNWARP_OK);
        EXPECT_EQ(unwarp_grid(handle_, 0, 0, width - 1, 0, 0, height - 1, width - 1, height - 1),
                  UNWARP_OK);
        EXPECT_EQ(unwarp_size_target(handle_, target_w > 0 ? target_w : width,
                                     target_h > 0 ? target_h : height),
                  UNWARP_OK);
    }
    ~FrameContext() { unwarp_free(handle_); }
    FrameContext(const FrameContext&) = delete;
    FrameContext& operator=(const FrameContext&) = delete;

    void* handle() const { return handle_; }
    UnwarpContext& internals() const { return *static_cast<UnwarpContext*>(handle_); }
    std::size_t cells() const {
        return static_cast<std::size_t>(internals().target_width) *
               static_cast<std::size_t>(internals().target_height);
    }
    std::size_t pixels() const {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Points map cell e at source index `index` with the given fractions. The
    // cell's map row loses the rebuild's interior mark, which no longer holds.
    void set_cell(std::size_t e, int32_t index, uint8_t fx, uint8_t fy) const {
        internals().map[e] = index;
        internals().row_interior[e / static_cast<std::size_t>(internals().target_width)] = 0;
        internals().frac_x[e] = fx;
        internals().frac_y[e] = fy;
    }
    void set_all_cells(int32_t index, uint8_t fx, uint8_t fy) const {
        for (std::size_t e = 0; e < cells(); ++e) set_cell(e, index, fx, fy);
    }

private:
    void* handle_ = nullptr;
    int32_t width_;
    int32_t height_;
};

// A deterministic pattern with every byte value represented.
inline std::vector<uint8_t> pattern(std::size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

inline uint8_t at(const std::vector<uint8_t>& image, int32_t width, int32_t x, int32_t y) {
    return image[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)];
}

// The three samplers written out directly from their formulas, every tap
// index clamped to the buffer (the value the library gives a tap that would
// fall outside it).
// True when every tap of every cell lies inside a buffer of `pixels` bytes
// of rows `width` wide, for sampler `mode`: the run a kernel may read
// without testing the buffer's ends.
inline bool taps_inside(int32_t mode, const std::vector<int32_t>& index, int64_t width,
                        int64_t pixels) {
    const int64_t reach_before = mode == 2 ? width + 1 : 0;
    const int64_t reach_after = mode == 2 ? 2 * width + 2 : (mode == 1 ? width + 1 : 0);
    for (const int32_t i : index) {
        if (i - reach_before < 0 || i + reach_after > pixels - 1) return false;
    }
    return true;
}

inline int32_t reference_sample(int32_t mode, const std::vector<uint8_t>& src, int32_t width,
                                const int32_t* cubic, int64_t i0, int32_t fx, int32_t fy) {
    auto tap = [&](int64_t k) {
        const int64_t last = static_cast<int64_t>(src.size()) - 1;
        return static_cast<int32_t>(
            src[static_cast<std::size_t>(k < 0 ? 0 : (k > last ? last : k))]);
    };
    if (mode == 0) return tap(i0);
    if (mode == 1) {
        const int32_t top = tap(i0) + (tap(i0 + 1) - tap(i0)) * fx / 256;
        const int32_t bottom = tap(i0 + width) + (tap(i0 + width + 1) - tap(i0 + width)) * fx / 256;
        return top + (bottom - top) * fy / 256;
    }
    const int32_t cx[4] = {cubic[fx * 64 + 49152], cubic[fx * 64 + 32768], cubic[fx * 64 + 16384],
                           cubic[fx * 64]};
    const int32_t cy[4] = {cubic[fy * 64 + 49152], cubic[fy * 64 + 32768], cubic[fy * 64 + 16384],
                           cubic[fy * 64]};
    int32_t total = 0;
    for (int32_t r = 0; r < 4; ++r) {
        const int64_t start = i0 - 1 + (r - 1) * width;
        int32_t sum = 0;
        for (int32_t k = 0; k < 4; ++k) sum += cx[k] * tap(start + k);
        total += sum / 8192 * cy[r];  // truncating division, also for negative sums
    }
    const int32_t value = total / 524288;
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// Allocation failures on demand, through the context's allocator seam.
struct FailingAllocator {
    static void* allocate(void*, std::size_t) { return nullptr; }
};

}  // namespace unwarp_test

#endif
