// The CPU kernel level a run of the unit tests holds every context to. The
// suite is registered once per level this build contains
// (--kernel-level=NAME); on a CPU that lacks a level its run is skipped.
#ifndef UNWARP_TESTS_KERNEL_LEVEL_H
#define UNWARP_TESTS_KERNEL_LEVEL_H

#include <cstdint>

#include "kernels/kernel_levels.h"

namespace unwarp_test {

unwarp::KernelLevel test_kernel_level();

// The table of the run's level, for tests that build a context record by hand.
unwarp::KernelTable test_kernels();

// unwarp_init, then the run's level forced on the new context.
int32_t init_context(void** handle);

}  // namespace unwarp_test

#endif
