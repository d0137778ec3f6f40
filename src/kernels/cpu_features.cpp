// CPU feature detection. Reading the words is per processor (CPUID, and
// XGETBV for whether the operating system saves the wider registers across
// context switches); what they mean is one pure function for every build.
#include "kernels/kernel_levels.h"

#if defined(__x86_64__)
#  include <cpuid.h>
#endif

namespace unwarp {
namespace {

constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;  // the OS enabled XGETBV
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxAvx512F = 1u << 16;
constexpr uint32_t kLeaf7EbxAvx512Bw = 1u << 30;
constexpr uint32_t kLeaf7EbxAvx512Vl = 1u << 31;
constexpr uint32_t kLeaf7EcxAvx512Vbmi = 1u << 1;
constexpr uint64_t kXcr0SseAndAvxState = 0x6;  // XMM and upper YMM halves
// Opmask registers, upper halves of ZMM0-15, and ZMM16-31.
constexpr uint64_t kXcr0Avx512State = 0xE0;

}  // namespace

CpuFeatures cpu_features_from(const CpuReport& report) {
    CpuFeatures features{false, false, false, false};
    const bool leaf7_listed = report.leaf0.eax >= 7;
    const bool os_saves_ymm = (report.leaf1.ecx & kLeaf1EcxOsxsave) != 0 &&
                              (report.xcr0 & kXcr0SseAndAvxState) == kXcr0SseAndAvxState;
    features.x86_avx2 = leaf7_listed && os_saves_ymm && (report.leaf1.ecx & kLeaf1EcxAvx) != 0 &&
                        (report.leaf7.ebx & kLeaf7EbxAvx2) != 0;
    const uint32_t avx512_bits = kLeaf7EbxAvx512F | kLeaf7EbxAvx512Bw | kLeaf7EbxAvx512Vl;
    features.x86_avx512 = features.x86_avx2 &&
                          (report.xcr0 & kXcr0Avx512State) == kXcr0Avx512State &&
                          (report.leaf7.ebx & avx512_bits) == avx512_bits &&
                          (report.leaf7.ecx & kLeaf7EcxAvx512Vbmi) != 0;
    features.arm_neon = report.advanced_simd;
    features.wasm_simd128 = report.wasm_simd;
    return features;
}

#if defined(__x86_64__)

CpuReport read_cpu_report() {
    CpuReport report{};
    CpuidRegisters& leaf0 = report.leaf0;
    if (__get_cpuid(0, &leaf0.eax, &leaf0.ebx, &leaf0.ecx, &leaf0.edx) == 0) return report;
    CpuidRegisters& leaf1 = report.leaf1;
    if (leaf0.eax >= 1) __cpuid(1, leaf1.eax, leaf1.ebx, leaf1.ecx, leaf1.edx);
    if ((leaf1.ecx & kLeaf1EcxOsxsave) != 0) {
        uint32_t low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        report.xcr0 = (uint64_t{high} << 32) | low;
    }
    CpuidRegisters& leaf7 = report.leaf7;
    if (leaf0.eax >= 7) __cpuid_count(7, 0, leaf7.eax, leaf7.ebx, leaf7.ecx, leaf7.edx);
    return report;
}

#elif defined(__aarch64__)

// Advanced SIMD is part of the AArch64 procedure-call standard that this
// code is compiled for: the compiler itself keeps floating-point values in
// its registers, so a core the library runs on at all has it.
CpuReport read_cpu_report() {
    CpuReport report{};
#  if defined(__ARM_NEON)
    report.advanced_simd = true;
#  endif
    return report;
}

#elif defined(__EMSCRIPTEN__)

// A module the engine has loaded runs every instruction it holds: the build
// with the SIMD level is loaded only where the engine validates SIMD.
CpuReport read_cpu_report() {
    CpuReport report{};
#  if defined(UNWARP_KERNELS_WASM_SIMD128)
    report.wasm_simd = true;
#  endif
    return report;
}

#else

CpuReport read_cpu_report() { return CpuReport{}; }

#endif

CpuFeatures detect_cpu_features() { return cpu_features_from(read_cpu_report()); }

}  // namespace unwarp
