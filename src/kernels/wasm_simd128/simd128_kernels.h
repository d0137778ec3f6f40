// The WebAssembly SIMD level (128-bit SIMD, Emscripten's -msimd128). A
// module holding it fails to validate where the engine lacks SIMD, so it
// is a build of its own, loaded only where the engine validates it; the
// library inside always runs the level. The two samplers with arithmetic
// to spare run in vector registers and hand row tails and groups that
// touch the buffer's ends to the scalar kernel; every other kernel is the
// scalar level's, so all give the scalar level's bytes.
#ifndef UNWARP_SIMD128_KERNELS_H
#define UNWARP_SIMD128_KERNELS_H

#include "kernels/kernel_table.h"

namespace unwarp::wasm_simd128 {

#include "kernels/level_entry_points.inc"

}  // namespace unwarp::wasm_simd128

#endif
