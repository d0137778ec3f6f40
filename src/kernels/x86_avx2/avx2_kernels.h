// The AVX2 level. Each kernel runs whole groups of eight cells or samples in
// vector registers and hands everything else (row tails, groups that touch
// the buffer's ends, special map cells) to the scalar kernel, so both levels
// give the same bytes by construction outside the vector loops.
//
// These files are compiled with -mavx2: everything they define beyond the
// entry points below lives in an unnamed namespace, and they call no inline
// library templates, so no AVX2 instruction can reach the baseline code
// through a merged inline function.
#ifndef UNWARP_AVX2_KERNELS_H
#define UNWARP_AVX2_KERNELS_H

#include "kernels/kernel_table.h"

namespace unwarp::x86_avx2 {

void normalise_single_precision(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                                const uint8_t* bright);
void normalise_integer(uint8_t* pixels, std::size_t count, const uint8_t* dark,
                       const uint8_t* bright);
void tone(const uint8_t* table, uint8_t* pixels, std::size_t count);
void smoothing(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch);
void impulse_suppression(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch);
void nearest(const SampledSource& source, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out);
void bilinear(const SampledSource& source, const CellRun& cells, const CubicWeights& weights,
              uint8_t mask, uint8_t* out);
void bicubic(const SampledSource& source, const CellRun& cells, const CubicWeights& weights,
             uint8_t mask, uint8_t* out);
void mosaic(const SampledSource& source, const int32_t* index, int32_t count, uint8_t mask,
            const PlaneRow& out);
void map_row(const MapRow& row, const CellRules& rules, int32_t begin, int32_t end);

}  // namespace unwarp::x86_avx2

#endif
