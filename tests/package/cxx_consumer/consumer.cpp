// Links libunwarp through find_package(unwarp) and checks where a mirrored
// 2 x 2 target samples: the calibration corners, right to left.
#include <unwarp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

// Configures a context with one mirror option set, then asks for the source point of each target
// cell instead of processing a frame, and returns 0 only if all four match.
int main() {
    void* ctx = nullptr;
    if (unwarp_init(&ctx) != UNWARP_OK) return 1;
    const bool configured = unwarp_size_origin(ctx, 16, 12) == UNWARP_OK &&
                            unwarp_grid(ctx, 7, 2, 13, 1, 6, 9, 15, 11) == UNWARP_OK &&
                            unwarp_option(ctx, 0, 0, 0, 0, 1, 0) == UNWARP_OK &&
                            unwarp_size_target(ctx, 2, 2) == UNWARP_OK;
    const std::array<std::pair<int32_t, int32_t>, 4> expected{{{13, 1}, {7, 2}, {15, 11}, {6, 9}}};
    // A failed setup counts as one failure and skips the loop, so the context still reaches
    // unwarp_free.
    int failures = configured ? 0 : 1;
    for (int32_t i = 0; configured && i < 4; ++i) {
        int32_t x = -1, y = -1;
        // Cells go row by row: i = 2 is column 0, row 1, which mirroring sends to (15, 11).
        const int32_t status = unwarp_get_ori_offset(ctx, i % 2, i / 2, &x, &y);
        const auto& [want_x, want_y] = expected[static_cast<std::size_t>(i)];
        if (status != UNWARP_OK || x != want_x || y != want_y) {
            std::fprintf(stderr, "C++ consumer: pixel %d maps to (%d, %d), expected (%d, %d)\n", i,
                         x, y, want_x, want_y);
            ++failures;
        }
    }
    unwarp_free(ctx);
    if (failures == 0) std::printf("C++ consumer: libunwarp ok\n");
    return failures == 0 ? 0 : 1;
}
