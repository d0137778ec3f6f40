// Interleaving colour planes sixteen pixels per step: byte shuffles place
// each plane's samples at every third byte (three 16-byte blocks per step),
// or byte and word unpacking builds 4-byte pixels. The tail goes to the
// scalar rules.
#include <immintrin.h>

#include <array>

#include "kernels/scalar/scalar_kernels.h"
#include "kernels/x86_avx2/avx2_kernels.h"

namespace unwarp::x86_avx2 {
namespace {

constexpr int32_t kStep = 16;

// Shuffle control for output block `block` (bytes 16 * block ...) taking the
// samples of plane `plane` (0 red, 1 green, 2 blue); 0x80 clears a byte.
constexpr std::array<uint8_t, 16> spread(int block, int plane) {
    std::array<uint8_t, 16> control{};
    for (int k = 0; k < 16; ++k) {
        const int byte = 16 * block + k;
        // For block 1, byte 16 (k = 0) is pixel 5's green, since 16 / 3 = 5 and 16 % 3 = 1, so
        // plane 1 gets index 5 there and the other two get 0x80. The largest index is 47 / 3 = 15,
        // so each index stays within one 16-byte register.
        control[static_cast<std::size_t>(k)] =
            byte % 3 == plane ? static_cast<uint8_t>(byte / 3) : uint8_t{0x80};
    }
    return control;
}

// Indexed [block][plane]. At each output byte exactly one of a block's three controls selects a
// sample and the other two clear it.
constexpr std::array<std::array<std::array<uint8_t, 16>, 3>, 3> kSpread = {{
    {{spread(0, 0), spread(0, 1), spread(0, 2)}},
    {{spread(1, 0), spread(1, 1), spread(1, 2)}},
    {{spread(2, 0), spread(2, 1), spread(2, 2)}},
}};

inline __m128i control(int block, int plane) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(
        kSpread[static_cast<std::size_t>(block)][static_cast<std::size_t>(plane)].data()));
}

// Needs no alignment but touches all 16 bytes, so callers must have that many left.
inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void interleave3(const PlaneSamples& planes, int32_t count, uint8_t* out) {
    __m128i c[3][3];
    for (int block = 0; block < 3; ++block) {
        for (int plane = 0; plane < 3; ++plane) c[block][plane] = control(block, plane);
    }
    int32_t j = 0;
    // Runs only while 16 whole pixels remain, which keeps the loads inside the planes and the 48
    // stored bytes inside the output.
    for (; j + kStep <= count; j += kStep) {
        const __m128i r = load16(planes.red + j);
        const __m128i g = load16(planes.green + j);
        const __m128i b = load16(planes.blue + j);
        for (int block = 0; block < 3; ++block) {
            // OR can merge the planes because the shuffles leave zeros wherever another plane's
            // sample belongs.
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(r, c[block][0]), _mm_shuffle_epi8(g, c[block][1])),
                _mm_shuffle_epi8(b, c[block][2]));
            store16(out + 3 * static_cast<std::size_t>(j) + 16 * static_cast<std::size_t>(block),
                    v);
        }
    }
    // With count = 37 the loop stops at j = 32, leaving 5 pixels to be written from out + 96. A
    // count below 16 is handled entirely here.
    scalar::interleave3(PlaneSamples{planes.red + j, planes.green + j, planes.blue + j}, count - j,
                        out + 3 * static_cast<std::size_t>(j));
}

void interleave4(const PlaneSamples& planes, int32_t count, uint8_t* out) {
    // Becomes the fourth byte of every pixel.
    const __m128i pad = _mm_set1_epi8(static_cast<char>(0xFF));
    int32_t j = 0;
    for (; j + kStep <= count; j += kStep) {
        const __m128i r = load16(planes.red + j);
        const __m128i g = load16(planes.green + j);
        const __m128i b = load16(planes.blue + j);
        // Gives r0 g0 ... r7 g7; the high unpack holds pixels 8 to 15.
        const __m128i rg_low = _mm_unpacklo_epi8(r, g);
        const __m128i rg_high = _mm_unpackhi_epi8(r, g);
        const __m128i bx_low = _mm_unpacklo_epi8(b, pad);
        const __m128i bx_high = _mm_unpackhi_epi8(b, pad);
        uint8_t* o = out + 4 * static_cast<std::size_t>(j);
        // Interleaving 16-bit pairs joins (r, g) with (b, 0xFF). The four stores hold pixels 0-3,
        // 4-7, 8-11 and 12-15, so low halves must precede high ones.
        store16(o, _mm_unpacklo_epi16(rg_low, bx_low));
        store16(o + 16, _mm_unpackhi_epi16(rg_low, bx_low));
        store16(o + 32, _mm_unpacklo_epi16(rg_high, bx_high));
        store16(o + 48, _mm_unpackhi_epi16(rg_high, bx_high));
    }
    scalar::interleave4(PlaneSamples{planes.red + j, planes.green + j, planes.blue + j}, count - j,
                        out + 4 * static_cast<std::size_t>(j));
}

}  // namespace unwarp::x86_avx2
