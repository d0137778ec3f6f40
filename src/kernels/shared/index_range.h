// The source indices whose taps a sampler may read without clamping: every
// tap of such an index lies inside the buffer. A vector group whose indices
// all lie in the range reads straight from the buffer; any other group goes
// through the scalar kernel, which clamps the taps. Bounds are signed
// 64-bit, so no subtraction can wrap for any buffer size.
#ifndef UNWARP_KERNELS_SHARED_INDEX_RANGE_H
#define UNWARP_KERNELS_SHARED_INDEX_RANGE_H

#include <cstdint>

#include "kernels/kernel_table.h"
#include "kernels/shared/linkage.h"

namespace unwarp {
namespace {

struct IndexRange {
    int64_t lowest;
    int64_t highest;  // below lowest when no index qualifies

    bool contains(int64_t index) const { return index >= lowest && index <= highest; }
};

// Bilinear taps: i, i + 1, i + width, i + width + 1. The range starts at 0,
// so taken as unsigned an index lies in it exactly when it is at most the
// highest (a negative one wraps past it): one comparison tests both ends.
UNWARP_FORCE_INLINE IndexRange bilinear_range(const SampledSource& s) {
    return {0, static_cast<int64_t>(s.last) - static_cast<int64_t>(s.width) - 1};
}

// Bicubic taps: rows y - 1 ... y + 2, columns x - 1 ... x + 2, that is
// i - width - 1 ... i + 2 width + 2.
UNWARP_FORCE_INLINE IndexRange bicubic_range(const SampledSource& s) {
    const int64_t width = static_cast<int64_t>(s.width);
    return {width + 1, static_cast<int64_t>(s.last) - 2 * width - 2};
}

// The range as bounds for 32-bit signed lanes. Map indices are int32_t, so
// a bound above INT32_MAX acts as INT32_MAX. False when no int32_t index
// lies in the range (the vector loop then has nothing to do).
struct LaneBounds {
    int32_t lowest;
    int32_t highest;
};

UNWARP_FORCE_INLINE bool lane_bounds(const IndexRange& range, LaneBounds& bounds) {
    if (range.highest < range.lowest || range.lowest > INT32_MAX || range.highest < 0) return false;
    bounds.lowest = static_cast<int32_t>(range.lowest < 0 ? 0 : range.lowest);
    bounds.highest = static_cast<int32_t>(range.highest > INT32_MAX ? INT32_MAX : range.highest);
    return true;
}

// True when every one of the `count` indices lies in [lowest, highest],
// for lowest <= highest: taken as unsigned, i - lowest exceeds
// highest - lowest exactly when i lies outside. A branch-free reduction,
// which each level's compiler flags turn into that level's vector code.
UNWARP_FORCE_INLINE bool all_within(const int32_t* index, int32_t count, int32_t lowest,
                                    int32_t highest) {
    const uint32_t low = static_cast<uint32_t>(lowest);
    const uint32_t span = static_cast<uint32_t>(highest) - low;
    uint32_t outside = 0;
    for (int32_t j = 0; j < count; ++j) {
        outside |= static_cast<uint32_t>(static_cast<uint32_t>(index[j]) - low > span);
    }
    return outside == 0;
}

}  // namespace
}  // namespace unwarp

#endif
