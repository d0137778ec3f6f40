// Choosing and forcing a context's kernel level.
#include <gtest/gtest.h>

#include "kernel_level.h"
#include "test_context.h"

namespace unwarp_test {
namespace {

using unwarp::KernelLevel;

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
    EXPECT_FALSE(unwarp::kernel_level_available(KernelLevel::x86_avx2, none));
    EXPECT_FALSE(unwarp::kernel_level_available(KernelLevel::arm_neon, none));
}

TEST(KernelLevels, ForcingSwitchesOnlyToAvailableLevels) {
    const unwarp::CpuFeatures cpu = unwarp::detect_cpu_features();
    for (KernelLevel level : {KernelLevel::scalar, KernelLevel::x86_avx2, KernelLevel::arm_neon}) {
        Context ctx;
        const KernelLevel before = ctx->kernels.level;
        const bool available = unwarp::kernel_level_available(level, cpu);
        EXPECT_EQ(unwarp::force_kernel_level(ctx.record().kernels, level), available);
        EXPECT_EQ(ctx->kernels.level, available ? level : before);
    }
}

TEST(KernelLevels, NamesRoundTripAndUnknownNamesAreRefused) {
    // The build registers each level's test run by these names.
    for (KernelLevel level : {KernelLevel::scalar, KernelLevel::x86_avx2, KernelLevel::arm_neon}) {
        KernelLevel parsed = KernelLevel::scalar;
        EXPECT_TRUE(unwarp::kernel_level_from_name(unwarp::kernel_level_name(level), &parsed));
        EXPECT_EQ(parsed, level);
    }
    EXPECT_STREQ(unwarp::kernel_level_name(KernelLevel::x86_avx2), "x86_avx2");
    KernelLevel unchanged = KernelLevel::arm_neon;
    EXPECT_FALSE(unwarp::kernel_level_from_name("avx2", &unchanged));
    EXPECT_EQ(unchanged, KernelLevel::arm_neon);
}

}  // namespace
}  // namespace unwarp_test
