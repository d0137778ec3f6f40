// An independent model of the parameters a context holds: what each setter
// must answer for given arguments, what it stores when it accepts, and the
// buffer sizes and table state that follow. The fuzzers compare the library
// against it instead of against the library's own size rules; only the
// numeric bounds come from context/limits.h (the unit tests pin their
// values against the public contract).
#ifndef UNWARP_FUZZ_PARAMETER_MODEL_H
#define UNWARP_FUZZ_PARAMETER_MODEL_H

#include <cstdint>

#include "context/limits.h"
#include "unwarp.h"

namespace unwarp::fuzz {

struct Parameters {
    int32_t interp_mode;
    int32_t tone_strength;
    int32_t cut_in_x, cut_in_y, frame_width, frame_height;
    int32_t origin_width, origin_height;
    int32_t grid[8];
    int32_t target_width, target_height;
    int32_t cut_out_x, cut_out_y, cut_out_width, cut_out_height;
    int32_t persp_left, persp_top, persp_right, persp_bottom;
    int32_t arc[4];
    int32_t uniform_enable, filter_mode, invert, swap_axes, mirror_x, mirror_y;
};

struct Extent {
    int64_t width;
    int64_t height;
    int64_t area() const { return width * height; }
};

struct Window {
    int64_t x, y, width, height;
};

using limits::is_flag;
using limits::kMaxCells;

inline bool fits_cells(int32_t w, int32_t h) { return int64_t{w} * h <= kMaxCells; }
inline int32_t verdict(bool accepted) { return accepted ? UNWARP_OK : UNWARP_E_PARAM; }

inline int32_t expected_quality(int32_t mode) {
    return verdict(mode >= limits::kInterpNearest && mode <= limits::kInterpBicubic);
}

inline int32_t expected_linear(int32_t strength) {
    return verdict(strength >= limits::kToneMin && strength <= limits::kToneMax);
}

inline int32_t expected_cut_in(int32_t x, int32_t y, int32_t w, int32_t h) {
    return verdict(x >= 0 && y >= 0 && w > 0 && h > 0 && x < w && y < h && fits_cells(w, h));
}

inline int32_t expected_size_origin(const Parameters& p, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || !fits_cells(w, h)) return UNWARP_E_PARAM;
    if (p.frame_width != 0 && p.frame_height != 0) {
        if (int64_t{p.cut_in_x} + w > p.frame_width) return UNWARP_E_PARAM;
        if (int64_t{p.cut_in_y} + h > p.frame_height) return UNWARP_E_PARAM;
    }
    return UNWARP_OK;
}

inline int32_t expected_grid(const Parameters& p, const int32_t (&g)[8]) {
    for (int32_t v : g) {
        if (v < 0) return UNWARP_E_PARAM;
    }
    return verdict(g[2] <= p.origin_width && g[6] <= p.origin_width && g[5] <= p.origin_height &&
                   g[7] <= p.origin_height);
}

inline int32_t expected_size_target(int32_t w, int32_t h) {
    return verdict(w > 0 && h > 0 && fits_cells(w, h));
}

inline int32_t expected_cut_out(const Parameters& p, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x >= w || y >= h) return UNWARP_E_PARAM;
    if (p.swap_axes == 0) return UNWARP_OK;
    const int64_t right = int64_t{x} + w;
    const int64_t bottom = int64_t{y} + h;
    return verdict(right <= p.target_height && bottom <= p.target_width &&
                   right <= p.target_width && bottom <= p.target_height);
}

inline int32_t expected_option(int32_t invert, int32_t swap_axes, int32_t mirror_x,
                               int32_t mirror_y) {
    return verdict(is_flag(invert) && is_flag(swap_axes) && is_flag(mirror_x) && is_flag(mirror_y));
}

// The frames the host passes in: the full frame when it is strictly larger
// than the origin window in both directions, otherwise the origin window.
inline Extent source_extent(const Parameters& p) {
    if (p.frame_width > p.origin_width && p.frame_height > p.origin_height) {
        return {p.frame_width, p.frame_height};
    }
    return {p.origin_width, p.origin_height};
}

inline Extent output_extent(const Parameters& p) {
    if (p.swap_axes != 0) return {p.target_height, p.target_width};
    return {p.target_width, p.target_height};
}

inline Window output_window(const Parameters& p) {
    if (p.cut_out_width > 0 && p.cut_out_height > 0) {
        return {p.cut_out_x, p.cut_out_y, p.cut_out_width, p.cut_out_height};
    }
    const Extent frame = output_extent(p);
    return {0, 0, frame.width, frame.height};
}

inline bool window_inside_output(const Parameters& p) {
    const Extent frame = output_extent(p);
    const Window w = output_window(p);
    return w.x + w.width <= frame.width && w.y + w.height <= frame.height;
}

// Whether tables rebuilt from these parameters can be sampled: a rebuild
// needs a target size, and the source must hold the rows the sampler reaches
// around its centre row: 1, 2 or 4 rows for nearest, bilinear and bicubic.
inline bool tables_usable(const Parameters& p) {
    static constexpr int64_t kMinRows[] = {1, 2, 4};
    const Extent source = source_extent(p);
    return p.target_width > 0 && source.width >= 1 && source.height >= kMinRows[p.interp_mode];
}

}  // namespace unwarp::fuzz

#endif
