// The kernel families this level leaves to the scalar kernels, which then
// run as in the scalar module; the rebuild's row test is the shared rule,
// compiled with this level's flags.
#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/index_range.h"
#include "kernels/wasm_simd128/simd128_kernels.h"

namespace unwarp::wasm_simd128 {

void normalise_single_precision(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                                const uint8_t* bright) {
    // The scalar:: qualifier is needed in these forwarders: an unqualified name would find this
    // level's own function and recurse without end.
    scalar::normalise_single_precision(pixels, count, dark, bright);
}

void normalise_integer(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                       const uint8_t* bright) {
    scalar::normalise_integer(pixels, count, dark, bright);
}

// Rewrites pixels in place; table needs an entry for every byte value present and must not overlap
// pixels, since the scalar loop declares both __restrict.
void tone(const uint8_t* table, uint8_t* pixels, std::size_t count) {
    scalar::tone(table, pixels, count);
}

void smoothing(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    scalar::smoothing(pixels, width, height, scratch);
}

void impulse_suppression(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    scalar::impulse_suppression(pixels, width, height, scratch);
}

void nearest(const SampledSource& s, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out) {
    scalar::nearest(s, cells, weights, mask, out);
}

void mosaic(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out) {
    scalar::mosaic(s, index, count, mask, out);
}

void mosaic_interleaved(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
                        PixelOrder order, uint8_t* out) {
    scalar::mosaic_interleaved(s, index, count, mask, order, out);
}

void map_row(const MapRow& row, const CellRules& rules, int32_t begin, int32_t end) {
    scalar::map_row(row, rules, begin, end);
}

// The scalar table leaves this slot unassigned, while this level's table fills it. Needs lowest <=
// highest; a count of zero gives true.
bool indices_within(const int32_t* index, int32_t count, int32_t lowest, int32_t highest) {
    // One unsigned comparison tests both ends: for 5 ... 9 the span is 4, so index 9 gives 4 and
    // passes, while index 3 wraps to 4294967294 and fails. All count entries are read, with no
    // early exit.
    return all_within(index, count, lowest, highest);
}

}  // namespace unwarp::wasm_simd128
