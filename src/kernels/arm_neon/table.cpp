#include "kernels/arm_neon/neon_kernels.h"

namespace unwarp {

KernelTable arm_neon_kernel_table() {
    return {KernelLevel::arm_neon,
            arm_neon::normalise_single_precision,
            arm_neon::normalise_integer,
            arm_neon::tone,
            arm_neon::smoothing,
            arm_neon::impulse_suppression,
            arm_neon::nearest,
            arm_neon::bilinear,
            arm_neon::bicubic,
            arm_neon::mosaic,
            arm_neon::map_row};
}

}  // namespace unwarp
