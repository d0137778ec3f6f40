// AVX-512 colour-mosaic row, thirty-two cells per step: each map value is
// divided by the source width as an exact multiply and shift (the AVX2
// kernel's divisor, on sixteen lanes), and the mosaic sites of the cells
// are picked out of source windows (windows.h): (green, red) from the
// cell's row, (blue, green) from the row below. Groups that do not fit two
// windows, and the cells the AVX2 kernel leaves to the scalar rules, go to
// the AVX2 kernel.
#include "kernels/shared/group_loop.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx512/avx512_kernels.h"
#include "kernels/x86_avx512/vector_helpers.h"
#include "kernels/x86_avx512/windows.h"

namespace unwarp::x86_avx512 {
namespace {

constexpr int32_t kCells = 32;

// v / width for v < 2^31 and width >= 2 as (v * m) >> (32 + s), with
// s = ceil(log2 width) - 1 and m = floor(2^(32 + s) / width) + 1 < 2^32
// (x86_avx2/mosaic.cpp gives the bound that makes it exact).
struct Divisor {
    __m512i multiplier;  // m in each 64-bit lane
    __m128i shift;       // 32 + s
};

inline Divisor divisor_for(uint32_t width) {
    int s = 0;
    while ((uint64_t{1} << (s + 1)) < width) ++s;
    const uint64_t multiplier = ((uint64_t{1} << (32 + s)) / width) + 1;
    return {_mm512_set1_epi64(static_cast<int64_t>(multiplier)), _mm_cvtsi32_si128(32 + s)};
}

inline __m512i quotient16(__m512i v, const Divisor& d) {
    const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(v, d.multiplier), d.shift);
    const __m512i odd =
        _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(v, 32), d.multiplier), d.shift);
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

// The mosaic-cell origins of sixteen map values, or false when any of them
// is negative or starts a cell in the last column or row of an odd-sized
// frame. In a frame of even width and height every cell lies inside, and
// with an even width x has the parity of v, so the origin is v rounded
// down to even, one row less for odd rows.
struct OriginRules {
    Divisor divisor;
    __m512i width;
    __m512i last_cell_column;  // width - 2
    __m512i last_cell_row;     // height - 2
};

template <bool even_frame>
inline bool cell_origins(__m512i v, const OriginRules& rules, __m512i& origin) {
    if (_mm512_cmplt_epi32_mask(v, _mm512_setzero_si512()) != 0) return false;
    const __m512i y = quotient16(v, rules.divisor);
    const __m512i even = _mm512_set1_epi32(~1);
    if (even_frame) {
        const __mmask16 odd_row = _mm512_test_epi32_mask(y, _mm512_set1_epi32(1));
        const __m512i rounded = _mm512_and_si512(v, even);
        origin = _mm512_mask_sub_epi32(rounded, odd_row, rounded, rules.width);
        return true;
    }
    const __m512i x = _mm512_sub_epi32(v, _mm512_mullo_epi32(y, rules.width));
    const __m512i xc = _mm512_and_si512(x, even);
    const __m512i yc = _mm512_and_si512(y, even);
    if ((_mm512_cmpgt_epi32_mask(xc, rules.last_cell_column) |
         _mm512_cmpgt_epi32_mask(yc, rules.last_cell_row)) != 0) {
        return false;
    }
    origin = _mm512_add_epi32(_mm512_mullo_epi32(yc, rules.width), xc);
    return true;
}

inline void store_32_bytes(__m512i words, __m256i mask, uint8_t* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_xor_si256(_mm512_cvtepi16_epi8(words), mask));
}

template <bool even_frame>
void mosaic_rows(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
                 const PlaneRow& out) {
    const uint8_t* src = s.pixels;
    const std::size_t stride = s.width;
    const int64_t last = static_cast<int64_t>(s.last);
    const int64_t height = static_cast<int64_t>((s.last + 1) / s.width);
    const OriginRules rules{divisor_for(static_cast<uint32_t>(s.width)),
                            _mm512_set1_epi32(static_cast<int32_t>(s.width)),
                            _mm512_set1_epi32(static_cast<int32_t>(s.width) - 2),
                            _mm512_set1_epi32(static_cast<int32_t>(height) - 2)};
    const __m512i low_byte = _mm512_set1_epi16(0xFF);
    const __m256i mask_v = _mm256_set1_epi8(static_cast<char>(mask));
    auto vector = [&](int32_t j) {
        __m512i first_origins, second_origins;
        if (!cell_origins<even_frame>(_mm512_loadu_si512(index + j), rules, first_origins) ||
            !cell_origins<even_frame>(_mm512_loadu_si512(index + j + 16), rules, second_origins)) {
            return false;
        }
        const int64_t first_cell = _mm_cvtsi128_si32(_mm512_castsi512_si128(first_origins));
        const int64_t last_cell =
            _mm_extract_epi32(_mm512_extracti32x4_epi32(second_origins, 3), 3);
        const int64_t middle_cell = _mm_cvtsi128_si32(_mm512_castsi512_si128(second_origins));
        __m512i top, bottom;  // (green, red) and (blue, green) per cell
        if (!pick_pairs(src, stride, last, first_origins, second_origins, first_cell, last_cell,
                        middle_cell, top, bottom))
            return false;
        const __m512i red = _mm512_srli_epi16(top, 8);
        const __m512i blue = _mm512_and_si512(bottom, low_byte);
        const __m512i green = _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_and_si512(top, low_byte), _mm512_srli_epi16(bottom, 8)), 1);
        store_32_bytes(red, mask_v, out.red + j);
        store_32_bytes(green, mask_v, out.green + j);
        store_32_bytes(blue, mask_v, out.blue + j);
        return true;
    };
    auto other = [&](int32_t j, int32_t n) {
        x86_avx2::mosaic(s, index + j, n, mask, PlaneRow{out.red + j, out.green + j, out.blue + j});
    };
    for_each_group<kCells>(0, count, vector, other);
}

}  // namespace

void mosaic(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out) {
    // A frame one pixel wide has no cell whose four sites lie inside it.
    if (s.width < 2) {
        x86_avx2::mosaic(s, index, count, mask, out);
        return;
    }
    const bool even_frame = s.width % 2 == 0 && ((s.last + 1) / s.width) % 2 == 0;
    if (even_frame) {
        mosaic_rows<true>(s, index, count, mask, out);
    } else {
        mosaic_rows<false>(s, index, count, mask, out);
    }
}

// Interleaved pixels: AVX2's kernel (the same bytes); its lane inserts and
// shuffles leave no work for 512-bit lanes to take over.
void mosaic_interleaved(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
                        PixelOrder order, uint8_t* out) {
    x86_avx2::mosaic_interleaved(s, index, count, mask, order, out);
}

}  // namespace unwarp::x86_avx512
