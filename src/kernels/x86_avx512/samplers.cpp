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
                        _mm512_loadu_si512(group + 16), group[0], group[kCells - 1], top, bottom))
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

// Bicubic keeps the AVX2 kernel: see the level's table.
void bicubic(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    x86_avx2::bicubic(s, cells, weights, mask, out);
}

}  // namespace unwarp::x86_avx512
