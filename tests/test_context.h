// Small helpers shared by the unit tests: a counting allocator for the
// context's allocation seam, an owning context holder, and a parameter set
// that can be applied through the public setters in one call.
#ifndef UNWARP_TESTS_TEST_CONTEXT_H
#define UNWARP_TESTS_TEST_CONTEXT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "context/context.h"
#include "kernel_level.h"
#include "unwarp.h"

namespace unwarp_test {

// Allocator for the context's allocation seam that counts calls and can
// fail one chosen allocation. Its state travels as the seam's opaque
// pointer, so every context counts on its own; an instance must outlive
// the contexts it is installed in. Blocks come from malloc, so blocks
// allocated before installation are released correctly too.
struct CountingAllocator {
    long allocations = 0;  // calls to allocate, failed ones included
    long releases = 0;     // calls to release
    long live = 0;         // blocks handed out and not yet released
    long fail_at = 0;      // 1-based call number to fail; 0 = never
    bool fail_all = false;

    void reset() {
        allocations = 0;
        releases = 0;
        fail_at = 0;
        fail_all = false;
    }
    // Counters restart; `live` keeps counting blocks this allocator handed out.
    void install(UnwarpContext& ctx) {
        reset();
        live = 0;
        ctx.allocator =
            unwarp::Allocator{&CountingAllocator::allocate, &CountingAllocator::release, this};
    }

private:
    static void* allocate(void* opaque, std::size_t bytes) {
        CountingAllocator& self = *static_cast<CountingAllocator*>(opaque);
        ++self.allocations;
        if (self.fail_all || self.allocations == self.fail_at) return nullptr;
        void* block = std::malloc(bytes);
        if (block != nullptr) ++self.live;
        return block;
    }
    static void release(void* opaque, void* block) {
        CountingAllocator& self = *static_cast<CountingAllocator*>(opaque);
        ++self.releases;
        if (block != nullptr) --self.live;
        std::free(block);
    }
};

// Blocks a context owns once its tables are built: the map, both fractions,
// the map rows' interior marks, the cubic table and its weights, the tone
// table and the column profiles.
constexpr long kTableBlocks = 8;

// Owns one handle created by unwarp_init and frees it on scope exit, and a
// counting allocator that outlives it.
class Context {
public:
    Context() { EXPECT_EQ(init_context(&handle_), UNWARP_OK); }
    ~Context() { unwarp_free(handle_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void* handle() const { return handle_; }
    // The record behind the handle (internal test seam).
    UnwarpContext* operator->() const { return static_cast<UnwarpContext*>(handle_); }
    UnwarpContext& record() const { return *static_cast<UnwarpContext*>(handle_); }

    // Puts this context's counting allocator into its seam (counters
    // restart) and returns it.
    CountingAllocator& count_allocations() {
        counting_.install(record());
        return counting_;
    }
    CountingAllocator& counting() { return counting_; }
    const CountingAllocator& counting() const { return counting_; }

private:
    CountingAllocator counting_;  // destroyed after the handle is freed
    void* handle_ = nullptr;
};

// A complete parameter set, applied through the public setters.
struct Params {
    // unwarp_cut_in(x, y, frame_w, frame_h); skipped while frame_w == 0.
    int32_t cut_in_x = 0, cut_in_y = 0, frame_w = 0, frame_h = 0;
    int32_t origin_w = 0, origin_h = 0;  // skipped while origin_w == 0
    // tl.x, tl.y, tr.x, tr.y, bl.x, bl.y, br.x, br.y
    int32_t grid[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t target_w = 0, target_h = 0;                // skipped while target_w == 0
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // tilts, half degrees
    int32_t quality = 0;
    int32_t tone = 0;
    int32_t uniform_enable = 0, filter_mode = 0, invert = 0, swap_axes = 0, mirror_x = 0,
            mirror_y = 0;
};

// Corners on the corner pixels of a w x h origin window, no tilt, target of
// the same size.
inline Params identity_params(int32_t w, int32_t h) {
    Params s;
    s.origin_w = w;
    s.origin_h = h;
    const int32_t grid[8] = {0, 0, w - 1, 0, 0, h - 1, w - 1, h - 1};
    for (int k = 0; k < 8; ++k) s.grid[k] = grid[k];
    s.target_w = w;
    s.target_h = h;
    return s;
}

// Applies every parameter of `s`; each setter must accept its arguments.
inline void apply(void* handle, const Params& s) {
    if (s.frame_w != 0) {
        ASSERT_EQ(unwarp_cut_in(handle, s.cut_in_x, s.cut_in_y, s.frame_w, s.frame_h), UNWARP_OK);
    }
    if (s.origin_w != 0) {
        ASSERT_EQ(unwarp_size_origin(handle, s.origin_w, s.origin_h), UNWARP_OK);
    }
    ASSERT_EQ(unwarp_grid(handle, s.grid[0], s.grid[1], s.grid[2], s.grid[3], s.grid[4], s.grid[5],
                          s.grid[6], s.grid[7]),
              UNWARP_OK);
    ASSERT_EQ(unwarp_perspective(handle, s.left, s.top, s.right, s.bottom), UNWARP_OK);
    ASSERT_EQ(unwarp_quality(handle, s.quality), UNWARP_OK);
    ASSERT_EQ(unwarp_linear(handle, s.tone), UNWARP_OK);
    ASSERT_EQ(unwarp_option(handle, s.uniform_enable, s.filter_mode, s.invert, s.swap_axes,
                            s.mirror_x, s.mirror_y),
              UNWARP_OK);
    if (s.target_w != 0) {
        ASSERT_EQ(unwarp_size_target(handle, s.target_w, s.target_h), UNWARP_OK);
    }
}

}  // namespace unwarp_test

#endif
