// Which kernel levels this build holds and this CPU can run, and the choice
// a context makes when it is created.
#ifndef UNWARP_KERNEL_LEVELS_H
#define UNWARP_KERNEL_LEVELS_H

#include "kernels/kernel_table.h"

namespace unwarp {

// What the CPU and the operating system offer, read fresh on every call.
struct CpuFeatures {
    bool x86_avx2;  // AVX2, and the OS saves the 256-bit registers
    bool arm_neon;
};

CpuFeatures detect_cpu_features();

// True when the level is compiled into this build and the CPU can run it.
bool kernel_level_available(KernelLevel level, const CpuFeatures& cpu);

// The fastest available level.
KernelLevel best_kernel_level(const CpuFeatures& cpu);

// The level's name as builds, tests and benchmarks spell it ("scalar",
// "x86_avx2", "arm_neon"), and back; false for a name no level has.
const char* kernel_level_name(KernelLevel level);
bool kernel_level_from_name(const char* name, KernelLevel* level);

// The table of an available level.
KernelTable kernel_table(KernelLevel level);

// Internal seam for tests, fuzzers and benchmarks: switches one context's
// table (`ctx.kernels`) to the given level. Returns false, and changes
// nothing, when the level is not available here.
bool force_kernel_level(KernelTable& kernels, KernelLevel level);

}  // namespace unwarp

#endif
