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
#include "kernels/x86_avx512/windows.h"

namespace unwarp::x86_avx512 {
namespace {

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
        for (std::size_t q = 0; q < 4; ++q) {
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
        x86_avx2::nearest(s, CellRun{index + j, nullptr, nullptr, n, cells.interior}, weights, mask,
                          out + j);
    };
    for_each_group<kCells>(0, cells.count, vector, other);
}

void bilinear(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
              uint8_t mask, uint8_t* out) {
    constexpr int32_t kCells = 32;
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
        // Per cell the pairs (p00, p10) and (p01, p11) in 16-bit lanes.
        __m512i top, bottom;
        if (!pick_pairs(pixels, width, last, _mm512_loadu_si512(group),
                        _mm512_loadu_si512(group + 16), group[0], group[kCells - 1],
                        group[kCells / 2], top, bottom))
            return false;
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
        x86_avx2::bilinear(s, CellRun{index + j, frac_x + j, frac_y + j, n, cells.interior},
                           weights, mask, out + j);
    };
    for_each_group<kCells>(0, cells.count, vector, other);
}

namespace {

// Byte offsets of four taps per cell: each cell's offset o in its 32-bit
// lane becomes the bytes o, o + 1, o + 2, o + 3.
inline __m512i four_taps(__m512i offset) {
    alignas(64) static constexpr uint8_t kSpread[64] = {
        0,  0,  0,  0,  4, 4, 4,  4,  8,  8,  8, 8, 12, 12, 12, 12, 0,  0,  0,  0, 4, 4,
        4,  4,  8,  8,  8, 8, 12, 12, 12, 12, 0, 0, 0,  0,  4,  4,  4,  4,  8,  8, 8, 8,
        12, 12, 12, 12, 0, 0, 0,  0,  4,  4,  4, 4, 8,  8,  8,  8,  12, 12, 12, 12};
    return _mm512_add_epi32(_mm512_shuffle_epi8(offset, _mm512_load_si512(kSpread)),
                            _mm512_set1_epi32(0x03020100));
}

// The four weights of fractions f[a], f[b], f[c], f[d], one cell per 128-bit
// lane (gathers cost more than these loads on the cores measured).
inline __m512i four_weight_rows(const CubicWeights& weights, const uint8_t* f, int a, int b, int c,
                                int d) {
    auto row = [&](int k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights.w[f[k]]));
    };
    __m512i v = _mm512_castsi128_si512(row(a));
    v = _mm512_inserti32x4(v, row(b), 1);
    v = _mm512_inserti32x4(v, row(c), 2);
    return _mm512_inserti32x4(v, row(d), 3);
}

// Each weight w as 256 * high + low (low 0 ... 255), as the tables split it:
// per 128-bit lane the four highs then the four lows, in 16-bit lanes.
inline __m512i split_weights(__m512i w) {
    return _mm512_packs_epi32(_mm512_srai_epi32(w, 8),
                              _mm512_and_si512(w, _mm512_set1_epi32(0xFF)));
}

// Column weights of sixteen cells for the 16-bit multiply-adds: four highs
// (and four lows) per cell, eight cells per register.
struct ColumnWeights {
    __m512i high[2], low[2];  // cells 0-7, cells 8-15
};

inline ColumnWeights column_weights(const CubicWeights& weights, const uint8_t* fx) {
    ColumnWeights c;
    for (int h = 0; h < 2; ++h) {
        const int k = 8 * h;
        // Even cells in one register, odd cells in the other, so that the
        // 64-bit unpacks put cell k + m in 64-bit lane m.
        const __m512i even = split_weights(four_weight_rows(weights, fx, k, k + 2, k + 4, k + 6));
        const __m512i odd =
            split_weights(four_weight_rows(weights, fx, k + 1, k + 3, k + 5, k + 7));
        c.high[h] = _mm512_unpacklo_epi64(even, odd);
        c.low[h] = _mm512_unpackhi_epi64(even, odd);
    }
    return c;
}

// One tap row's weighted sums c0 p0 + c1 p1 + c2 p2 + c3 p3 for sixteen
// cells, from the row's four taps per cell (bytes, one 32-bit lane per
// cell); every product stays within a 16-bit multiply-add.
inline __m512i cubic_row_sums(__m512i taps, const ColumnWeights& c) {
    alignas(64) static constexpr uint32_t kEven[16] = {0,  2,  4,  6,  8,  10, 12, 14,
                                                       16, 18, 20, 22, 24, 26, 28, 30};
    alignas(64) static constexpr uint32_t kOdd[16] = {1,  3,  5,  7,  9,  11, 13, 15,
                                                      17, 19, 21, 23, 25, 27, 29, 31};
    __m512i pairs[2];
    for (int h = 0; h < 2; ++h) {
        const __m512i words = _mm512_cvtepu8_epi16(h == 0 ? _mm512_castsi512_si256(taps)
                                                          : _mm512_extracti64x4_epi64(taps, 1));
        pairs[h] = _mm512_add_epi32(_mm512_slli_epi32(_mm512_madd_epi16(words, c.high[h]), 8),
                                    _mm512_madd_epi16(words, c.low[h]));
    }
    // Each cell's two pair sums are neighbours: add the even lanes to the odd.
    return _mm512_add_epi32(_mm512_permutex2var_epi32(pairs[0], _mm512_load_si512(kEven), pairs[1]),
                            _mm512_permutex2var_epi32(pairs[0], _mm512_load_si512(kOdd), pairs[1]));
}

// The row weights of sixteen cells, one register per tap row with cell k
// in lane k: the weight rows of cells g, 4 + g, 8 + g, 12 + g in register
// g, transposed four by four within each 128-bit lane.
struct RowWeights {
    __m512i row[4];
};

inline RowWeights row_weights(const CubicWeights& weights, const uint8_t* fy) {
    __m512i z[4];
    for (int g = 0; g < 4; ++g) z[g] = four_weight_rows(weights, fy, g, 4 + g, 8 + g, 12 + g);
    const __m512i t0 = _mm512_unpacklo_epi32(z[0], z[1]);
    const __m512i t1 = _mm512_unpackhi_epi32(z[0], z[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(z[2], z[3]);
    const __m512i t3 = _mm512_unpackhi_epi32(z[2], z[3]);
    return {{_mm512_unpacklo_epi64(t0, t2), _mm512_unpackhi_epi64(t0, t2),
             _mm512_unpacklo_epi64(t1, t3), _mm512_unpackhi_epi64(t1, t3)}};
}

}  // namespace

// Sixteen cells per step: each of the four tap rows is picked from windows
// (four taps per cell in one 32-bit lane), weighted by 16-bit multiply-adds
// and summed per cell.
void bicubic(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    constexpr int32_t kCells = 16;
    // A cell reads the four bytes from its offset on.
    constexpr int32_t kReach = kWindow - 4;
    const uint8_t* pixels = s.pixels;
    const int64_t width = static_cast<int64_t>(s.width);
    const int64_t last = static_cast<int64_t>(s.last);
    const int32_t* index = cells.index;
    const uint8_t* frac_x = cells.frac_x;
    const uint8_t* frac_y = cells.frac_y;
    const __m128i mask_v = _mm_set1_epi8(static_cast<char>(mask));
    // The top-left taps: one row up, one column left of each cell.
    const int64_t reach_up = width + 1;
    auto vector = [&](int32_t j) {
        const int32_t* group = index + j;
        int64_t first_start = 0, second_start = 0;
        if (!window_starts(group[0] - reach_up, group[kCells - 1] - reach_up, kReach, 3 * width,
                           last, first_start, second_start))
            return false;
        const __m512i first_tap = _mm512_sub_epi32(
            _mm512_loadu_si512(group), _mm512_set1_epi32(static_cast<int32_t>(reach_up)));
        const __m512i first_offsets = offsets(first_tap, first_start);
        const __m512i second_offsets = offsets(first_tap, second_start);
        const __mmask16 first_mask = within(first_offsets, kReach);
        if ((first_mask | within(second_offsets, kReach)) != 0xFFFF) return false;
        const __m512i first_taps = four_taps(first_offsets);
        const __m512i second_taps = four_taps(second_offsets);
        const ColumnWeights cx = column_weights(weights, frac_x + j);
        const RowWeights cy = row_weights(weights, frac_y + j);
        __m512i total = _mm512_setzero_si512();
        for (int r = 0; r < 4; ++r) {
            const int64_t row = r * width;
            __m512i taps = pick(load_window(pixels + first_start + row), first_taps);
            if (first_mask != 0xFFFF) {
                taps = _mm512_mask_blend_epi32(
                    first_mask, pick(load_window(pixels + second_start + row), second_taps), taps);
            }
            const __m512i sums = divide_truncating<kCubicRowShift>(cubic_row_sums(taps, cx));
            total = _mm512_add_epi32(total, _mm512_mullo_epi32(sums, cy.row[r]));
        }
        const __m512i value = divide_truncating<kCubicTotalShift>(total);
        const __m512i bounded = _mm512_min_epi32(_mm512_max_epi32(value, _mm512_setzero_si512()),
                                                 _mm512_set1_epi32(255));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                         _mm_xor_si128(_mm512_cvtepi32_epi8(bounded), mask_v));
        return true;
    };
    auto other = [&](int32_t j, int32_t n) {
        x86_avx2::bicubic(s, CellRun{index + j, frac_x + j, frac_y + j, n, cells.interior}, weights,
                          mask, out + j);
    };
    for_each_group<kCells>(0, cells.count, vector, other);
}

}  // namespace unwarp::x86_avx512
