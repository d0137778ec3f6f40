// The arm_neon level's kernel table. Each slot is assigned by name, so that
// two slots of the same type cannot trade places unseen (and a unit test
// checks that every slot holds the kernel of its own name).
#include "kernels/arm_neon/neon_kernels.h"

namespace unwarp {

KernelTable arm_neon_kernel_table() {
    KernelTable t{};
    t.level = KernelLevel::arm_neon;
    t.normalise_single_precision = arm_neon::normalise_single_precision;
    t.normalise_integer = arm_neon::normalise_integer;
    t.tone = arm_neon::tone;
    t.smoothing = arm_neon::smoothing;
    t.impulse_suppression = arm_neon::impulse_suppression;
    t.nearest = arm_neon::nearest;
    t.bilinear = arm_neon::bilinear;
    t.bicubic = arm_neon::bicubic;
    t.mosaic = arm_neon::mosaic;
    t.mosaic_interleaved = arm_neon::mosaic_interleaved;
    t.map_row = arm_neon::map_row;
    return t;
}

}  // namespace unwarp
