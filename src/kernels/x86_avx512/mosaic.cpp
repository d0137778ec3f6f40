// The colour-mosaic row: the AVX2 kernel. Sixteen cells per step in 256-bit
// registers; its cost is the two site loads per cell, which wider
// registers do not reduce.
#include "kernels/x86_avx2/avx2_kernels.h"
#include "kernels/x86_avx512/avx512_kernels.h"

namespace unwarp::x86_avx512 {

void mosaic(const SampledSource& s, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out) {
    x86_avx2::mosaic(s, index, count, mask, out);
}

}  // namespace unwarp::x86_avx512
