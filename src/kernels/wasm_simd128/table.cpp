// The wasm_simd128 level's kernel table. Each slot is assigned by name, so
// that two slots of the same type cannot trade places unseen.
#include "kernels/wasm_simd128/simd128_kernels.h"

namespace unwarp {

KernelTable wasm_simd128_kernel_table() {
    KernelTable t{};
    t.level = KernelLevel::wasm_simd128;
    t.normalise_single_precision = wasm_simd128::normalise_single_precision;
    t.normalise_integer = wasm_simd128::normalise_integer;
    t.tone = wasm_simd128::tone;
    t.smoothing = wasm_simd128::smoothing;
    t.impulse_suppression = wasm_simd128::impulse_suppression;
    t.nearest = wasm_simd128::nearest;
    t.bilinear = wasm_simd128::bilinear;
    t.bicubic = wasm_simd128::bicubic;
    t.mosaic = wasm_simd128::mosaic;
    t.mosaic_interleaved = wasm_simd128::mosaic_interleaved;
    t.map_row = wasm_simd128::map_row;
    t.indices_within = wasm_simd128::indices_within;
    return t;
}

}  // namespace unwarp
