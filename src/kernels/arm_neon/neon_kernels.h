// The NEON level (AArch64 Advanced SIMD, present on every AArch64 core).
// Each kernel gives exactly the scalar level's bytes; the cells a vector
// loop leaves out (row tails, reads at the buffer's ends) go through the
// scalar kernels.
#ifndef UNWARP_NEON_KERNELS_H
#define UNWARP_NEON_KERNELS_H

#include "kernels/kernel_table.h"

namespace unwarp::arm_neon {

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

}  // namespace unwarp::arm_neon

#endif
