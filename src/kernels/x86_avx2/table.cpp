// The x86_avx2 level's kernel table. Each slot is assigned by name, so that
// two slots of the same type cannot trade places unseen (and a unit test
// checks that every slot holds the kernel of its own name).
#include "kernels/x86_avx2/avx2_kernels.h"

namespace unwarp {

KernelTable x86_avx2_kernel_table() {
    KernelTable t{};
    t.level = KernelLevel::x86_avx2;
    t.normalise_single_precision = x86_avx2::normalise_single_precision;
    t.normalise_integer = x86_avx2::normalise_integer;
    t.tone = x86_avx2::tone;
    t.smoothing = x86_avx2::smoothing;
    t.impulse_suppression = x86_avx2::impulse_suppression;
    t.nearest = x86_avx2::nearest;
    t.bilinear = x86_avx2::bilinear;
    t.bicubic = x86_avx2::bicubic;
    t.mosaic = x86_avx2::mosaic;
    t.mosaic_interleaved = x86_avx2::mosaic_interleaved;
    t.map_row = x86_avx2::map_row;
    return t;
}

}  // namespace unwarp
