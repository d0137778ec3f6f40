// CPU feature detection: CPUID for the instruction sets, XGETBV for whether
// the operating system saves the wider registers across context switches.
#include "kernels/kernel_levels.h"

#if defined(__x86_64__)
#  include <cpuid.h>
#endif

namespace unwarp {

#if defined(__x86_64__)
namespace {

constexpr uint64_t kXcr0SseAndAvxState = 0x6;  // XMM and upper YMM halves

uint64_t read_xcr0() {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

bool x86_avx2_usable() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    if ((read_xcr0() & kXcr0SseAndAvxState) != kXcr0SseAndAvxState) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}

}  // namespace

CpuFeatures detect_cpu_features() { return {x86_avx2_usable(), false}; }

#elif defined(__aarch64__)

// Advanced SIMD is part of every AArch64 core.
CpuFeatures detect_cpu_features() { return {false, true}; }

#else

CpuFeatures detect_cpu_features() { return {false, false}; }

#endif

}  // namespace unwarp
