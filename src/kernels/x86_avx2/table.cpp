#include "kernels/scalar/scalar_kernels.h"
#include "kernels/x86_avx2/avx2_kernels.h"

namespace unwarp {

KernelTable x86_avx2_kernel_table() {
    return {KernelLevel::x86_avx2,
            scalar::normalise_single_precision,
            scalar::normalise_integer,
            scalar::tone,
            scalar::smoothing,
            scalar::impulse_suppression,
            x86_avx2::nearest,
            x86_avx2::bilinear,
            x86_avx2::bicubic,
            x86_avx2::mosaic,
            x86_avx2::map_row};
}

}  // namespace unwarp
