// Which kernel levels this build holds and this CPU can run, and the choice
// a context makes when it is created.
#ifndef UNWARP_KERNEL_LEVELS_H
#define UNWARP_KERNEL_LEVELS_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernel_table.h"

namespace unwarp {

// What the CPU and the operating system offer.
struct CpuFeatures {
    bool x86_avx2;    // AVX2, and the OS saves the 256-bit registers
    bool x86_avx512;  // AVX-512 F, BW, VL and VBMI, and the OS saves the
                      // opmask and 512-bit registers
    bool arm_neon;
    bool wasm_simd128;  // a WebAssembly module built with SIMD (it validated)
};

// One CPUID leaf as the instruction returns it.
struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};

// The raw words the decision is made from, read by read_cpu_report() and
// interpreted by cpu_features_from(), so that the interpretation can be
// tested on any machine with words no machine here gives.
struct CpuReport {
    // x86-64: CPUID leaves 0, 1 and 7 (sub-leaf 0) and XCR0. Leaf 7 is read
    // only when leaf 0 lists it and XCR0 only when leaf 1 reports OSXSAVE
    // (XGETBV faults otherwise); words not read are zero.
    CpuidRegisters leaf0, leaf1, leaf7;
    uint64_t xcr0;
    // AArch64: whether the platform offers Advanced SIMD.
    bool advanced_simd;
    // WebAssembly: whether this module holds SIMD code, which an engine
    // without SIMD refuses to load at all.
    bool wasm_simd;
};

// Reads the words on this machine; all zero on other processors.
CpuReport read_cpu_report();

// The features the words describe; reads nothing but its argument.
CpuFeatures cpu_features_from(const CpuReport& report);

// cpu_features_from(read_cpu_report()), read fresh on every call.
CpuFeatures detect_cpu_features();

// One kernel level. `table` is null when this build does not hold it.
struct KernelLevelInfo {
    KernelLevel level;
    const char* name;  // as builds, tests and benchmarks spell it
    KernelTable (*table)();
    bool (*runs_on)(const CpuFeatures& cpu);
};

// Every level there is, the fastest first: a new context takes the first
// one that is built and runs on the CPU. The scalar level comes last and
// runs everywhere.
constexpr std::size_t kKernelLevelCount = 5;
extern const KernelLevelInfo kernel_level_list[kKernelLevelCount];

// True when the level is compiled into this build and the CPU can run it.
bool kernel_level_available(KernelLevel level, const CpuFeatures& cpu);

// The fastest available level.
KernelLevel best_kernel_level(const CpuFeatures& cpu);

// The level's name ("scalar", "x86_avx2", "x86_avx512", "arm_neon",
// "wasm_simd128"), and back; false for a
// name no level has.
const char* kernel_level_name(KernelLevel level);
bool kernel_level_from_name(const char* name, KernelLevel* level);

// The table of a level this build holds; the scalar table for any other.
KernelTable kernel_table(KernelLevel level);

// Internal seam for tests, fuzzers and benchmarks: switches one context's
// table (`ctx.kernels`) to the given level. Returns false, and changes
// nothing, when the level is not available here.
bool force_kernel_level(KernelTable& kernels, KernelLevel level);

}  // namespace unwarp

#endif
