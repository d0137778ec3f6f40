// The scalar level: the readable reference every other level must match
// byte for byte. Other levels call these for the cells their vector loops
// leave out (row tails, reads at the buffer's ends, special map cells).
#ifndef UNWARP_SCALAR_KERNELS_H
#define UNWARP_SCALAR_KERNELS_H

#include "kernels/kernel_table.h"

namespace unwarp::scalar {

#include "kernels/level_entry_points.inc"

}  // namespace unwarp::scalar

#endif
