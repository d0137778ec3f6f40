// Choosing and forcing a context's kernel level: the decision from the CPU's
// words, the list of levels and their tables, and what a new context runs on
// this machine as established without the library's own detection.
//
// The build tells this file which levels it holds (UNWARP_TEST_BUILDS_<LEVEL>,
// from the build's level list, not from the library's own macros).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel_level.h"
#include "kernels/scalar/scalar_kernels.h"
#include "test_context.h"
#if defined(UNWARP_TEST_BUILDS_X86_AVX2)
#  include "kernels/x86_avx2/avx2_kernels.h"
#endif
#if defined(UNWARP_TEST_BUILDS_ARM_NEON)
#  include "kernels/arm_neon/neon_kernels.h"
#endif
#if defined(__x86_64__)
#  include <cpuid.h>
#endif
#if defined(__aarch64__) && defined(__linux__)
#  include <asm/hwcap.h>
#  include <sys/auxv.h>
#endif

namespace unwarp_test {
namespace {

using unwarp::CpuFeatures;
using unwarp::CpuReport;
using unwarp::KernelLevel;

#if defined(UNWARP_TEST_BUILDS_X86_AVX2)
// Turned into a constant so that build_holds and expected_level can use plain expressions in every
// build instead of repeating the preprocessor test.
constexpr bool kBuildHoldsAvx2 = true;
#else
constexpr bool kBuildHoldsAvx2 = false;
#endif
#if defined(UNWARP_TEST_BUILDS_ARM_NEON)
constexpr bool kBuildHoldsNeon = true;
#else
constexpr bool kBuildHoldsNeon = false;
#endif

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a level is added. A value outside the enum falls through to false.
bool build_holds(KernelLevel level) {
    switch (level) {
        case KernelLevel::x86_avx2: return kBuildHoldsAvx2;
        case KernelLevel::arm_neon: return kBuildHoldsNeon;
        // The scalar kernels have no build switch: their header is included above without a
        // condition.
        case KernelLevel::scalar: return true;
    }
    return false;
}

// The level a context must choose, given the features: the fastest one
// the build holds.
KernelLevel expected_level(const CpuFeatures& features) {
    // A feature whose level is not in the build falls through to the next line. A CPU with AVX2 in
    // a build without those kernels is therefore expected to run scalar.
    if (features.x86_avx2 && kBuildHoldsAvx2) return KernelLevel::x86_avx2;
    if (features.arm_neon && kBuildHoldsNeon) return KernelLevel::arm_neon;
    return KernelLevel::scalar;
}

constexpr uint32_t kOsxsave = 1u << 27;  // CPUID.1:ECX
constexpr uint32_t kAvx = 1u << 28;      // CPUID.1:ECX
constexpr uint32_t kAvx2 = 1u << 5;      // CPUID.7.0:EBX
constexpr uint32_t kAll = 0xFFFFFFFFu;

// A modern x86 core with AVX2 that the OS enables, other bits clear.
CpuReport avx2_machine() {
    // Value initialisation clears every word, so only the bits set below are on and a case can
    // knock out one condition at a time.
    CpuReport r{};
    // 0x16 is 22, well above 7, so leaf 7 counts as present.
    r.leaf0.eax = 0x16;
    r.leaf1.ecx = kOsxsave | kAvx;
    r.leaf7.ebx = kAvx2;
    r.xcr0 = 0x7;  // x87, XMM, YMM
    return r;
}

// The two flags are what the CPU offers, whatever the build holds. The level that follows from
// them is worked out by expected_level.
struct ReportCase {
    const char* what;
    CpuReport report;
    bool avx2;
    bool neon;
};

std::vector<ReportCase> report_cases() {
    std::vector<ReportCase> cases;
    // The report is taken by value, so a case can go on from its own modified copy without
    // touching the ones already stored.
    const auto add = [&](const char* what, CpuReport r, bool avx2, bool neon) {
        cases.push_back({what, r, avx2, neon});
    };
    add("nothing at all", CpuReport{}, false, false);
    add("AVX2 present and enabled", avx2_machine(), true, false);
    {
        CpuReport r = avx2_machine();
        // 0xE7 is 1110 0111 in binary: bits 1 and 2 are still set, and the additional bits 5 to 7
        // must not disturb the answer.
        r.xcr0 = 0xE7;  // AVX-512 state as well
        add("AVX-512 state enabled too", r, true, false);
    }
    {
        // Every other bit set: only the named bits may decide.
        CpuReport r = avx2_machine();
        // The maximum leaf stays at 7 because it is a number and not a set of flags; 7 is the
        // smallest value that still allows leaf 7. The Advanced SIMD flag stays false, so no x86
        // word may switch NEON on.
        r.leaf0 = {7, kAll, kAll, kAll};
        r.leaf1 = {kAll, kAll, kAll, kAll};
        r.leaf7 = {kAll, kAll, kAll, kAll};
        r.xcr0 = ~uint64_t{0};
        add("every bit set, maximum leaf exactly 7", r, true, false);
    }
    {
        CpuReport r = avx2_machine();
        // XCR0 keeps its 0x7 here, so a decision that looked at XCR0 without checking OSXSAVE
        // first would wrongly answer true.
        r.leaf1.ecx &= ~kOsxsave;
        add("no OSXSAVE (XCR0 would not be read)", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        // 0x3 leaves bit 2 clear and 0x5 in the next case leaves bit 1 clear. Both bits are
        // required, so a test for either one alone fails one of the two cases.
        r.xcr0 = 0x3;
        add("YMM state not enabled", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        r.xcr0 = 0x5;
        add("XMM state not enabled", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        r.xcr0 = 0;
        add("XCR0 empty", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        // Leaf 7 still carries the AVX2 bit, so this case passes only if the maximum leaf is
        // checked before that word is believed.
        r.leaf0.eax = 6;  // leaf 7 would return another leaf's words
        add("maximum leaf below 7", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        r.leaf1.ecx &= ~kAvx;
        add("AVX2 without AVX", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        r.leaf7.ebx = 0;
        add("AVX without AVX2", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        // EBX has every bit except bit 5, while the other three registers have bit 5 set. Reading
        // the wrong register would report AVX2.
        r.leaf7 = {kAll, ~kAvx2, kAll, kAll};
        add("AVX2 bit only in the other leaf-7 registers", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        // ECX first loses both bits and then gets AVX back, which leaves 0xF7FFFFFF: everything
        // but bit 27.
        r.leaf1 = {kAll, kAll, kAll & ~(kOsxsave | kAvx), kAll};
        r.leaf1.ecx |= kAvx;  // AVX, but OSXSAVE only in the other registers
        add("OSXSAVE bit only in the other leaf-1 registers", r, false, false);
    }
    {
        CpuReport r = avx2_machine();
        r.leaf1 = {kAll, kAll, kOsxsave, kAll};
        add("AVX bit only in the other leaf-1 registers", r, false, false);
    }
    {
        CpuReport r{};
        r.advanced_simd = true;
        add("Advanced SIMD reported", r, false, true);
    }
    return cases;
}

// The features are compared with the case's flags first, then the level with what this build can
// offer for those flags. The same case may thus expect a vector level in one build and scalar in
// another.
TEST(KernelLevels, DecisionFromTheCpuWords) {
    for (const ReportCase& c : report_cases()) {
        const CpuFeatures features = unwarp::cpu_features_from(c.report);
        EXPECT_EQ(features.x86_avx2, c.avx2) << c.what;
        EXPECT_EQ(features.arm_neon, c.neon) << c.what;
        EXPECT_EQ(unwarp::best_kernel_level(features), expected_level(CpuFeatures{c.avx2, c.neon}))
            << c.what;
    }
}

TEST(KernelLevels, ListHoldsEveryLevelOnceWithItsOwnTable) {
    std::set<std::string> names;
    std::set<KernelLevel> levels;
    for (const unwarp::KernelLevelInfo& info : unwarp::kernel_level_list) {
        SCOPED_TRACE(info.name);
        // insert().second is false for a duplicate, so the two sets prove that no name and no
        // level is listed twice.
        EXPECT_TRUE(names.insert(info.name).second);
        EXPECT_TRUE(levels.insert(info.level).second);
        EXPECT_STREQ(unwarp::kernel_level_name(info.level), info.name);
        // A level the build lacks is still listed, with a null table. kernel_table does not pass
        // that null on: it answers with the scalar table, as the next check shows.
        EXPECT_EQ(info.table != nullptr, build_holds(info.level));
        EXPECT_EQ(unwarp::kernel_table(info.level).level,
                  build_holds(info.level) ? info.level : KernelLevel::scalar);
    }
    // Together with the duplicate check this means that all three levels build_holds knows are in
    // the list.
    EXPECT_EQ(levels.size(), 3u);
    // Scalar is the last resort: last in the list, and it runs anywhere.
    const unwarp::KernelLevelInfo& last = unwarp::kernel_level_list[unwarp::kKernelLevelCount - 1];
    EXPECT_EQ(last.level, KernelLevel::scalar);
    EXPECT_TRUE(last.runs_on(CpuFeatures{false, false}));
}

// Every slot holds the kernel of its own name from its own level.
#define UNWARP_EXPECT_SLOTS(table, ns)                                             \
  do {                                                                             \
    EXPECT_EQ((table).normalise_single_precision, ns::normalise_single_precision); \
    EXPECT_EQ((table).normalise_integer, ns::normalise_integer);                   \
    EXPECT_EQ((table).tone, ns::tone);                                             \
    EXPECT_EQ((table).smoothing, ns::smoothing);                                   \
    EXPECT_EQ((table).impulse_suppression, ns::impulse_suppression);               \
    EXPECT_EQ((table).nearest, ns::nearest);                                       \
    EXPECT_EQ((table).bilinear, ns::bilinear);                                     \
    EXPECT_EQ((table).bicubic, ns::bicubic);                                       \
    EXPECT_EQ((table).mosaic, ns::mosaic);                                         \
    EXPECT_EQ((table).mosaic_interleaved, ns::mosaic_interleaved);                 \
    EXPECT_EQ((table).map_row, ns::map_row);                                       \
  } while (0)

// The slots are compared by function address. Two kernels with the same signature can be swapped
// without a compile error, and this is where that would show.
TEST(KernelLevels, EverySlotHoldsTheKernelOfItsName) {
    UNWARP_EXPECT_SLOTS(unwarp::kernel_table(KernelLevel::scalar), unwarp::scalar);
    EXPECT_EQ(unwarp::kernel_table(KernelLevel::scalar).level, KernelLevel::scalar);
#if defined(UNWARP_TEST_BUILDS_X86_AVX2)
    UNWARP_EXPECT_SLOTS(unwarp::kernel_table(KernelLevel::x86_avx2), unwarp::x86_avx2);
    EXPECT_EQ(unwarp::kernel_table(KernelLevel::x86_avx2).level, KernelLevel::x86_avx2);
#endif
#if defined(UNWARP_TEST_BUILDS_ARM_NEON)
    UNWARP_EXPECT_SLOTS(unwarp::kernel_table(KernelLevel::arm_neon), unwarp::arm_neon);
    EXPECT_EQ(unwarp::kernel_table(KernelLevel::arm_neon).level, KernelLevel::arm_neon);
#endif
}

#undef UNWARP_EXPECT_SLOTS

// What this machine offers, found without the library: the compiler's own
// CPU check and XGETBV on x86-64, the kernel's hardware capabilities on
// AArch64 Linux.
CpuFeatures features_found_independently() {
    // On a platform that neither branch below covers, nothing is found and the expected level is
    // scalar.
    CpuFeatures found{false, false};
#if defined(__x86_64__)
    __builtin_cpu_init();
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The order of the conditions matters: ECX is only meaningful once __get_cpuid has succeeded,
    // and XGETBV raises an invalid-opcode fault when OSXSAVE is clear.
    if (__builtin_cpu_supports("avx2") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 &&
        (ecx & bit_OSXSAVE) != 0) {
        uint32_t low = 0, high = 0;
        // ECX = 0 selects XCR0, which comes back in EDX:EAX. The two state bits needed here are in
        // the low half.
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        // Both bit 1 (XMM) and bit 2 (YMM) must be set: 0x7 & 0x6 is 0x6 and passes, 0x3 & 0x6 is
        // 0x2 and does not.
        found.x86_avx2 = (low & 0x6u) == 0x6u;
    }
#elif defined(__aarch64__) && defined(__linux__)
    found.arm_neon = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#endif
    return found;
}

TEST(KernelLevels, NewContextRunsTheFastestLevelThisMachineOffers) {
    const KernelLevel want = expected_level(features_found_independently());
    void* handle = nullptr;
    // Calls unwarp_init directly, since init_context would force the run's level and hide the
    // library's own choice.
    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    // A reference into the context, so it must not be read after unwarp_free below.
    const unwarp::KernelTable& got = static_cast<UnwarpContext*>(handle)->kernels;
    EXPECT_EQ(got.level, want) << "chose " << unwarp::kernel_level_name(got.level)
                               << ", this machine offers " << unwarp::kernel_level_name(want);
    // The whole table, not only its label.
    const unwarp::KernelTable table = unwarp::kernel_table(want);
    // Comparing bytes also covers a slot added to the table later, without a change here.
    EXPECT_EQ(std::memcmp(&got, &table, sizeof table), 0);
    unwarp_free(handle);
    EXPECT_TRUE(unwarp::kernel_level_available(want, unwarp::detect_cpu_features()));
}

// Here the library's own detection is the yardstick, which ties unwarp_init to best_kernel_level;
// the test above checks the same choice against an outside source.
TEST(KernelLevels, InitChoosesTheBestAvailableLevel) {
    void* handle = nullptr;
    ASSERT_EQ(unwarp_init(&handle), UNWARP_OK);
    const unwarp::CpuFeatures cpu = unwarp::detect_cpu_features();
    EXPECT_EQ(static_cast<UnwarpContext*>(handle)->kernels.level, unwarp::best_kernel_level(cpu));
    EXPECT_TRUE(unwarp::kernel_level_available(unwarp::best_kernel_level(cpu), cpu));
    unwarp_free(handle);
}

TEST(KernelLevels, WithoutFeaturesOnlyScalarIsAvailable) {
    const unwarp::CpuFeatures none{};
    EXPECT_EQ(unwarp::best_kernel_level(none), KernelLevel::scalar);
    EXPECT_TRUE(unwarp::kernel_level_available(KernelLevel::scalar, none));
    // Holds in every build: a level is refused either because it is not built or because its CPU
    // feature is missing.
    EXPECT_FALSE(unwarp::kernel_level_available(KernelLevel::x86_avx2, none));
    EXPECT_FALSE(unwarp::kernel_level_available(KernelLevel::arm_neon, none));
}

TEST(KernelLevels, ForcingSwitchesOnlyToAvailableLevels) {
    const unwarp::CpuFeatures cpu = unwarp::detect_cpu_features();
    for (const unwarp::KernelLevelInfo& info : unwarp::kernel_level_list) {
        // A new context for each level, so that a level forced in one round is not the starting
        // point of the next.
        Context ctx;
        const KernelLevel before = ctx->kernels.level;
        const bool available = unwarp::kernel_level_available(info.level, cpu);
        EXPECT_EQ(available, build_holds(info.level) && info.runs_on(cpu)) << info.name;
        // The return value says whether the switch took place. A refused level must leave the
        // context on the level it had.
        EXPECT_EQ(unwarp::force_kernel_level(ctx.record().kernels, info.level), available);
        EXPECT_EQ(ctx->kernels.level, available ? info.level : before);
    }
}

TEST(KernelLevels, NamesRoundTripAndUnknownNamesAreRefused) {
    // The build registers each level's test run by these names.
    for (const unwarp::KernelLevelInfo& info : unwarp::kernel_level_list) {
        KernelLevel parsed = KernelLevel::scalar;
        EXPECT_TRUE(unwarp::kernel_level_from_name(unwarp::kernel_level_name(info.level), &parsed));
        EXPECT_EQ(parsed, info.level);
    }
    // The spellings are pinned here because the round trip above would still pass if the name and
    // the parser changed together.
    EXPECT_STREQ(unwarp::kernel_level_name(KernelLevel::x86_avx2), "x86_avx2");
    EXPECT_STREQ(unwarp::kernel_level_name(KernelLevel::arm_neon), "arm_neon");
    EXPECT_STREQ(unwarp::kernel_level_name(KernelLevel::scalar), "scalar");
    // Preset to something other than scalar so that a write on failure would show. "avx2" is only
    // the tail of a real name, so a partial match would be caught too.
    KernelLevel unchanged = KernelLevel::arm_neon;
    EXPECT_FALSE(unwarp::kernel_level_from_name("avx2", &unchanged));
    EXPECT_EQ(unchanged, KernelLevel::arm_neon);
}

}  // namespace
}  // namespace unwarp_test
