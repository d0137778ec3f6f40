// The list of kernel levels (the build defines UNWARP_KERNELS_<LEVEL> for
// each optional one it holds) and the choice among them.
#include "kernels/kernel_levels.h"

#include <cstring>

namespace unwarp {
namespace {

// Picks which set of kernels runs by walking one ordered list whose entries pair a level with a
// table function and a CPU test. A level is usable only if its table pointer is non-null, which
// the build settles, and its test accepts the detected features. Lookups by level or name search
// the same list, so a new entry is seen by all of them.
bool runs_everywhere(const CpuFeatures&) { return true; }
bool runs_with_avx2(const CpuFeatures& cpu) { return cpu.x86_avx2; }
bool runs_with_avx512(const CpuFeatures& cpu) { return cpu.x86_avx512; }
bool runs_with_neon(const CpuFeatures& cpu) { return cpu.arm_neon; }
bool runs_with_wasm_simd(const CpuFeatures& cpu) { return cpu.wasm_simd128; }

#if defined(UNWARP_KERNELS_X86_AVX2)
// The function is named only under its macro, so a build without this level needs no definition of
// it to link.
constexpr KernelTable (*kX86Avx2Table)() = x86_avx2_kernel_table;
#else
constexpr KernelTable (*kX86Avx2Table)() = nullptr;
#endif
#if defined(UNWARP_KERNELS_X86_AVX512)
constexpr KernelTable (*kX86Avx512Table)() = x86_avx512_kernel_table;
#else
constexpr KernelTable (*kX86Avx512Table)() = nullptr;
#endif
#if defined(UNWARP_KERNELS_ARM_NEON)
constexpr KernelTable (*kArmNeonTable)() = arm_neon_kernel_table;
#else
constexpr KernelTable (*kArmNeonTable)() = nullptr;
#endif
#if defined(UNWARP_KERNELS_WASM_SIMD128)
constexpr KernelTable (*kWasmSimd128Table)() = wasm_simd128_kernel_table;
#else
constexpr KernelTable (*kWasmSimd128Table)() = nullptr;
#endif

// Searches by value because list positions do not follow the enum's numbers: scalar is 0 but
// stands last.
const KernelLevelInfo* find_level(KernelLevel level) {
    for (const KernelLevelInfo& info : kernel_level_list) {
        if (info.level == level) return &info;
    }
    return nullptr;
}

}  // namespace

// Order decides the choice. An entry placed after scalar would never be picked, since scalar has a
// table and accepts any CPU.
const KernelLevelInfo kernel_level_list[kKernelLevelCount] = {
    {KernelLevel::x86_avx512, "x86_avx512", kX86Avx512Table, runs_with_avx512},
    {KernelLevel::x86_avx2, "x86_avx2", kX86Avx2Table, runs_with_avx2},
    {KernelLevel::arm_neon, "arm_neon", kArmNeonTable, runs_with_neon},
    {KernelLevel::wasm_simd128, "wasm_simd128", kWasmSimd128Table, runs_with_wasm_simd},
    {KernelLevel::scalar, "scalar", scalar_kernel_table, runs_everywhere},
};

bool kernel_level_available(KernelLevel level, const CpuFeatures& cpu) {
    const KernelLevelInfo* info = find_level(level);
    return info != nullptr && info->table != nullptr && info->runs_on(cpu);
}

KernelLevel best_kernel_level(const CpuFeatures& cpu) {
    for (const KernelLevelInfo& info : kernel_level_list) {
        // With both x86 levels built, a CPU with AVX2 but not AVX-512 fails the first entry and
        // gets the second.
        if (info.table != nullptr && info.runs_on(cpu)) return info.level;
    }
    return KernelLevel::scalar;
}

const char* kernel_level_name(KernelLevel level) {
    const KernelLevelInfo* info = find_level(level);
    return info != nullptr ? info->name : "scalar";
}

// The match is exact and case-sensitive; *level is left untouched when nothing matches.
bool kernel_level_from_name(const char* name, KernelLevel* level) {
    for (const KernelLevelInfo& info : kernel_level_list) {
        if (std::strcmp(name, info.name) == 0) {
            *level = info.level;
            return true;
        }
    }
    return false;
}

// Does not test the CPU, so callers must check availability before running the kernels.
KernelTable kernel_table(KernelLevel level) {
    const KernelLevelInfo* info = find_level(level);
    return info != nullptr && info->table != nullptr ? info->table() : scalar_kernel_table();
}

bool force_kernel_level(KernelTable& kernels, KernelLevel level) {
    // Checked before the assignment, so a refusal leaves the old table whole and kernel_table's
    // scalar fallback cannot pass for success.
    if (!kernel_level_available(level, detect_cpu_features())) return false;
    kernels = kernel_table(level);
    return true;
}

}  // namespace unwarp
