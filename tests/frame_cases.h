// The parallel suites' frame situations: odd sizes, tilts, flips, a window,
// frames too small to filter, one row; each with the conditioning passes
// alone and together, with every sampler; and a context set up for one.
#ifndef UNWARP_TESTS_FRAME_CASES_H
#define UNWARP_TESTS_FRAME_CASES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "test_context.h"

namespace unwarp_test {

enum References { no_references, dark_only, bright_only, both_references };

struct FrameCase {
    std::string name;
    int32_t width, height;  // the source frame
    Params params;
    int32_t window[4];  // x, y, w, h; w = 0 leaves it unset
    References references;
};

struct Geometry {
    const char* name;
    int32_t width, height;
    int32_t target_w, target_h;
    int32_t tilts[4];  // left, top, right, bottom
    int32_t swap_axes, mirror_x, mirror_y;
    int32_t window[4];
};

struct Options {
    const char* name;
    int32_t tone;
    int32_t uniform_enable;
    References references;
    int32_t filter_mode;
    int32_t invert;
};

// The frame and conditioning suites' situations: odd sizes, tilts that send
// points off the frame (background cells), flips and swapped axes, a window,
// frames too small to filter or to hold the background patch, a frame of one
// row (no usable map for the interpolating samplers); each with the
// conditioning passes alone and together, on both frame paths, with every
// sampler.
inline std::vector<FrameCase> frame_cases() {
    const Geometry geometries[] = {
        {"odd 37x23", 37, 23, 0, 0, {0, 0, 0, 0}, 0, 0, 0, {0, 0, 0, 0}},
        {"tilted 64x48 to 50x41", 64, 48, 50, 41, {30, -20, 120, 45}, 0, 1, 0, {0, 0, 0, 0}},
        {"swapped and mirrored 40x40", 40, 40, 33, 33, {-10, 0, 10, 5}, 1, 0, 1, {0, 0, 0, 0}},
        {"window in 48x36", 48, 36, 0, 0, {5, 0, 0, -5}, 0, 0, 1, {3, 2, 20, 15}},
        {"3x3", 3, 3, 0, 0, {0, 0, 0, 0}, 0, 0, 0, {0, 0, 0, 0}},
        {"2x9", 2, 9, 4, 9, {0, 0, 0, 0}, 0, 0, 0, {0, 0, 0, 0}},
        {"one row 30x1", 30, 1, 0, 0, {0, 0, 0, 0}, 0, 0, 0, {0, 0, 0, 0}},
    };
    const Options options[] = {
        {"plain", 0, 0, no_references, 0, 0},
        {"tone, inverted", 40, 0, no_references, 0, 1},
        {"both references, tone, smoothing", -30, 1, both_references, 1, 0},
        {"dark reference, impulse suppression", 0, 7, dark_only, 2, 0},
        {"bright reference, mode 3", 20, 1, bright_only, 3, 1},
        {"smoothing alone", 0, 0, no_references, 1, 0},
        {"mode 9", 0, 0, no_references, 9, 0},
    };
    std::vector<FrameCase> cases;
    for (const Geometry& g : geometries) {
        for (const Options& o : options) {
            for (int32_t quality = 0; quality <= 2; ++quality) {
                FrameCase k;
                k.name =
                    std::string(g.name) + ", " + o.name + ", quality " + std::to_string(quality);
                k.width = g.width;
                k.height = g.height;
                k.params = identity_params(g.width, g.height);
                if (g.target_w != 0) {
                    k.params.target_w = g.target_w;
                    k.params.target_h = g.target_h;
                }
                k.params.left = g.tilts[0];
                k.params.top = g.tilts[1];
                k.params.right = g.tilts[2];
                k.params.bottom = g.tilts[3];
                k.params.swap_axes = g.swap_axes;
                k.params.mirror_x = g.mirror_x;
                k.params.mirror_y = g.mirror_y;
                k.params.quality = quality;
                k.params.tone = o.tone;
                k.params.uniform_enable = o.uniform_enable;
                k.params.filter_mode = o.filter_mode;
                k.params.invert = o.invert;
                for (int i = 0; i < 4; ++i) k.window[i] = g.window[i];
                k.references = o.references;
                cases.push_back(k);
            }
        }
    }
    return cases;
}

// One context set up for a case, with its references.
class CaseContext {
public:
    explicit CaseContext(const FrameCase& k) : k_(k) {
        const std::size_t pixels =
            static_cast<std::size_t>(k.width) * static_cast<std::size_t>(k.height);
        dark_ = pattern(pixels, 31);
        bright_ = pattern(pixels, 32);
        for (std::size_t i = 0; i < pixels; ++i) {
            dark_[i] = static_cast<uint8_t>(dark_[i] / 3);  // mostly below bright,
            if (i % 11 != 0)
                bright_[i] = static_cast<uint8_t>(bright_[i] / 2 + 128);  // sometimes not
        }
        apply(c_.handle(), k.params);
        if (k.window[2] != 0) {
            EXPECT_EQ(
                unwarp_cut_out(c_.handle(), k.window[0], k.window[1], k.window[2], k.window[3]),
                UNWARP_OK);
        }
        const bool dark = k.references == dark_only || k.references == both_references;
        const bool bright = k.references == bright_only || k.references == both_references;
        EXPECT_EQ(unwarp_uniform(c_.handle(), dark ? dark_.data() : nullptr,
                                 bright ? bright_.data() : nullptr),
                  UNWARP_OK);
    }
    void* handle() const { return c_.handle(); }
    UnwarpContext& record() const { return c_.record(); }
    std::size_t pixels() const {
        return static_cast<std::size_t>(k_.width) * static_cast<std::size_t>(k_.height);
    }
    // Output bytes: the output frame is never larger than the target's cells.
    std::size_t outputs() const {
        return static_cast<std::size_t>(k_.params.target_w) *
               static_cast<std::size_t>(k_.params.target_h);
    }

private:
    const FrameCase& k_;
    Context c_;
    std::vector<uint8_t> dark_, bright_;
};

}  // namespace unwarp_test

#endif
