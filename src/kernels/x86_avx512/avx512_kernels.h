// The AVX-512 level (F, BW, VL and VBMI). Each kernel runs whole groups of
// sixteen to sixty-four cells or samples in 512-bit registers, with opmask
// compares for the group tests. The samplers and the mosaic row pick their
// taps out of source windows by byte permutes (windows.h) and hand groups
// that do not fit them to the AVX2 kernel; everything else (row tails,
// groups that touch the buffer's ends, special map cells) goes to the
// scalar rules, so the level gives the scalar level's bytes by
// construction outside the vector loops.
//
// These files are compiled with the AVX-512 flags: everything they define
// beyond the entry points below lives in an unnamed namespace (so do the
// rules they share with the other levels, kernels/shared/), and they call
// no inline library templates, so no AVX-512 instruction can reach other
// code through a merged inline function.
#ifndef UNWARP_AVX512_KERNELS_H
#define UNWARP_AVX512_KERNELS_H

#include "kernels/kernel_table.h"

namespace unwarp::x86_avx512 {

#include "kernels/level_entry_points.inc"

}  // namespace unwarp::x86_avx512

#endif
