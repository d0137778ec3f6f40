// AVX-512 row kernels of the grayscale remap, by byte permutes (VBMI): the
// cells of a group lie, along a map row, within one or two short stretches
// of the source, one on each side of a step to the next source row. Each
// stretch is loaded as a 128-byte window (two registers) and every cell's
// taps are picked out of it with a two-source byte permute, where loading
// each tap on its own costs a load and an insert per tap. A group whose
// cells do not fit two windows, or whose windows would reach past either
// end of the buffer, goes to the AVX2 kernel, which takes such cells one
// by one (and the buffer's ends to the scalar rules).
#include "kernels/shared/group_loop.h"
#include "kernels/shared/sampler_rules.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx512/avx512_kernels.h"
#include "kernels/x86_avx512/vector_helpers.h"

namespace unwarp::x86_avx512 {
namespace {

constexpr int64_t kWindow = 128;  // bytes a two-source byte permute picks from

// A 128-byte stretch of the source: the bytes at first ... first + 127 of
// one row (and, for bilinear, of the row below).
struct Window {
    __m512i low, high;
};

inline Window load_window(const uint8_t* first) {
    return {_mm512_loadu_si512(first), _mm512_loadu_si512(first + 64)};
}

inline __m512i pick(const Window& w, __m512i byte_offsets) {
    return _mm512_permutex2var_epi8(w.low, byte_offsets, w.high);
}

// The low 16 bits of every 32-bit lane of `first` then of `second`.
inline __m512i low_halves(__m512i first, __m512i second) {
    alignas(64) static constexpr uint16_t kPick[32] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20,
                                                       22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42,
                                                       44, 46, 48, 50, 52, 54, 56, 58, 60, 62};
    return _mm512_permutex2var_epi16(first, _mm512_load_si512(kPick), second);
}

// Where the two windows of a group start: one at the group's lower end
// cell, one ending at its upper end cell (the map runs either way), so
// that an offset up to `reach` from a window's start lies inside it. False
// when a window would start before the buffer or end past it; `extra` is
// how far past a window's last byte the kernel reads (a row below).
inline bool window_starts(int64_t a, int64_t b, int64_t reach, int64_t extra, int64_t last,
                          int64_t& first, int64_t& second) {
    first = a < b ? a : b;
    second = (a < b ? b : a) - reach;
    return first >= 0 && second >= 0 && first + (kWindow - 1) + extra <= last &&
           second + (kWindow - 1) + extra <= last;
}

// Offsets of sixteen indices from a window's start, and which lie within
// `reach` of it.
inline __m512i offsets(__m512i index, int64_t start) {
    return _mm512_sub_epi32(index, _mm512_set1_epi32(static_cast<int32_t>(start)));
}

inline __mmask16 within(__m512i offset, int32_t reach) {
    return _mm512_cmple_epu32_mask(offset, _mm512_set1_epi32(reach));
}

// a + (b - a) * f / 256 with the division truncating toward zero, per
// 16-bit lane, for a, b in 0 ... 255 and f in 0 ... 255: a * (256 - f) + b * f
// is 256 a + (b - a) f and stays below 65281, and adding 255 when b < a
// turns the shift's rounding down into the truncation toward zero (with
// f = 0 the bias vanishes in the shift).
inline __m512i lerp16(__m512i a, __m512i b, __m512i f) {
    const __m512i weighted = _mm512_add_epi16(
        _mm512_mullo_epi16(a, _mm512_sub_epi16(_mm512_set1_epi16(kFractionOne), f)),
        _mm512_mullo_epi16(b, f));
    const __m512i bias =
        _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(a, b), _mm512_set1_epi16(kFractionOne - 1));
    return _mm512_srli_epi16(_mm512_add_epi16(weighted, bias), kFractionShift);
}

// For sixteen cells the byte pair (offset, offset + 1) in each 32-bit
// lane's low half: a bilinear cell's two horizontal taps.
inline __m512i tap_pairs(__m512i offset) {
    return _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(offset, 8), offset),
                            _mm512_set1_epi32(0x100));
}

}  // namespace

void nearest(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    constexpr int32_t kCells = 64;
    constexpr int32_t kReach = kWindow - 1;
    const uint8_t* pixels = s.pixels;
    const int64_t last = static_cast<int64_t>(s.last);
    const int32_t* index = cells.index;
    const __m512i mask_v = _mm512_set1_epi8(static_cast<char>(mask));
    auto vector = [&](int32_t j) {
        const int32_t* group = index + j;
        int64_t first_start = 0, second_start = 0;
        if (!window_starts(group[0], group[kCells - 1], kReach, 0, last, first_start, second_start))
            return false;
        __m512i in_first[4], in_second[4];
        __mmask64 first_mask = 0, second_mask = 0;
        for (int q = 0; q < 4; ++q) {
            const __m512i idx = _mm512_loadu_si512(group + 16 * q);
            in_first[q] = offsets(idx, first_start);
            in_second[q] = offsets(idx, second_start);
            first_mask |= __mmask64{within(in_first[q], kReach)} << (16 * q);
            second_mask |= __mmask64{within(in_second[q], kReach)} << (16 * q);
        }
        if ((first_mask | second_mask) != ~__mmask64{0}) return false;
        // Offsets as bytes, 64 cells in one register.
        auto bytes_of = [](const __m512i* quarters) {
            __m512i v = _mm512_castsi128_si512(_mm512_cvtepi32_epi8(quarters[0]));
            v = _mm512_inserti32x4(v, _mm512_cvtepi32_epi8(quarters[1]), 1);
            v = _mm512_inserti32x4(v, _mm512_cvtepi32_epi8(quarters[2]), 2);
            return _mm512_inserti32x4(v, _mm512_cvtepi32_epi8(quarters[3]), 3);
        };
        __m512i value = pick(load_window(pixels + first_start), bytes_of(in_first));
        if (first_mask != ~__mmask64{0}) {
            const __m512i from_second =
                pick(load_window(pixels + second_start), bytes_of(in_second));
            value = _mm512_mask_blend_epi8(first_mask, from_second, value);
        }
        _mm512_storeu_si512(out + j, _mm512_xor_si512(value, mask_v));
        return true;
    };
    auto other = [&](int32_t j, int32_t n) {
        x86_avx2::nearest(s, CellRun{index + j, nullptr, nullptr, n}, weights, mask, out + j);
    };
    for_each_group<kCells>(0, cells.count, vector, other);
}

void bilinear(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
              uint8_t mask, uint8_t* out) {
    constexpr int32_t kCells = 32;
    // A cell reads its offset and the byte after it.
    constexpr int32_t kReach = kWindow - 2;
    const uint8_t* pixels = s.pixels;
    const std::size_t width = s.width;
    const int64_t last = static_cast<int64_t>(s.last);
    const int32_t* index = cells.index;
    const uint8_t* frac_x = cells.frac_x;
    const uint8_t* frac_y = cells.frac_y;
    const __m256i mask_v = _mm256_set1_epi8(static_cast<char>(mask));
    const __m512i low_byte = _mm512_set1_epi16(0xFF);
    auto vector = [&](int32_t j) {
        const int32_t* group = index + j;
        int64_t first_start = 0, second_start = 0;
        if (!window_starts(group[0], group[kCells - 1], kReach, static_cast<int64_t>(width), last,
                           first_start, second_start))
            return false;
        const __m512i low_cells = _mm512_loadu_si512(group);
        const __m512i high_cells = _mm512_loadu_si512(group + 16);
        const __m512i first_low = offsets(low_cells, first_start);
        const __m512i first_high = offsets(high_cells, first_start);
        const __mmask32 first_mask =
            within(first_low, kReach) | (__mmask32{within(first_high, kReach)} << 16);
        const uint8_t* first_top = pixels + first_start;
        // Per cell the pairs (p00, p10) and (p01, p11) in 16-bit lanes.
        const __m512i first_pairs = low_halves(tap_pairs(first_low), tap_pairs(first_high));
        __m512i top = pick(load_window(first_top), first_pairs);
        __m512i bottom = pick(load_window(first_top + width), first_pairs);
        if (first_mask != ~__mmask32{0}) {
            const __m512i second_low = offsets(low_cells, second_start);
            const __m512i second_high = offsets(high_cells, second_start);
            const __mmask32 second_mask =
                within(second_low, kReach) | (__mmask32{within(second_high, kReach)} << 16);
            if ((first_mask | second_mask) != ~__mmask32{0}) return false;
            const uint8_t* second_top = pixels + second_start;
            const __m512i second_pairs = low_halves(tap_pairs(second_low), tap_pairs(second_high));
            top = _mm512_mask_blend_epi16(first_mask, pick(load_window(second_top), second_pairs),
                                          top);
            bottom = _mm512_mask_blend_epi16(
                first_mask, pick(load_window(second_top + width), second_pairs), bottom);
        }
        const __m512i fx = load_32_bytes_as_epi16(frac_x + j);
        const __m512i fy = load_32_bytes_as_epi16(frac_y + j);
        const __m512i upper =
            lerp16(_mm512_and_si512(top, low_byte), _mm512_srli_epi16(top, 8), fx);
        const __m512i lower =
            lerp16(_mm512_and_si512(bottom, low_byte), _mm512_srli_epi16(bottom, 8), fx);
        const __m256i value = _mm512_cvtepi16_epi8(lerp16(upper, lower, fy));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_xor_si256(value, mask_v));
        return true;
    };
    auto other = [&](int32_t j, int32_t n) {
        x86_avx2::bilinear(s, CellRun{index + j, frac_x + j, frac_y + j, n}, weights, mask,
                           out + j);
    };
    for_each_group<kCells>(0, cells.count, vector, other);
}

// Bicubic keeps the AVX2 kernel: see the level's table.
void bicubic(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    x86_avx2::bicubic(s, cells, weights, mask, out);
}

}  // namespace unwarp::x86_avx512
