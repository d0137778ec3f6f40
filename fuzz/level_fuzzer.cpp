// Differential target for the CPU kernel levels: the same geometry, options,
// map edits and frames go through one context per level this machine can
// run, and every status, table byte, conditioned source and output byte
// must equal the scalar level's. Buffers are heap blocks of exactly the
// documented size, so a read or write past any of them trips AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "context/context.h"
#include "context/limits.h"
#include "fuzz_check.h"
#include "input_reader.h"
#include "kernels/kernel_levels.h"
#include "tables/frame_geometry.h"
#include "unwarp.h"

namespace {

using unwarp::KernelLevel;
using unwarp::fuzz::InputReader;

// An exactly sized heap block (no slack for a stray read to land in).
class Bytes {
public:
    explicit Bytes(std::size_t size) : size_(size), data_(new uint8_t[size == 0 ? 1 : size]) {}
    uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool operator==(const Bytes& other) const {
        return size_ == other.size_ && std::memcmp(data(), other.data(), size_) == 0;
    }

private:
    std::size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

struct Setup {
    int32_t frame_w = 0, frame_h = 0, cut_x = 0, cut_y = 0;
    int32_t origin_w = 0, origin_h = 0;
    int32_t grid[8] = {};
    int32_t tilts[4] = {};
    int32_t target_w = 1, target_h = 1;
    int32_t window[4] = {};
    bool windowed = false;
    int32_t quality = 0, tone = 0;
    int32_t uniform = 0, filter = 0, invert = 0, swap = 0, mirror_x = 0, mirror_y = 0;
    int32_t dark_kind = 0;  // 0 none, 1 dark, 2 bright, 3 both
};

int32_t side(InputReader& in) {
    switch (in.byte() % 4) {
        case 0: return in.in_range(1, 9);
        case 1: return in.in_range(1, 40);
        case 2: return in.in_range(1, 140);
        default: return in.in_range(2040, 2100);  // crosses the 2048 mosaic mask
    }
}

// A corner coordinate near or on the frame, sometimes just past it.
int32_t corner(InputReader& in, int32_t extent) {
    switch (in.byte() % 4) {
        case 0: return 0;
        case 1: return extent;
        case 2: return in.in_range(0, extent);
        default: return in.in_range(0, extent > 0 ? extent - 1 : 0);
    }
}

int32_t tilt(InputReader& in) {
    switch (in.byte() % 4) {
        case 0: return 0;
        case 1: return in.in_range(-20, 20);
        case 2: return in.in_range(-400, 400);
        default: return in.flag() ? 180 : 360;  // profile of 90 and 180 degrees
    }
}

Setup decode(InputReader& in) {
    Setup s;
    s.origin_w = side(in);
    s.origin_h = in.in_range(1, 48);
    if (s.origin_w > 200) s.origin_h = in.in_range(1, 6);
    if (in.byte() % 4 == 0) {
        // A full frame larger than the origin window: corners shift by the cut.
        s.cut_x = in.in_range(0, 7);
        s.cut_y = in.in_range(0, 7);
        s.frame_w = s.origin_w + s.cut_x + in.in_range(1, 9);
        s.frame_h = s.origin_h + s.cut_y + in.in_range(1, 9);
    }
    for (int k = 0; k < 8; k += 2) {
        s.grid[k] = corner(in, s.origin_w);
        s.grid[k + 1] = corner(in, s.origin_h);
    }
    for (int32_t& t : s.tilts) t = tilt(in);
    s.target_w = in.in_range(1, 70);
    s.target_h = in.in_range(1, 40);
    s.quality = in.byte() % (unwarp::limits::kInterpBicubic + 1);
    s.tone = in.flag() ? 0 : in.in_range(unwarp::limits::kToneMin, unwarp::limits::kToneMax);
    s.uniform = in.byte() & 1;
    s.dark_kind = in.byte() % 4;
    s.filter = in.in_range(0, 4);
    s.invert = in.byte() & 1;
    s.swap = in.byte() & 1;
    s.mirror_x = in.byte() & 1;
    s.mirror_y = in.byte() & 1;
    s.windowed = in.flag();
    if (s.windowed) {
        const int32_t out_w = s.swap ? s.target_h : s.target_w;
        const int32_t out_h = s.swap ? s.target_w : s.target_h;
        s.window[2] = in.in_range(1, out_w);
        s.window[3] = in.in_range(1, out_h);
        s.window[0] = in.in_range(0, out_w - s.window[2]);
        s.window[1] = in.in_range(0, out_h - s.window[3]);
    }
    // Now and then output rows longer than the distance the vector kernels
    // look ahead along a row (read last, so that the fields above keep their
    // bytes). A window chosen above still lies inside the wider output.
    const uint8_t longer = in.byte();
    if (longer >= 0xF0) (s.swap ? s.target_h : s.target_w) += 120 + 2 * (longer & 0x0F);
    return s;
}

// Applies the setup through the public setters and returns their statuses.
std::vector<int32_t> configure(void* h, const Setup& s) {
    std::vector<int32_t> statuses;
    if (s.frame_w > 0) statuses.push_back(unwarp_cut_in(h, s.cut_x, s.cut_y, s.frame_w, s.frame_h));
    statuses.push_back(unwarp_size_origin(h, s.origin_w, s.origin_h));
    const int32_t* g = s.grid;
    statuses.push_back(unwarp_grid(h, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]));
    statuses.push_back(unwarp_perspective(h, s.tilts[0], s.tilts[1], s.tilts[2], s.tilts[3]));
    statuses.push_back(unwarp_quality(h, s.quality));
    statuses.push_back(unwarp_linear(h, s.tone));
    statuses.push_back(
        unwarp_option(h, s.uniform, s.filter, s.invert, s.swap, s.mirror_x, s.mirror_y));
    statuses.push_back(unwarp_size_target(h, s.target_w, s.target_h));
    if (s.windowed) {
        statuses.push_back(unwarp_cut_out(h, s.window[0], s.window[1], s.window[2], s.window[3]));
    }
    return statuses;
}

std::size_t cell_count(const UnwarpContext& c) {
    return static_cast<std::size_t>(c.target_width) * static_cast<std::size_t>(c.target_height);
}

bool same_tables(const UnwarpContext& a, const UnwarpContext& b) {
    if ((a.map == nullptr) != (b.map == nullptr)) return false;
    if (a.clamp_lower != b.clamp_lower || a.clamp_upper != b.clamp_upper) return false;
    if (a.map == nullptr) return true;
    const std::size_t cells = cell_count(a);
    return std::memcmp(a.map, b.map, cells * sizeof(int32_t)) == 0 &&
           std::memcmp(a.frac_x, b.frac_x, cells) == 0 &&
           std::memcmp(a.frac_y, b.frac_y, cells) == 0 &&
           std::memcmp(a.tone_table, b.tone_table, 256) == 0 &&
           std::memcmp(a.cubic_table, b.cubic_table, 65536 * sizeof(int32_t)) == 0 &&
           std::memcmp(a.cubic_weights, b.cubic_weights, sizeof(unwarp::CubicWeights)) == 0;
}

// Points some cells at chosen indices of the clamp range, in particular its
// two ends, with chosen fractions: the taps that reach past the buffer.
void edit_cells(InputReader& in, UnwarpContext& c) {
    if (c.map == nullptr || c.clamp_upper < c.clamp_lower) return;
    const std::size_t cells = cell_count(c);
    const int32_t edit_count = in.byte() % 16;
    for (int32_t k = 0; k < edit_count; ++k) {
        const std::size_t e = static_cast<std::size_t>(in.in_range(0, 65535)) % cells;
        const int64_t span = c.clamp_upper - c.clamp_lower;
        int64_t index = c.clamp_lower;
        switch (in.byte() % 4) {
            case 0: index = c.clamp_lower; break;
            case 1: index = c.clamp_upper; break;
            case 2: index = c.clamp_upper - (span > 0 ? 1 : 0); break;
            default:
                index = c.clamp_lower + (span > 0 ? in.in_range(0, 65535) % (span + 1) : 0);
                break;
        }
        c.map[e] = static_cast<int32_t>(index);
        // The rebuild's interior mark no longer holds for the cell's row (a
        // row of the map as the frame passes read it).
        c.row_interior[e / static_cast<std::size_t>(unwarp::output_frame(c).width)] = 0;
        c.frac_x[e] = in.byte();
        c.frac_y[e] = in.byte();
    }
}

struct Run {
    void* handle = nullptr;
    std::vector<int32_t> statuses;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    const Setup setup = decode(in);
    const unwarp::CpuFeatures cpu = unwarp::detect_cpu_features();

    std::vector<Run> runs;
    // Every level this machine runs, the scalar level (last in the list) first:
    // the others are compared with it.
    for (std::size_t n = unwarp::kKernelLevelCount; n-- > 0;) {
        const KernelLevel level = unwarp::kernel_level_list[n].level;
        if (!unwarp::kernel_level_available(level, cpu)) continue;
        Run run;
        FUZZ_CHECK(unwarp_init(&run.handle) == UNWARP_OK);
        FUZZ_CHECK(
            unwarp::force_kernel_level(static_cast<UnwarpContext*>(run.handle)->kernels, level));
        run.statuses = configure(run.handle, setup);
        runs.push_back(run);
    }
    const UnwarpContext& reference = *static_cast<UnwarpContext*>(runs[0].handle);
    for (const Run& run : runs) {
        FUZZ_CHECK(run.statuses == runs[0].statuses);
        FUZZ_CHECK(same_tables(*static_cast<UnwarpContext*>(run.handle), reference));
    }

    // The same cell edits on every context: decoded once, replayed on the rest.
    const std::size_t edit_start = size - (size < 64 ? size : 64);
    for (const Run& run : runs) {
        InputReader edits(data + edit_start, size - edit_start);
        edit_cells(edits, *static_cast<UnwarpContext*>(run.handle));
    }

    // Sizes as the library resolves them (a window the setter refused is unset).
    const unwarp::SourceFrame source = unwarp::source_frame(reference);
    const unwarp::Rect window = unwarp::output_window(reference);
    const std::size_t pixels =
        static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
    const std::size_t out_pixels =
        static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height);

    // Frame and references from the rest of the input, stretched by a
    // generator so that any input fills the whole frame.
    Bytes frame(pixels), dark(pixels), bright(pixels);
    uint32_t state = static_cast<uint32_t>(size) * 2654435761u;
    for (std::size_t k = 0; k < pixels; ++k) {
        state = state * 1664525u + 1013904223u + in.byte();
        frame.data()[k] = static_cast<uint8_t>(state >> 24);
        dark.data()[k] = static_cast<uint8_t>((state >> 8) % 96);
        bright.data()[k] = static_cast<uint8_t>(140 + ((state >> 16) % 116));
        // Now and then a divisor case: an empty range, a dark level of 245
        // (a zero divisor alone), 250 (a negative one) or 255, a bright level
        // of 0. Taken from the state, not the input, so that a frame past
        // the input's end is not all one case.
        switch ((state >> 3) % 40) {
            case 0: bright.data()[k] = dark.data()[k]; break;
            case 1: dark.data()[k] = 245; break;
            case 2: dark.data()[k] = 250; break;
            case 3: dark.data()[k] = 255; break;
            case 4: bright.data()[k] = 0; break;
            default: break;
        }
    }

    std::vector<Bytes> sources, outputs, planes;
    std::vector<int32_t> gray_status, colour_status;
    for (const Run& run : runs) {
        FUZZ_CHECK(unwarp_uniform(run.handle, (setup.dark_kind & 1) ? dark.data() : nullptr,
                                  (setup.dark_kind & 2) ? bright.data() : nullptr) == UNWARP_OK);
        Bytes gray_src(pixels), colour_src(pixels), out(out_pixels);
        std::memcpy(gray_src.data(), frame.data(), pixels);
        std::memcpy(colour_src.data(), frame.data(), pixels);
        std::memset(out.data(), 0x5A, out_pixels);
        gray_status.push_back(unwarp_image(run.handle, gray_src.data(), out.data()));
        Bytes red(out_pixels), green(out_pixels), blue(out_pixels);
        for (const Bytes* plane : {&red, &green, &blue})
            std::memset(plane->data(), 0xA5, out_pixels);
        colour_status.push_back(unwarp_image_to_rgb(run.handle, colour_src.data(), red.data(),
                                                    green.data(), blue.data()));
        sources.push_back(std::move(gray_src));
        sources.push_back(std::move(colour_src));
        outputs.push_back(std::move(out));
        planes.push_back(std::move(red));
        planes.push_back(std::move(green));
        planes.push_back(std::move(blue));
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        FUZZ_CHECK(gray_status[r] == gray_status[0]);
        FUZZ_CHECK(colour_status[r] == colour_status[0]);
        FUZZ_CHECK(sources[2 * r] == sources[0]);
        FUZZ_CHECK(sources[2 * r + 1] == sources[1]);
        FUZZ_CHECK(outputs[r] == outputs[0]);
        for (std::size_t p = 0; p < 3; ++p) FUZZ_CHECK(planes[3 * r + p] == planes[p]);
    }
    for (const Run& run : runs) unwarp_free(run.handle);
    return 0;
}
