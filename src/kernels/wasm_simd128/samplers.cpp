// WebAssembly SIMD row kernels for bilinear and bicubic sampling, with the
// AVX2 level's arithmetic on 128-bit registers: bilinear eight cells per
// step in 16-bit lanes, the taps loaded as 16-bit pairs into lanes;
// bicubic four cells per step, each cell's sixteen taps in one register
// and its weights split as 256 * high + low for 16-bit dot products.
// Groups that touch the buffer's ends and row tails take the scalar rules.
#include <wasm_simd128.h>

#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/index_range.h"
#include "kernels/shared/lanes.h"
#include "kernels/shared/sampler_rules.h"
#include "kernels/wasm_simd128/simd128_kernels.h"

namespace unwarp::wasm_simd128 {
namespace {

// a + (b - a) * f / 256 with the division truncating toward zero, per
// 16-bit lane, for a, b and f in 0 ... 255 (see x86_avx2/samplers.cpp):
// a * (256 - f) + b * f stays below 65281, and adding 255 when b < a turns
// the shift's rounding down into the truncation toward zero.
inline v128_t lerp16(v128_t a, v128_t b, v128_t f) {
    const v128_t weighted = wasm_i16x8_add(
        wasm_i16x8_mul(a, wasm_i16x8_sub(wasm_i16x8_splat(kFractionOne), f)), wasm_i16x8_mul(b, f));
    const v128_t bias = wasm_v128_and(wasm_i16x8_gt(a, b), wasm_i16x8_splat(kFractionOne - 1));
    return wasm_u16x8_shr(wasm_i16x8_add(weighted, bias), kFractionShift);
}

// v / 2^shift truncated toward zero, per signed 32-bit lane.
template <int shift>
inline v128_t divide_truncating(v128_t v) {
    const v128_t bias = wasm_u32x4_shr(wasm_i32x4_shr(v, 31), 32 - shift);
    return wasm_i32x4_shr(wasm_i32x4_add(v, bias), shift);
}

}  // namespace

void bilinear(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
              uint8_t mask, uint8_t* out) {
    constexpr int32_t kCells = 8;
    const uint8_t* pixels = s.pixels;
    const std::size_t width = s.width;
    const int32_t* index = cells.index;
    const uint8_t* frac_x = cells.frac_x;
    const uint8_t* frac_y = cells.frac_y;
    LaneBounds inside{};
    if (!lane_bounds(bilinear_range(s), inside)) {
        scalar::bilinear(s, cells, weights, mask, out);
        return;
    }
    // The range starts at 0: an unsigned comparison tests both ends; every
    // index of an interior run lies in it.
    const v128_t limit = wasm_i32x4_splat(inside.highest);
    const bool interior = cells.interior;
    const v128_t low_byte = wasm_i16x8_splat(0xFF);
    const v128_t mask_v = wasm_i8x16_splat(static_cast<int8_t>(mask));
    auto vector = [&](int32_t j) {
        if (!interior) {
            const v128_t first = wasm_v128_load(index + j);
            const v128_t second = wasm_v128_load(index + j + 4);
            if (wasm_v128_any_true(
                    wasm_v128_or(wasm_u32x4_gt(first, limit), wasm_u32x4_gt(second, limit))))
                return false;
        }
        // Per cell the pairs (p00, p10) and (p01, p11) as 16-bit loads.
        v128_t top = wasm_i16x8_splat(0), bottom = wasm_i16x8_splat(0);
        for_each_lane<kCells>([&](auto lane) {
            constexpr int k = decltype(lane)::value;
            const uint8_t* p = pixels + static_cast<uint32_t>(index[j + k]);
            top = wasm_v128_load16_lane(p, top, k);
            bottom = wasm_v128_load16_lane(p + width, bottom, k);
        });
        const v128_t fx = wasm_u16x8_load8x8(frac_x + j);
        const v128_t fy = wasm_u16x8_load8x8(frac_y + j);
        const v128_t upper = lerp16(wasm_v128_and(top, low_byte), wasm_u16x8_shr(top, 8), fx);
        const v128_t lower = lerp16(wasm_v128_and(bottom, low_byte), wasm_u16x8_shr(bottom, 8), fx);
        const v128_t value = lerp16(upper, lower, fy);
        const v128_t bytes = wasm_v128_xor(wasm_u8x16_narrow_i16x8(value, value), mask_v);
        wasm_v128_store64_lane(out + j, bytes, 0);
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::bilinear(s, CellRun{index + j, frac_x + j, frac_y + j, n, interior}, weights, mask,
                         out + j);
    };
    for_each_group<kCells>(0, cells.count, vector, scalar);
}

namespace {

// One cell's four row sums before the division: its sixteen taps (rows
// y - 1 ... y + 2, four each) weighted by the column weights of its
// fraction, as 16-bit dot products on the split weights.
inline v128_t cubic_row_totals(const uint8_t* first, std::size_t width, const CubicWeights& weights,
                               uint8_t fx) {
    v128_t rows = wasm_v128_load32_zero(first);
    rows = wasm_v128_load32_lane(first + width, rows, 1);
    rows = wasm_v128_load32_lane(first + 2 * width, rows, 2);
    rows = wasm_v128_load32_lane(first + 3 * width, rows, 3);
    const v128_t high = wasm_v128_load64_splat(weights.high[fx]);
    const v128_t low = wasm_v128_load64_splat(weights.low[fx]);
    auto pairs = [&](v128_t taps) {
        return wasm_i32x4_add(wasm_i32x4_shl(wasm_i32x4_dot_i16x8(taps, high), 8),
                              wasm_i32x4_dot_i16x8(taps, low));
    };
    const v128_t upper = pairs(wasm_u16x8_extend_low_u8x16(rows));   // rows 0, 1
    const v128_t lower = pairs(wasm_u16x8_extend_high_u8x16(rows));  // rows 2, 3
    return wasm_i32x4_add(wasm_i32x4_shuffle(upper, lower, 0, 2, 4, 6),
                          wasm_i32x4_shuffle(upper, lower, 1, 3, 5, 7));
}

// The sums of the four lanes of each of a, b, c, d.
inline v128_t lane_sums(v128_t a, v128_t b, v128_t c, v128_t d) {
    const v128_t ab =
        wasm_i32x4_add(wasm_i32x4_shuffle(a, b, 0, 4, 1, 5), wasm_i32x4_shuffle(a, b, 2, 6, 3, 7));
    const v128_t cd =
        wasm_i32x4_add(wasm_i32x4_shuffle(c, d, 0, 4, 1, 5), wasm_i32x4_shuffle(c, d, 2, 6, 3, 7));
    return wasm_i32x4_add(wasm_i32x4_shuffle(ab, cd, 0, 1, 4, 5),
                          wasm_i32x4_shuffle(ab, cd, 2, 3, 6, 7));
}

}  // namespace

void bicubic(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    constexpr int32_t kCells = 4;
    const uint8_t* pixels = s.pixels;
    const std::size_t width = s.width;
    const int32_t* index = cells.index;
    const uint8_t* frac_x = cells.frac_x;
    const uint8_t* frac_y = cells.frac_y;
    LaneBounds inside{};
    if (!lane_bounds(bicubic_range(s), inside)) {
        scalar::bicubic(s, cells, weights, mask, out);
        return;
    }
    const v128_t lowest = wasm_i32x4_splat(inside.lowest);
    const v128_t highest = wasm_i32x4_splat(inside.highest);
    // Every index of an interior run lies in the range.
    const bool interior = cells.interior;
    const v128_t mask_v = wasm_i8x16_splat(static_cast<int8_t>(mask));
    auto vector = [&](int32_t j) {
        if (!interior) {
            const v128_t group = wasm_v128_load(index + j);
            if (wasm_v128_any_true(
                    wasm_v128_or(wasm_i32x4_lt(group, lowest), wasm_i32x4_gt(group, highest))))
                return false;
        }
        v128_t weighted[kCells];
        for (int32_t k = 0; k < kCells; ++k) {
            const uint8_t* first = pixels + (static_cast<std::size_t>(index[j + k]) - 1 - width);
            const v128_t sums = divide_truncating<kCubicRowShift>(
                cubic_row_totals(first, width, weights, frac_x[j + k]));
            weighted[k] = wasm_i32x4_mul(sums, wasm_v128_load(weights.w[frac_y[j + k]]));
        }
        const v128_t value = divide_truncating<kCubicTotalShift>(
            lane_sums(weighted[0], weighted[1], weighted[2], weighted[3]));
        const v128_t bounded =
            wasm_i32x4_min(wasm_i32x4_max(value, wasm_i32x4_splat(0)), wasm_i32x4_splat(255));
        const v128_t words = wasm_u16x8_narrow_i32x4(bounded, bounded);
        const v128_t bytes = wasm_v128_xor(wasm_u8x16_narrow_i16x8(words, words), mask_v);
        wasm_v128_store32_lane(out + j, bytes, 0);
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) {
        scalar::bicubic(s, CellRun{index + j, frac_x + j, frac_y + j, n, interior}, weights, mask,
                        out + j);
    };
    for_each_group<kCells>(0, cells.count, vector, scalar);
}

}  // namespace unwarp::wasm_simd128
