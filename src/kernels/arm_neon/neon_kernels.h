// The NEON level (AArch64 Advanced SIMD, present on every AArch64 core).
// Each kernel gives exactly the scalar level's bytes; the cells a vector
// loop leaves out (row tails, reads at the buffer's ends) go through the
// scalar kernels.
#ifndef UNWARP_NEON_KERNELS_H
#define UNWARP_NEON_KERNELS_H

#include "kernels/kernel_table.h"

namespace unwarp::arm_neon {

#include "kernels/level_entry_points.inc"

}  // namespace unwarp::arm_neon

#endif
