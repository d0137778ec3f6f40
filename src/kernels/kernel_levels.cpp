// The levels compiled into this build (the build defines UNWARP_KERNELS_<LEVEL>
// for each one) and the choice among them.
#include "kernels/kernel_levels.h"

#include <cstring>
#include <initializer_list>

namespace unwarp {

bool kernel_level_available(KernelLevel level, const CpuFeatures& cpu) {
    (void)cpu;  // unread when only the scalar level is built
    switch (level) {
        case KernelLevel::scalar: return true;
        case KernelLevel::x86_avx2:
#if defined(UNWARP_KERNELS_X86_AVX2)
            return cpu.x86_avx2;
#else
            return false;
#endif
        case KernelLevel::arm_neon:
#if defined(UNWARP_KERNELS_ARM_NEON)
            return cpu.arm_neon;
#else
            return false;
#endif
    }
    // Reached only by a value outside the enumerators, which counts as unavailable.
    return false;
}

KernelLevel best_kernel_level(const CpuFeatures& cpu) {
    // The first available level wins, so the order here is the preference. Scalar is the fallback
    // and needs no check.
    for (KernelLevel level : {KernelLevel::x86_avx2, KernelLevel::arm_neon}) {
        if (kernel_level_available(level, cpu)) return level;
    }
    return KernelLevel::scalar;
}

const char* kernel_level_name(KernelLevel level) {
    switch (level) {
        case KernelLevel::x86_avx2: return "x86_avx2";
        case KernelLevel::arm_neon: return "arm_neon";
        default: return "scalar";
    }
}

// Compares against kernel_level_name(), so each spelling lives in one place. The match is exact
// and case-sensitive, and *level stays untouched when it fails.
bool kernel_level_from_name(const char* name, KernelLevel* level) {
    for (KernelLevel l : {KernelLevel::scalar, KernelLevel::x86_avx2, KernelLevel::arm_neon}) {
        if (std::strcmp(name, kernel_level_name(l)) == 0) {
            *level = l;
            return true;
        }
    }
    return false;
}

// Does not consult the CPU: a compiled-in level is returned even where it cannot run, so
// availability has to be checked first.
KernelTable kernel_table(KernelLevel level) {
    switch (level) {
#if defined(UNWARP_KERNELS_X86_AVX2)
        case KernelLevel::x86_avx2: return x86_avx2_kernel_table();
#endif
#if defined(UNWARP_KERNELS_ARM_NEON)
        case KernelLevel::arm_neon: return arm_neon_kernel_table();
#endif
        default: return scalar_kernel_table();
    }
}

bool force_kernel_level(KernelTable& kernels, KernelLevel level) {
    // Without this test, a level that is not built would quietly install the scalar table and
    // still report success, and a built one could put instructions the CPU lacks behind the
    // pointers.
    if (!kernel_level_available(level, detect_cpu_features())) return false;
    kernels = kernel_table(level);
    return true;
}

}  // namespace unwarp
