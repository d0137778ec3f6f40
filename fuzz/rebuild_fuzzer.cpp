// Drives the rebuild alone over extreme but reachable geometry and checks
// that every map value stays inside the clamp range, that the clamp range
// keeps each sampler's rows inside the source frame, that a one-row or
// one-column target is the first row or column of a larger one, and that
// the query answers only with its documented codes and with positions in
// the frame; and that the rebuild in bands (a task count and order taken
// from the input's hash) gives the same tables, also over reused ones.
//
// The parameters are written straight into the context: the setters test
// some values only against sizes stored at the time of the call and never
// again, so any combination written here can also be reached through them
// (corners of any non-negative value, windows of any valid shape, tilts and
// filter modes of any value).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "band_runner.h"
#include "context/context.h"
#include "context/limits.h"
#include "fuzz_check.h"
#include "input_reader.h"
#include "parameter_model.h"
#include "tables/rebuild.h"
#include "unwarp.h"

namespace {

using unwarp::fuzz::Extent;
using unwarp::fuzz::InputReader;
using unwarp::fuzz::Parameters;
using unwarp::fuzz::Window;

constexpr int32_t kMaxTargetSide = 64;

// A positive frame side: small, large, or the largest a 32-bit cell count
// allows next to a side of 1.
int32_t frame_side(InputReader& in) {
    switch (in.byte() % 4) {
        case 0: return in.in_range(1, 8);
        case 1: return in.in_range(1, 80);
        case 2: return in.in_range(1, 65535);
        default: return in.flag() ? INT32_MAX : (in.raw_int32() & INT32_MAX) | 1;
    }
}

// A pair of sides whose product fits a signed 32-bit cell count, or (0, 0)
// for a size that was never set.
void frame_size(InputReader& in, int32_t& width, int32_t& height) {
    if (in.byte() % 5 == 0) {
        width = 0;
        height = 0;
        return;
    }
    width = frame_side(in);
    height = frame_side(in);
    if (int64_t{width} * height > unwarp::fuzz::kMaxCells) height = INT32_MAX / width;
}

int32_t target_side(InputReader& in) {
    switch (in.byte() % 3) {
        case 0: return 1;
        case 1: return in.in_range(1, 4);
        default: return in.in_range(1, kMaxTargetSide);
    }
}

int32_t non_negative(InputReader& in) { return in.any_int32() & INT32_MAX; }

Parameters decode_parameters(InputReader& in) {
    Parameters p{};
    p.interp_mode = in.byte() % (unwarp::limits::kInterpBicubic + 1);
    p.tone_strength = in.in_range(unwarp::limits::kToneMin, unwarp::limits::kToneMax);
    frame_size(in, p.frame_width, p.frame_height);
    if (p.frame_width > 0) {
        p.cut_in_x = in.in_range(0, 65535) % p.frame_width;
        p.cut_in_y = in.in_range(0, 65535) % p.frame_height;
    }
    frame_size(in, p.origin_width, p.origin_height);
    for (int32_t& corner : p.grid) {
        // Mostly near the source so that the interior is exercised too.
        corner = in.flag() ? in.in_range(0, 90) : non_negative(in);
    }
    p.target_width = target_side(in);
    p.target_height = target_side(in);
    if (in.flag()) {
        p.cut_out_width = in.in_range(1, 2 * kMaxTargetSide);
        p.cut_out_height = in.in_range(1, 2 * kMaxTargetSide);
        p.cut_out_x = in.in_range(0, p.cut_out_width - 1);
        p.cut_out_y = in.in_range(0, p.cut_out_height - 1);
    }
    p.persp_left = in.any_int32();
    p.persp_top = in.any_int32();
    p.persp_right = in.any_int32();
    p.persp_bottom = in.any_int32();
    p.filter_mode = in.flag() ? in.in_range(0, 4) : in.any_int32();
    p.swap_axes = in.byte() & 1;
    p.mirror_x = in.byte() & 1;
    p.mirror_y = in.byte() & 1;
    return p;
}

void store(UnwarpContext& ctx, const Parameters& p) {
    ctx.interp_mode = p.interp_mode;
    ctx.tone_strength = p.tone_strength;
    ctx.cut_in_x = p.cut_in_x;
    ctx.cut_in_y = p.cut_in_y;
    ctx.frame_width = p.frame_width;
    ctx.frame_height = p.frame_height;
    ctx.origin_width = p.origin_width;
    ctx.origin_height = p.origin_height;
    for (int k = 0; k < 8; ++k) ctx.grid[k] = p.grid[k];
    ctx.target_width = p.target_width;
    ctx.target_height = p.target_height;
    ctx.cut_out_x = p.cut_out_x;
    ctx.cut_out_y = p.cut_out_y;
    ctx.cut_out_width = p.cut_out_width;
    ctx.cut_out_height = p.cut_out_height;
    ctx.persp_left = p.persp_left;
    ctx.persp_top = p.persp_top;
    ctx.persp_right = p.persp_right;
    ctx.persp_bottom = p.persp_bottom;
    ctx.filter_mode = p.filter_mode;
    ctx.swap_axes = p.swap_axes;
    ctx.mirror_x = p.mirror_x;
    ctx.mirror_y = p.mirror_y;
}

// The clamp range must keep the rows a sampler reads inside the source:
// bicubic reads one row above the centre, bilinear one and bicubic two below.
void check_clamp_range(const UnwarpContext& ctx, const Parameters& p) {
    const Extent source = unwarp::fuzz::source_extent(p);
    const int64_t rows_above = p.interp_mode == 2 ? 1 : 0;
    const int64_t rows_below = p.interp_mode;
    const bool usable = unwarp::tables_usable(ctx);
    FUZZ_CHECK(usable == unwarp::fuzz::tables_usable(p));
    if (!usable) return;
    FUZZ_CHECK(ctx.clamp_lower >= rows_above * source.width);
    FUZZ_CHECK(ctx.clamp_upper <= source.width * (source.height - rows_below) - 1);

    const int64_t cells = int64_t{p.target_width} * p.target_height;
    for (int64_t e = 0; e < cells; ++e) {
        FUZZ_CHECK(ctx.map[e] >= ctx.clamp_lower);
        FUZZ_CHECK(ctx.map[e] <= ctx.clamp_upper);
    }
}

// Window pixel (x, y) is output-frame pixel (wx + x, wy + y); inside the
// output frame on usable tables the answer decodes that map cell, anywhere
// else the query refuses without writing.
void check_query(void* handle, const UnwarpContext& ctx, const Parameters& p, int32_t x,
                 int32_t y) {
    const Extent frame = unwarp::fuzz::output_extent(p);
    const Window window = unwarp::fuzz::output_window(p);
    const int64_t column = window.x + x;
    const int64_t row = window.y + y;
    const bool inside = column >= 0 && column < frame.width && row >= 0 && row < frame.height;

    int32_t src_x = -7;
    int32_t src_y = -7;
    const int32_t status = unwarp_get_ori_offset(handle, x, y, &src_x, &src_y);
    if (!inside || !unwarp::tables_usable(ctx)) {
        FUZZ_CHECK(status == UNWARP_E_PARAM);
        FUZZ_CHECK(src_x == -7 && src_y == -7);
        return;
    }
    FUZZ_CHECK(status == UNWARP_OK);
    const Extent source = unwarp::fuzz::source_extent(p);
    FUZZ_CHECK(src_x >= 0 && src_x < source.width);
    FUZZ_CHECK(src_y >= 0 && src_y < source.height);
    const uint32_t value = static_cast<uint32_t>(ctx.map[row * frame.width + column]);
    FUZZ_CHECK(uint32_t(src_x) == value % uint32_t(source.width));
    FUZZ_CHECK(uint32_t(src_y) == value / uint32_t(source.width));
}

// Whether the first processing row (column) is stored last in the map.
bool rows_backwards(const Parameters& p) {
    return p.swap_axes != 0 ? p.mirror_x == 0 : p.mirror_y != 0;
}
bool columns_backwards(const Parameters& p) {
    return p.swap_axes != 0 ? p.mirror_y != 0 : p.mirror_x != 0;
}

// A one-row (one-column) target is the first processing row (column) of the
// same geometry one row (column) larger: it runs along the top (left) edge.
void check_single_line(const UnwarpContext& ctx, const Parameters& p) {
    if (p.target_width != 1 && p.target_height != 1) return;
    Parameters larger = p;
    if (p.target_height == 1) larger.target_height = 2;
    if (p.target_width == 1) larger.target_width = 2;

    void* handle = nullptr;
    FUZZ_CHECK(unwarp_init(&handle) == UNWARP_OK);
    auto& other = *static_cast<UnwarpContext*>(handle);
    store(other, larger);
    FUZZ_CHECK(unwarp_update(handle) == UNWARP_OK);
    const int64_t row_shift = p.target_height == 1 && rows_backwards(p) ? 1 : 0;
    const int64_t column_shift = p.target_width == 1 && columns_backwards(p) ? 1 : 0;
    for (int64_t r = 0; r < p.target_height; ++r) {
        for (int64_t j = 0; j < p.target_width; ++j) {
            const int64_t e = r * p.target_width + j;
            const int64_t le = (r + row_shift) * larger.target_width + j + column_shift;
            FUZZ_CHECK(ctx.map[e] == other.map[le]);
            FUZZ_CHECK(ctx.frac_x[e] == other.frac_x[le]);
            FUZZ_CHECK(ctx.frac_y[e] == other.frac_y[le]);
        }
    }
    unwarp_free(handle);
}

}  // namespace

namespace {

using unwarp::BandRunner;
using unwarp::fuzz::BandRunnerState;
using unwarp::fuzz::fuzz_bands;
using unwarp::fuzz::input_hash;

bool same_tables(const UnwarpContext& a, const UnwarpContext& b) {
    const std::size_t cells =
        static_cast<std::size_t>(a.target_width) * static_cast<std::size_t>(a.target_height);
    return std::memcmp(a.map, b.map, cells * sizeof(int32_t)) == 0 &&
           std::memcmp(a.frac_x, b.frac_x, cells) == 0 &&
           std::memcmp(a.frac_y, b.frac_y, cells) == 0 && a.table_rows == b.table_rows &&
           std::memcmp(a.row_interior, b.row_interior, static_cast<std::size_t>(a.table_rows)) ==
               0 &&
           std::memcmp(a.tone_table, b.tone_table, 256) == 0 &&
           std::memcmp(a.cubic_table, b.cubic_table, 65536 * sizeof(int32_t)) == 0 &&
           std::memcmp(a.cubic_weights, b.cubic_weights, sizeof(unwarp::CubicWeights)) == 0 &&
           a.clamp_lower == b.clamp_lower && a.clamp_upper == b.clamp_upper;
}

// A second context with the same parameters, rebuilt in bands: first into
// fresh tables, then once more into the ones it has, spoilt beforehand.
void check_banded_rebuild(const UnwarpContext& plain, uint32_t hash) {
    void* handle = nullptr;
    FUZZ_CHECK(unwarp_init(&handle) == UNWARP_OK);
    auto& ctx = *static_cast<UnwarpContext*>(handle);
    const UnwarpContext fresh = ctx;
    ctx = plain;  // every parameter; the tables are replaced below
    ctx.map = nullptr;
    ctx.frac_x = nullptr;
    ctx.frac_y = nullptr;
    ctx.row_interior = nullptr;
    ctx.tone_table = nullptr;
    ctx.cubic_table = nullptr;
    ctx.cubic_weights = nullptr;
    ctx.column_profiles = nullptr;
    ctx.allocator = fresh.allocator;
    BandRunnerState runner{hash};
    const BandRunner bands = fuzz_bands(runner);
    FUZZ_CHECK(unwarp::rebuild(ctx, &bands) == UNWARP_OK);
    FUZZ_CHECK(same_tables(plain, ctx));
    const std::size_t cells =
        static_cast<std::size_t>(ctx.target_width) * static_cast<std::size_t>(ctx.target_height);
    std::memset(ctx.map, 0x5A, cells * sizeof(int32_t));
    std::memset(ctx.frac_y, 0xA5, cells);
    std::memset(ctx.row_interior, 0x01, static_cast<std::size_t>(ctx.table_rows));
    runner.seed = hash * 2654435761u + 1;
    const BandRunner again = fuzz_bands(runner);
    FUZZ_CHECK(unwarp::rebuild(ctx, &again) == UNWARP_OK);
    FUZZ_CHECK(same_tables(plain, ctx));
    unwarp_free(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    const Parameters p = decode_parameters(in);

    void* handle = nullptr;
    FUZZ_CHECK(unwarp_init(&handle) == UNWARP_OK);
    auto& ctx = *static_cast<UnwarpContext*>(handle);
    store(ctx, p);

    FUZZ_CHECK(unwarp_update(handle) == UNWARP_OK);
    FUZZ_CHECK(ctx.map != nullptr && ctx.frac_x != nullptr && ctx.frac_y != nullptr);
    FUZZ_CHECK(ctx.tone_table != nullptr && ctx.cubic_table != nullptr &&
               ctx.cubic_weights != nullptr);
    check_clamp_range(ctx, p);
    check_single_line(ctx, p);
    check_banded_rebuild(ctx, input_hash(data, size));

    // Every output-frame pixel, then positions of any value.
    const Extent frame = unwarp::fuzz::output_extent(p);
    const Window window = unwarp::fuzz::output_window(p);
    for (int64_t row = 0; row < frame.height; ++row) {
        for (int64_t column = 0; column < frame.width; ++column) {
            check_query(handle, ctx, p, static_cast<int32_t>(column - window.x),
                        static_cast<int32_t>(row - window.y));
        }
    }
    while (!in.empty()) check_query(handle, ctx, p, in.any_int32(), in.any_int32());

    unwarp_free(handle);
    return 0;
}
