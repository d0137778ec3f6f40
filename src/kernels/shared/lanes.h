// A step repeated for each lane of a register, with the lane number as a
// compile-time constant (lane inserts and extracts take immediates): the
// fold expands to the same straight-line code as writing the steps out.
#ifndef UNWARP_KERNELS_SHARED_LANES_H
#define UNWARP_KERNELS_SHARED_LANES_H

#include <utility>

#include "kernels/shared/linkage.h"

namespace unwarp {
namespace {

template <typename Step, int... lane>
UNWARP_FORCE_INLINE void for_lanes(Step& step, std::integer_sequence<int, lane...>) {
    (step(std::integral_constant<int, lane>{}), ...);
}

// step(std::integral_constant<int, k>{}) for k = 0 ... count - 1, in order.
template <int count, typename Step>
UNWARP_FORCE_INLINE void for_each_lane(Step&& step) {
    for_lanes(step, std::make_integer_sequence<int, count>{});
}

}  // namespace
}  // namespace unwarp

#endif
