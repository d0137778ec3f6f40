// The AVX2 level. Each kernel runs whole groups of eight cells or samples in
// vector registers and hands everything else (row tails, groups that touch
// the buffer's ends, special map cells) to the scalar kernel, so both levels
// give the same bytes by construction outside the vector loops.
//
// These files are compiled with -mavx2: everything they define beyond the
// entry points below lives in an unnamed namespace (so do the rules they
// share with the other levels, kernels/shared/), and they call no inline
// library templates, so no AVX2 instruction can reach the baseline code
// through a merged inline function.
#ifndef UNWARP_AVX2_KERNELS_H
#define UNWARP_AVX2_KERNELS_H

#include "kernels/kernel_table.h"

namespace unwarp::x86_avx2 {

#include "kernels/level_entry_points.inc"

}  // namespace unwarp::x86_avx2

#endif
