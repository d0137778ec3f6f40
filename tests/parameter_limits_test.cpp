// The hosts' parameter sheet states the library's bounds: its limits are
// those of context/limits.h, and the setters accept exactly the sheet's
// tone range. The library keeps its own bounds and depends on no sheet.
#include "parameter_limits.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "context/limits.h"
#include "test_context.h"
#include "unwarp.h"

namespace {

TEST(ParameterSheet, LimitsAreTheLibrarys) {
    EXPECT_EQ(unwarp_host::kToneMin, unwarp::limits::kToneMin);
    EXPECT_EQ(unwarp_host::kToneMax, unwarp::limits::kToneMax);
    EXPECT_EQ(unwarp_host::kMaxCells, unwarp::limits::kMaxCells);
}

TEST(ParameterSheet, SettersTakeTheSheetsToneRangeAndNoMore) {
    unwarp_test::Context context;
    struct Case {
        int64_t strength;
        int32_t status;
    };
    const Case cases[] = {{unwarp_host::kToneMin, UNWARP_OK},
                          {unwarp_host::kToneMax, UNWARP_OK},
                          {unwarp_host::kToneMin - 1, UNWARP_E_PARAM},
                          {unwarp_host::kToneMax + 1, UNWARP_E_PARAM}};
    for (const Case& c : cases) {
        EXPECT_EQ(unwarp_linear(context.handle(), static_cast<int32_t>(c.strength)), c.status)
            << c.strength;
    }
}

}  // namespace
