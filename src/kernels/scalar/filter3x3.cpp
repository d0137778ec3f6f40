// The 3 x 3 filters. Every result is computed from unfiltered neighbours:
// the row above is kept as a copy, the row below is not yet written, and the
// current row is read before it is overwritten. The outermost rows and
// columns stay as they are.
//
// Both kernels are separable sums: a vertical pass forms per-column sums of
// the three rows, a horizontal pass combines three of them. Integer results
// are the same as summing the nine taps directly.
#include <cstring>

#include "kernels/scalar/scalar_kernels.h"
#include "kernels/shared/filter_rules.h"

namespace unwarp::scalar {
namespace {

template <typename Kernel>
void filter_frame(uint8_t* pixels, int32_t frame_width, int32_t height, uint8_t* scratch) {
    const std::size_t width = static_cast<std::size_t>(frame_width);
    // Column sums first: the allocation's alignment then holds for them.
    uint16_t* __restrict columns = reinterpret_cast<uint16_t*>(scratch);
    uint8_t* __restrict above = scratch + 2 * width;  // the unfiltered row above
    std::memcpy(above, pixels, width);
    for (int32_t y = 1; y + 1 < height; ++y) {
        uint8_t* __restrict row = pixels + static_cast<std::size_t>(y) * width;
        const uint8_t* __restrict below = row + width;
        for (std::size_t x = 0; x < width; ++x)
            columns[x] = Kernel::column(above[x], row[x], below[x]);
        // The unfiltered centre row: read by this row's kernel, and the row
        // above for the next one.
        std::memcpy(above, row, width);
        for (std::size_t x = 1; x + 1 < width; ++x) {
            row[x] = Kernel::apply(columns[x - 1], columns[x], columns[x + 1], above[x]);
        }
    }
}

}  // namespace

void smoothing(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    filter_frame<SmoothingRule>(pixels, width, height, scratch);
}

void impulse_suppression(uint8_t* pixels, int32_t width, int32_t height, uint8_t* scratch) {
    filter_frame<ImpulseRule>(pixels, width, height, scratch);
}

}  // namespace unwarp::scalar
