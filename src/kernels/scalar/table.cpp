// The scalar level's kernel table. Each slot is assigned by name, so that
// two slots of the same type cannot trade places unseen (and a unit test
// checks that every slot holds the kernel of its own name).
#include "kernels/scalar/scalar_kernels.h"

namespace unwarp {

KernelTable scalar_kernel_table() {
    KernelTable t{};
    t.level = KernelLevel::scalar;
    t.normalise_single_precision = scalar::normalise_single_precision;
    t.normalise_integer = scalar::normalise_integer;
    t.tone = scalar::tone;
    t.smoothing = scalar::smoothing;
    t.impulse_suppression = scalar::impulse_suppression;
    t.nearest = scalar::nearest;
    t.bilinear = scalar::bilinear;
    t.bicubic = scalar::bicubic;
    t.mosaic = scalar::mosaic;
    t.mosaic_interleaved = scalar::mosaic_interleaved;
    t.map_row = scalar::map_row;
    return t;
}

}  // namespace unwarp
