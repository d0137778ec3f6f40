// Entry point of the unit tests: reads --kernel-level=NAME and skips the
// whole run when this CPU cannot execute that level. The skip is reported
// by exit code 77 and a "[  SKIPPED ]" line, which ctest both count as
// skipped (a skip in gtest's global set-up ends in "PASSED" instead).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "context/context.h"
#include "kernel_level.h"
#include "unwarp.h"

namespace unwarp_test {
namespace {

unwarp::KernelLevel run_level = unwarp::KernelLevel::scalar;

constexpr int kSkipped = 77;

bool parse_level(const char* argument) {
    const char prefix[] = "--kernel-level=";
    if (std::strncmp(argument, prefix, sizeof prefix - 1) != 0) return false;
    return unwarp::kernel_level_from_name(argument + sizeof prefix - 1, &run_level);
}

}  // namespace

unwarp::KernelLevel test_kernel_level() { return run_level; }

unwarp::KernelTable test_kernels() { return unwarp::kernel_table(run_level); }

int32_t init_context(void** handle) {
    const int32_t status = unwarp_init(handle);
    if (status != UNWARP_OK) return status;
    EXPECT_TRUE(
        unwarp::force_kernel_level(static_cast<UnwarpContext*>(*handle)->kernels, run_level));
    return status;
}

}  // namespace unwarp_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int k = 1; k < argc; ++k) {
        if (!unwarp_test::parse_level(argv[k])) {
            std::fprintf(stderr, "unknown argument %s (expected --kernel-level=NAME)\n", argv[k]);
            return 2;
        }
    }
    if (!unwarp::kernel_level_available(unwarp_test::run_level, unwarp::detect_cpu_features())) {
        std::printf("[  SKIPPED ] kernel level %s: not in this build or not offered by this CPU\n",
                    unwarp::kernel_level_name(unwarp_test::run_level));
        return unwarp_test::kSkipped;
    }
    return RUN_ALL_TESTS();
}
