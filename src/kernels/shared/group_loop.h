// The loop every vector kernel runs over a row: whole groups of `width`
// cells go to the vector body, which takes a group and returns true, or
// returns false, having written nothing, for a group it cannot take (one
// that touches a buffer end or holds a special cell); such a group and the
// cells after the last whole group go to the scalar rules.
#ifndef UNWARP_KERNELS_SHARED_GROUP_LOOP_H
#define UNWARP_KERNELS_SHARED_GROUP_LOOP_H

#include <cstdint>

#include "kernels/shared/linkage.h"

namespace unwarp {
namespace {

// vector(j) handles cells j ... j + width - 1; scalar(j, n) handles cells
// j ... j + n - 1. Cells begin ... end - 1 are handled once each, in order.
template <int32_t width, typename Vector, typename Scalar>
UNWARP_FORCE_INLINE void for_each_group(int32_t begin, int32_t end, Vector& vector,
                                        Scalar& scalar) {
    int32_t j = begin;
    for (; j + width <= end; j += width) {
        if (!vector(j)) scalar(j, width);
    }
    if (j < end) scalar(j, end - j);
}

}  // namespace
}  // namespace unwarp

#endif
