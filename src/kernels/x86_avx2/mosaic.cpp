// AVX2 colour-mosaic row, sixteen cells per step: each map value is divided
// by the source width as an exact multiply and shift, eight lanes at a
// time, the mosaic sites are read with two 16-bit loads per cell, and the
// three colours are formed in 16-bit lanes, then packed into the three
// planes or into interleaved pixels.
#include <utility>

#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/group_loop.h"
#include "kernels/shared/lanes.h"
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx2/vector_helpers.h"

namespace unwarp::x86_avx2 {
namespace {

constexpr int32_t kGroup = 8;
constexpr int32_t kPrefetchCells = 128;

// v / width for v < 2^31 and width >= 2 as (v * m) >> (32 + s), with
// s = ceil(log2 width) - 1 and m = floor(2^(32 + s) / width) + 1 < 2^32:
// m exceeds 2^(32 + s) / width by at most 1, so the product exceeds
// v / width by less than v / 2^(32 + s) <= 1 / width, too little to reach
// the next integer.
struct Divisor {
    __m256i multiplier;  // m in each 64-bit lane
    __m128i shift;       // 32 + s
};

inline Divisor divisor_for(uint32_t width) {
    int s = 0;
    while ((uint64_t{1} << (s + 1)) < width) ++s;
    const uint64_t multiplier = ((uint64_t{1} << (32 + s)) / width) + 1;
    return {_mm256_set1_epi64x(static_cast<int64_t>(multiplier)), _mm_cvtsi32_si128(32 + s)};
}

inline __m256i quotient8(__m256i v, const Divisor& d) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(v, d.multiplier), d.shift);
    const __m256i odd =
        _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), d.multiplier), d.shift);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// The mosaic-cell origins of eight map values, or false when any of them
// is negative or starts a cell in the last column or row of an odd-sized
// frame (those take the scalar rules). In a frame of even width and height
// every cell lies inside, and with an even width x has the parity of v, so
// the origin is v rounded down to even, one row less for odd rows.
struct OriginRules {
    Divisor divisor;
    __m256i width8;
    __m256i last_cell_column;  // width - 2
    __m256i last_cell_row;     // height - 2
};

template <bool even_frame>
inline bool cell_origins(__m256i v, const OriginRules& rules, __m256i& origin) {
    if (any_lane(_mm256_cmpgt_epi32(_mm256_setzero_si256(), v))) return false;
    const __m256i y = quotient8(v, rules.divisor);
    const __m256i even = _mm256_set1_epi32(~1);
    if (even_frame) {
        const __m256i odd_row =
            _mm256_cmpeq_epi32(_mm256_and_si256(y, _mm256_set1_epi32(1)), _mm256_set1_epi32(1));
        origin =
            _mm256_sub_epi32(_mm256_and_si256(v, even), _mm256_and_si256(odd_row, rules.width8));
        return true;
    }
    const __m256i x = _mm256_sub_epi32(v, _mm256_mullo_epi32(y, rules.width8));
    const __m256i xc = _mm256_and_si256(x, even);
    const __m256i yc = _mm256_and_si256(y, even);
    if (any_lane(_mm256_or_si256(_mm256_cmpgt_epi32(xc, rules.last_cell_column),
                                 _mm256_cmpgt_epi32(yc, rules.last_cell_row)))) {
        return false;
    }
    origin = _mm256_add_epi32(_mm256_mullo_epi32(yc, rules.width8), xc);
    return true;
}

// Loads (green, red) and (blue, green) of eight cells as 16-bit pairs.
inline void load_sites(const uint8_t* src, std::size_t stride, __m256i origin, __m128i& first_row,
                       __m128i& second_row) {
    const __m128i low = _mm256_castsi256_si128(origin);
    const __m128i high = _mm256_extracti128_si256(origin, 1);
    const uint32_t cells[8] = {static_cast<uint32_t>(_mm_cvtsi128_si32(low)),
                               static_cast<uint32_t>(_mm_extract_epi32(low, 1)),
                               static_cast<uint32_t>(_mm_extract_epi32(low, 2)),
                               static_cast<uint32_t>(_mm_extract_epi32(low, 3)),
                               static_cast<uint32_t>(_mm_cvtsi128_si32(high)),
                               static_cast<uint32_t>(_mm_extract_epi32(high, 1)),
                               static_cast<uint32_t>(_mm_extract_epi32(high, 2)),
                               static_cast<uint32_t>(_mm_extract_epi32(high, 3))};
    first_row = _mm_setzero_si128();
    second_row = _mm_setzero_si128();
    for_each_lane<kGroup>([&](auto lane) {
        constexpr int k = decltype(lane)::value;
        const uint8_t* cell = src + cells[k];
        first_row = _mm_insert_epi16(first_row, load_u16(cell), k);
        second_row = _mm_insert_epi16(second_row, load_u16(cell + stride), k);
    });
}

inline void store_16_bytes(__m256i words, uint8_t* out) {
    const __m128i packed =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

// Where a group's colours go: three planes, or interleaved pixels.
struct Planes {
    PlaneRow out;
    void store(int32_t j, __m256i red, __m256i green, __m256i blue) const {
        store_16_bytes(red, out.red + j);
        store_16_bytes(green, out.green + j);
        store_16_bytes(blue, out.blue + j);
    }
    void scalar(const SampledSource& s, const int32_t* index, int32_t j, int32_t n,
                uint8_t mask) const {
        scalar::mosaic(s, index + j, n, mask, PlaneRow{out.red + j, out.green + j, out.blue + j});
    }
};

// Sixteen cells' colours in 16-bit lanes (cells 0 ... 7 in the low half,
// 8 ... 15 in the high one) as 4-byte pixels: R | G << 8 | B << 16 | 255 << 24,
// cells 0 ... 7 in `first` and 8 ... 15 in `second`.
inline void four_byte_pixels(__m256i red, __m256i green, __m256i blue, __m256i& first,
                             __m256i& second) {
    const __m256i rg = _mm256_or_si256(red, _mm256_slli_epi16(green, 8));
    const __m256i bx = _mm256_or_si256(blue, _mm256_set1_epi16(static_cast<int16_t>(0xFF00)));
    const __m256i low = _mm256_unpacklo_epi16(rg, bx);   // cells 0-3, 8-11
    const __m256i high = _mm256_unpackhi_epi16(rg, bx);  // cells 4-7, 12-15
    first = _mm256_permute2x128_si256(low, high, 0x20);
    second = _mm256_permute2x128_si256(low, high, 0x31);
}

// Byte shuffles building 3-byte pixels from a lane of eight 16-bit cells:
// output byte o of the lane's 24 is colour o % 3 of cell o / 3, taken from
// the (red | green << 8) lanes or from the blue lanes; 0x80 clears a byte.
struct ShuffleControl {
    int8_t bytes[32];
};

constexpr ShuffleControl pixel_control(int first_output, bool from_blue) {
    ShuffleControl c{};
    for (int lane = 0; lane < 2; ++lane) {
        for (int k = 0; k < 16; ++k) {
            const int o = first_output + k;
            const int cell = o / 3, colour = o % 3;
            int8_t pick = static_cast<int8_t>(0x80);
            if (o < 24 && !from_blue && colour < 2) pick = static_cast<int8_t>(2 * cell + colour);
            if (o < 24 && from_blue && colour == 2) pick = static_cast<int8_t>(2 * cell);
            c.bytes[16 * lane + k] = pick;
        }
    }
    return c;
}

constexpr ShuffleControl kHeadFromRg = pixel_control(0, false);
constexpr ShuffleControl kHeadFromB = pixel_control(0, true);
constexpr ShuffleControl kTailFromRg = pixel_control(16, false);
constexpr ShuffleControl kTailFromB = pixel_control(16, true);

inline __m256i control(const ShuffleControl& c) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.bytes));
}

struct Interleaved {
    uint8_t* out;
    PixelOrder order;
    void store(int32_t j, __m256i red, __m256i green, __m256i blue) const {
        if (order == PixelOrder::bgr) std::swap(red, blue);
        if (order == PixelOrder::rgbx) {
            __m256i first, second;
            four_byte_pixels(red, green, blue, first, second);
            uint8_t* at = out + 4 * static_cast<std::size_t>(j);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 32), second);
            return;
        }
        // Three bytes a pixel straight from the 16-bit lanes: each 128-bit
        // lane's eight cells give 16 bytes (`head`) and 8 more (`tail`).
        const __m256i rg = _mm256_or_si256(red, _mm256_slli_epi16(green, 8));
        const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(rg, control(kHeadFromRg)),
                                             _mm256_shuffle_epi8(blue, control(kHeadFromB)));
        const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(rg, control(kTailFromRg)),
                                             _mm256_shuffle_epi8(blue, control(kTailFromB)));
        const __m128i head_low = _mm256_castsi256_si128(head);        // cells 0-7, bytes 0-15
        const __m128i head_high = _mm256_extracti128_si256(head, 1);  // cells 8-15
        const __m128i tail_low = _mm256_castsi256_si128(tail);        // cells 0-7, bytes 16-23
        const __m128i tail_high = _mm256_extracti128_si256(tail, 1);
        uint8_t* at = out + 3 * static_cast<std::size_t>(j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), head_low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                         _mm_unpacklo_epi64(tail_low, head_high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32),
                         _mm_alignr_epi8(tail_high, head_high, 8));
    }
    void scalar(const SampledSource& s, const int32_t* index, int32_t j, int32_t n,
                uint8_t mask) const {
        scalar::mosaic_interleaved(s, index + j, n, mask, order,
                                   out + static_cast<std::size_t>(j) * pixel_bytes(order));
    }
};

template <bool even_frame, typename Sink>
void mosaic_rows(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
                 const Sink& sink) {
    const uint8_t* src = s.pixels;
    const std::size_t stride = s.width;
    const int64_t height = static_cast<int64_t>((s.last + 1) / s.width);
    const OriginRules rules{divisor_for(static_cast<uint32_t>(s.width)),
                            _mm256_set1_epi32(static_cast<int32_t>(s.width)),
                            _mm256_set1_epi32(static_cast<int32_t>(s.width) - 2),
                            _mm256_set1_epi32(static_cast<int32_t>(height) - 2)};
    const __m256i low_byte = _mm256_set1_epi16(0xFF);
    const __m256i mask_v = _mm256_set1_epi16(mask);
    constexpr int32_t kCells = 2 * kGroup;
    auto vector = [&](int32_t j) {
        __m256i first_origins, second_origins;
        if (!cell_origins<even_frame>(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + j)), rules,
                first_origins) ||
            !cell_origins<even_frame>(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + j + kGroup)), rules,
                second_origins)) {
            return false;
        }
        if (j + kPrefetchCells < count) {
            // The cell's own pixel and the one below it (both in the frame).
            const std::size_t ahead = static_cast<uint32_t>(index[j + kPrefetchCells]);
            if (ahead + stride <= s.last) {
                _mm_prefetch(reinterpret_cast<const char*>(src + ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(src + ahead + stride), _MM_HINT_T0);
            }
        }
        __m128i first_low, second_low, first_high, second_high;
        load_sites(src, stride, first_origins, first_low, second_low);
        load_sites(src, stride, second_origins, first_high, second_high);
        const __m256i top = _mm256_set_m128i(first_high, first_low);       // green, red
        const __m256i bottom = _mm256_set_m128i(second_high, second_low);  // blue, green
        const __m256i red = _mm256_srli_epi16(top, 8);
        const __m256i blue = _mm256_and_si256(bottom, low_byte);
        const __m256i green = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_and_si256(top, low_byte), _mm256_srli_epi16(bottom, 8)), 1);
        sink.store(j, _mm256_xor_si256(red, mask_v), _mm256_xor_si256(green, mask_v),
                   _mm256_xor_si256(blue, mask_v));
        return true;
    };
    auto scalar = [&](int32_t j, int32_t n) { sink.scalar(s, index, j, n, mask); };
    for_each_group<kCells>(0, count, vector, scalar);
}

template <typename Sink>
void mosaic_row(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
                const Sink& sink) {
    // A frame one pixel wide has no cell whose four sites lie inside it.
    if (s.width < 2) {
        sink.scalar(s, index, 0, count, mask);
        return;
    }
    const bool even_frame = s.width % 2 == 0 && ((s.last + 1) / s.width) % 2 == 0;
    if (even_frame) {
        mosaic_rows<true>(s, index, count, mask, sink);
    } else {
        mosaic_rows<false>(s, index, count, mask, sink);
    }
}

}  // namespace

void mosaic(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out) {
    mosaic_row(s, index, count, mask, Planes{out});
}

void mosaic_interleaved(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
                        PixelOrder order, uint8_t* out) {
    mosaic_row(s, index, count, mask, Interleaved{out, order});
}

}  // namespace unwarp::x86_avx2
