// Source windows: a group of map cells whose reads lie within one or two
// short stretches of the source (one on each side of a step to the next
// source row) loads each stretch as 128 bytes in two registers and picks
// every cell's bytes out of it with a two-source byte permute (VBMI), where
// loading each byte on its own costs a load and an insert. Shared by the
// samplers and the mosaic row of this level.
#ifndef UNWARP_AVX512_WINDOWS_H
#define UNWARP_AVX512_WINDOWS_H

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

// For sixteen cells the byte pair (offset, offset + 1) in each 32-bit
// lane's low half: a bilinear cell's two horizontal taps.
inline __m512i tap_pairs(__m512i offset) {
    return _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(offset, 8), offset),
                            _mm512_set1_epi32(0x100));
}

// For thirty-two cells, whose byte offsets are `low_cells` then
// `high_cells`, whose end cells are a and b and whose middle cell is m, the
// byte pairs at each offset in the row (top) and `below` bytes further on
// (bottom), in 16-bit lanes: low byte at the offset, high byte after it.
// The cells lie in two windows (at the end cells) or, when the group spans
// three source rows, three (one more around the middle cell). False, with
// nothing picked, when they do not fit or a window would leave the buffer.
inline bool pick_pairs(const uint8_t* pixels, std::size_t below, int64_t last, __m512i low_cells,
                       __m512i high_cells, int64_t a, int64_t b, int64_t m, __m512i& top,
                       __m512i& bottom) {
    constexpr int32_t kReach = kWindow - 2;  // a pair's second byte stays inside
    int64_t first_start = 0, second_start = 0;
    if (!window_starts(a, b, kReach, static_cast<int64_t>(below), last, first_start, second_start))
        return false;
    const __m512i first_low = offsets(low_cells, first_start);
    const __m512i first_high = offsets(high_cells, first_start);
    const __mmask32 first_mask =
        within(first_low, kReach) | (__mmask32{within(first_high, kReach)} << 16);
    const uint8_t* first_top = pixels + first_start;
    const __m512i first_pairs = low_halves(tap_pairs(first_low), tap_pairs(first_high));
    if (first_mask == ~__mmask32{0}) {
        top = pick(load_window(first_top), first_pairs);
        bottom = pick(load_window(first_top + below), first_pairs);
        return true;
    }
    const __m512i second_low = offsets(low_cells, second_start);
    const __m512i second_high = offsets(high_cells, second_start);
    const __mmask32 second_mask =
        within(second_low, kReach) | (__mmask32{within(second_high, kReach)} << 16);
    const uint8_t* second_top = pixels + second_start;
    const __m512i second_pairs = low_halves(tap_pairs(second_low), tap_pairs(second_high));
    top = _mm512_mask_blend_epi16(first_mask, pick(load_window(second_top), second_pairs),
                                  pick(load_window(first_top), first_pairs));
    bottom =
        _mm512_mask_blend_epi16(first_mask, pick(load_window(second_top + below), second_pairs),
                                pick(load_window(first_top + below), first_pairs));
    const __mmask32 outer = first_mask | second_mask;
    if (outer == ~__mmask32{0}) return true;
    const int64_t third_start = m - kReach / 2;
    if (third_start < 0 || third_start + (kWindow - 1) + static_cast<int64_t>(below) > last)
        return false;
    const __m512i third_low = offsets(low_cells, third_start);
    const __m512i third_high = offsets(high_cells, third_start);
    const __mmask32 third_mask =
        within(third_low, kReach) | (__mmask32{within(third_high, kReach)} << 16);
    if ((outer | third_mask) != ~__mmask32{0}) return false;
    const uint8_t* third_top = pixels + third_start;
    const __m512i third_pairs = low_halves(tap_pairs(third_low), tap_pairs(third_high));
    top = _mm512_mask_blend_epi16(outer, pick(load_window(third_top), third_pairs), top);
    bottom =
        _mm512_mask_blend_epi16(outer, pick(load_window(third_top + below), third_pairs), bottom);
    return true;
}

}  // namespace
}  // namespace unwarp::x86_avx512

#endif
