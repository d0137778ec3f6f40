#include "kernels/scalar/scalar_kernels.h"
#include "kernels/x86_avx2/avx2_kernels.h"

namespace unwarp {

KernelTable x86_avx2_kernel_table() {
    return {KernelLevel::x86_avx2,
            x86_avx2::normalise_single_precision,
            x86_avx2::normalise_integer,
            x86_avx2::tone,
            x86_avx2::smoothing,
            x86_avx2::impulse_suppression,
            x86_avx2::nearest,
            x86_avx2::bilinear,
            x86_avx2::bicubic,
            x86_avx2::mosaic,
            x86_avx2::map_row};
}

}  // namespace unwarp
