// One digest per parameter sequence, the same on every machine.
//
// Each case drives a context through the public interface only (setters,
// rebuild, queries, both frame functions with all three samplers) and folds
// every status, every query answer, every output byte and the conditioned
// source into a 64-bit FNV-1a digest. The stored digests were taken from an
// x86-64 build; every compiler, architecture and kernel level must
// reproduce them, so a difference anywhere in the arithmetic fails here and
// names its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kernel_level.h"
#include "test_context.h"
#include "unwarp.h"

namespace unwarp_test {
namespace {

// FNV-1a, 64 bits. Integers are fed as four little-endian bytes, so the
// digest does not depend on the host's byte order.
class Digest {
public:
    void bytes(const uint8_t* data, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k) {
            state_ ^= data[k];
            state_ *= 0x100000001b3ull;
        }
    }
    void bytes(const std::vector<uint8_t>& data) { bytes(data.data(), data.size()); }
    void value(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        const uint8_t le[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                               static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
        bytes(le, 4);
    }
    uint64_t result() const { return state_; }

private:
    uint64_t state_ = 0xcbf29ce484222325ull;
};

enum class References { none, dark, bright, both };

struct Window {
    int32_t x = 0, y = 0, w = 0, h = 0;  // unset while w == 0
};

struct DigestCase {
    const char* name;
    Params params;
    Window window;
    References references;
    // Target size set after the window, to leave a stored window outside
    // the output frame (0: not changed).
    int32_t later_target_w, later_target_h;
    uint64_t digest;
};

Params with_grid(Params p, std::initializer_list<int32_t> grid) {
    int k = 0;
    for (int32_t v : grid) p.grid[k++] = v;
    return p;
}

Params geometry(int32_t origin_w, int32_t origin_h, std::initializer_list<int32_t> grid,
                int32_t target_w, int32_t target_h,
                std::initializer_list<int32_t> tilts = {0, 0, 0, 0}) {
    Params p;
    p.origin_w = origin_w;
    p.origin_h = origin_h;
    p = with_grid(p, grid);
    p.target_w = target_w;
    p.target_h = target_h;
    const int32_t* t = tilts.begin();
    p.left = t[0];
    p.top = t[1];
    p.right = t[2];
    p.bottom = t[3];
    return p;
}

Params options(Params p, int32_t tone, int32_t uniform, int32_t filter, int32_t invert,
               int32_t swap, int32_t mirror_x, int32_t mirror_y) {
    p.tone = tone;
    p.uniform_enable = uniform;
    p.filter_mode = filter;
    p.invert = invert;
    p.swap_axes = swap;
    p.mirror_x = mirror_x;
    p.mirror_y = mirror_y;
    return p;
}

Params full_frame(Params p, int32_t x, int32_t y, int32_t frame_w, int32_t frame_h) {
    p.cut_in_x = x;
    p.cut_in_y = y;
    p.frame_w = frame_w;
    p.frame_h = frame_h;
    return p;
}

const Params kTilted = geometry(37, 29, {3, 2, 34, 4, 1, 27, 36, 25}, 23, 17, {12, -20, 30, 7});
const Params kWide = geometry(41, 33, {0, 0, 40, 3, 2, 32, 38, 30}, 29, 19, {-40, 16, 0, 60});

// name; parameters; window; references; later target size; digest.
// clang-format off
const DigestCase kCases[] = {
    {"identity 8x6",
     geometry(8, 6, {0, 0, 7, 0, 0, 5, 7, 5}, 8, 6),
     {}, References::none, 0, 0, 0xac95d2ad311a5474ull},
    {"tilted, mirrored in x",
     options(kTilted, 0, 0, 0, 0, 0, 1, 0),
     {}, References::none, 0, 0, 0x8d96f03feede9fc2ull},
    {"tilted, both mirrors, inverted, window",
     options(kTilted, 0, 0, 0, 1, 0, 1, 1),
     {2, 3, 15, 11}, References::none, 0, 0, 0x2f9e70dd44078e05ull},
    {"odd sizes, tone +63, smoothing",
     options(kWide, 63, 0, 1, 0, 0, 0, 0),
     {}, References::none, 0, 0, 0x8a235cb619fbebafull},
    {"odd sizes, tone -64, impulse suppression, mirrored in y",
     options(kWide, -64, 0, 2, 0, 0, 0, 1),
     {}, References::none, 0, 0, 0xe046d859a91e2926ull},
    {"flat field, both references, smoothing",
     options(kTilted, 0, 1, 1, 0, 0, 0, 0),
     {}, References::both, 0, 0, 0x6396e914e854dda4ull},
    {"flat field, dark reference only, tone +20",
     options(kWide, 20, 7, 0, 1, 0, 0, 0),
     {}, References::dark, 0, 0, 0x1a4764da83ae1ccull},
    {"flat field, bright reference only, impulse",
     options(kTilted, 0, 1, 2, 0, 0, 1, 0),
     {}, References::bright, 0, 0, 0x3580999574c2ba1aull},
    {"mosaic phase lock, odd frame, inverted",
     options(kWide, 0, 0, 3, 1, 0, 0, 0),
     {}, References::none, 0, 0, 0x21b482b10d9b37b5ull},
    {"mosaic phase lock, flat field, even frame",
     options(geometry(32, 24, {1, 1, 30, 0, 0, 23, 31, 22}, 20, 14, {8, 8, -8, -8}),
             -10, 1, 3, 0, 0, 1, 1),
     {}, References::both, 0, 0, 0x52cbcf63cd127084ull},
    {"swapped axes, square target, window",
     options(geometry(30, 30, {2, 1, 28, 3, 0, 29, 29, 27}, 16, 16, {5, -5, 25, -25}),
             0, 0, 0, 0, 1, 0, 1),
     {1, 2, 12, 9}, References::none, 0, 0, 0xe62a4e7de52fe196ull},
    {"swapped axes, non-square target",
     options(kTilted, 30, 0, 1, 1, 1, 1, 0),
     {}, References::none, 0, 0, 0x559dd9414ed2adcull},
    {"full frame around the origin window",
     full_frame(geometry(40, 30, {0, 0, 39, 2, 3, 29, 40, 30}, 21, 15, {-10, 10, 20, -30}),
                7, 5, 64, 48),
     {}, References::none, 0, 0, 0x19f979c3fc3dc157ull},
    {"extreme tilts 180, 90, -179, 179",
     geometry(37, 29, {3, 2, 34, 4, 1, 27, 36, 25}, 19, 13, {180, 90, -179, 179}),
     {}, References::none, 0, 0, 0x2b1601de6c5e6accull},
    {"tilts 90 on every edge",
     geometry(24, 20, {0, 0, 23, 0, 0, 19, 23, 19}, 11, 9, {90, 90, 90, 90}),
     {}, References::none, 0, 0, 0x2c20ca0c1bd91424ull},
    {"tilts beyond 90 leave the frame",
     geometry(24, 20, {4, 3, 20, 2, 2, 18, 22, 17}, 15, 12, {150, -120, 110, 170}),
     {}, References::none, 0, 0, 0xba93f1242247d30dull},
    {"corners on the far edges, huge left corners",
     geometry(17, 13, {90000, 70000, 17, 0, 5, 13, 17, 13}, 12, 10),
     {}, References::none, 0, 0, 0xe657d4c800b78f2dull},
    {"one-row target",
     geometry(20, 16, {1, 2, 18, 3, 0, 15, 19, 14}, 13, 1),
     {}, References::none, 0, 0, 0xf78eb902eec29acbull},
    {"one-column target",
     geometry(20, 16, {1, 2, 18, 3, 0, 15, 19, 14}, 1, 9),
     {}, References::none, 0, 0, 0xdcb9cad1857cd4efull},
    {"3x3 source",
     geometry(3, 3, {0, 0, 2, 0, 0, 2, 2, 2}, 5, 4, {20, 0, 0, 20}),
     {}, References::none, 0, 0, 0x336eb3f2908b015bull},
    {"window left outside by a smaller target",
     kTilted,
     {4, 2, 19, 15}, References::none, 18, 17, 0x94ecf70ee0f85ce2ull},
    {"no target size",
     geometry(12, 10, {0, 0, 11, 0, 0, 9, 11, 9}, 0, 0),
     {}, References::none, 0, 0, 0xdf350f94a1bdb989ull},
};
// clang-format on

struct Sizes {
    int32_t source_w, source_h;
    int32_t window_w, window_h;
};

Sizes sizes_of(const DigestCase& c) {
    const Params& p = c.params;
    Sizes s{p.origin_w, p.origin_h, 0, 0};
    if (p.frame_w > p.origin_w && p.frame_h > p.origin_h) {
        s.source_w = p.frame_w;
        s.source_h = p.frame_h;
    }
    const int32_t target_w = c.later_target_w != 0 ? c.later_target_w : p.target_w;
    const int32_t target_h = c.later_target_w != 0 ? c.later_target_h : p.target_h;
    if (c.window.w > 0) {
        s.window_w = c.window.w;
        s.window_h = c.window.h;
    } else if (p.swap_axes != 0) {
        s.window_w = target_h;
        s.window_h = target_w;
    } else {
        s.window_w = target_w;
        s.window_h = target_h;
    }
    return s;
}

// A deterministic frame with every byte value represented.
std::vector<uint8_t> frame(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 97u;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Dark levels span every value (245 and above included); the bright
// reference lies above the dark one at most positions, equal or below at
// some.
struct ReferenceImages {
    std::vector<uint8_t> dark, bright;
};

ReferenceImages references_for(std::size_t size) {
    ReferenceImages r{frame(size, 101), frame(size, 202)};
    for (std::size_t k = 0; k < size; ++k) {
        if (k % 7 != 0) r.dark[k] = static_cast<uint8_t>(r.dark[k] / 4);
        if (k % 11 != 0) r.bright[k] = static_cast<uint8_t>(r.dark[k] + 20 + r.bright[k] % 180);
    }
    return r;
}

// Setters in a fixed order; every status goes into the digest.
void apply_recorded(void* h, const DigestCase& c, Digest& d) {
    const Params& p = c.params;
    if (p.frame_w != 0) d.value(unwarp_cut_in(h, p.cut_in_x, p.cut_in_y, p.frame_w, p.frame_h));
    if (p.origin_w != 0) d.value(unwarp_size_origin(h, p.origin_w, p.origin_h));
    d.value(unwarp_grid(h, p.grid[0], p.grid[1], p.grid[2], p.grid[3], p.grid[4], p.grid[5],
                        p.grid[6], p.grid[7]));
    d.value(unwarp_perspective(h, p.left, p.top, p.right, p.bottom));
    d.value(unwarp_linear(h, p.tone));
    d.value(unwarp_option(h, p.uniform_enable, p.filter_mode, p.invert, p.swap_axes, p.mirror_x,
                          p.mirror_y));
    if (p.target_w != 0) d.value(unwarp_size_target(h, p.target_w, p.target_h));
    if (c.window.w != 0) d.value(unwarp_cut_out(h, c.window.x, c.window.y, c.window.w, c.window.h));
    if (c.later_target_w != 0) d.value(unwarp_size_target(h, c.later_target_w, c.later_target_h));
    d.value(unwarp_update(h));
}

// Source positions of the window's corners, centre and a few pixels
// around them, and of one position just outside the window.
void query_recorded(void* h, const Sizes& s, Digest& d) {
    const int32_t xs[] = {0, 1, s.window_w / 2, s.window_w - 2, s.window_w - 1, s.window_w};
    const int32_t ys[] = {0, 1, s.window_h / 2, s.window_h - 1};
    for (int32_t y : ys) {
        for (int32_t x : xs) {
            int32_t sx = -7, sy = -7;
            d.value(unwarp_get_ori_offset(h, x, y, &sx, &sy));
            d.value(sx);
            d.value(sy);
        }
    }
}

// Both frame functions on fresh frames; outputs and the conditioned
// sources go into the digest.
void frames_recorded(void* h, const Sizes& s, uint32_t seed, Digest& d) {
    const std::size_t source =
        static_cast<std::size_t>(s.source_w) * static_cast<std::size_t>(s.source_h);
    // At least one byte each, so that no buffer is null.
    const std::size_t window = std::max<std::size_t>(
        static_cast<std::size_t>(s.window_w) * static_cast<std::size_t>(s.window_h), 1);

    std::vector<uint8_t> gray_src = frame(source, seed), gray(window, 0xA5);
    d.value(unwarp_image(h, gray_src.data(), gray.data()));
    d.bytes(gray);
    d.bytes(gray_src);

    std::vector<uint8_t> mosaic_src = frame(source, seed + 1);
    std::vector<uint8_t> red(window, 0x11), green(window, 0x22), blue(window, 0x33);
    d.value(unwarp_image_to_rgb(h, mosaic_src.data(), red.data(), green.data(), blue.data()));
    d.bytes(red);
    d.bytes(green);
    d.bytes(blue);
    d.bytes(mosaic_src);
}

uint64_t run_case(const DigestCase& c) {
    Digest d;
    const Sizes s = sizes_of(c);
    const std::size_t source =
        static_cast<std::size_t>(s.source_w) * static_cast<std::size_t>(s.source_h);
    const ReferenceImages refs = references_for(source);

    void* h = nullptr;
    d.value(init_context(&h));
    d.value(unwarp_uniform(
        h,
        c.references == References::dark || c.references == References::both ? refs.dark.data()
                                                                             : nullptr,
        c.references == References::bright || c.references == References::both ? refs.bright.data()
                                                                               : nullptr));
    apply_recorded(h, c, d);
    // Every sampler on the same geometry; each change of quality rebuilds.
    for (int32_t quality = 0; quality <= 2; ++quality) {
        d.value(unwarp_quality(h, quality));
        query_recorded(h, s, d);
        frames_recorded(h, s, static_cast<uint32_t>(10 + quality), d);
    }
    unwarp_free(h);
    return d.result();
}

TEST(CrossMachineDigest, EveryCaseMatchesItsStoredDigest) {
    for (const DigestCase& c : kCases) {
        const uint64_t digest = run_case(c);
        EXPECT_EQ(digest, c.digest) << "case \"" << c.name << "\": digest 0x" << std::hex << digest
                                    << "ull, stored 0x" << c.digest << "ull";
    }
}

}  // namespace
}  // namespace unwarp_test
