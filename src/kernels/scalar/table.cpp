#include "kernels/scalar/scalar_kernels.h"

namespace unwarp {

KernelTable scalar_kernel_table() {
    return {KernelLevel::scalar,
            scalar::normalise_single_precision,
            scalar::normalise_integer,
            scalar::tone,
            scalar::smoothing,
            scalar::impulse_suppression,
            scalar::nearest,
            scalar::bilinear,
            scalar::bicubic,
            scalar::mosaic,
            scalar::map_row};
}

}  // namespace unwarp
