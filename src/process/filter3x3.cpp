// The 3 x 3 filters. Every result is computed from unfiltered neighbours:
// the rows above and at the current position are kept as copies, the row
// below is not yet written. The outermost rows and columns stay as they are.
#include <cstring>
#include <utility>

#include "process/conditioning.h"

namespace unwarp {
namespace {

struct Neighbourhood {
    const uint8_t* above;
    const uint8_t* centre;
    const uint8_t* below;
};

// Binomial 1-2-1 kernel in both directions.
struct Smoothing {
    static uint8_t apply(const Neighbourhood& n, int32_t x) {
        const int32_t edges = n.above[x] + n.below[x] + n.centre[x - 1] + n.centre[x + 1];
        const int32_t corners = n.above[x - 1] + n.above[x + 1] + n.below[x - 1] + n.below[x + 1];
        return static_cast<uint8_t>((4 * n.centre[x] + 2 * edges + corners) / 16);
    }
};

// A pixel more than 16 levels away from the mean of its eight neighbours is
// replaced by that mean.
struct ImpulseSuppression {
    static uint8_t apply(const Neighbourhood& n, int32_t x) {
        const int32_t sum = n.above[x - 1] + n.above[x] + n.above[x + 1] + n.centre[x - 1] +
                            n.centre[x + 1] + n.below[x - 1] + n.below[x] + n.below[x + 1];
        const int32_t mean = sum / 8;
        const int32_t c = n.centre[x];
        return static_cast<uint8_t>((c < mean - 16 || c > mean + 16) ? mean : c);
    }
};

template <typename Kernel>
void filter_frame(const SourceBuffer& source, uint8_t* scratch_rows) {
    const std::size_t width = static_cast<std::size_t>(source.width);
    uint8_t* above = scratch_rows;
    uint8_t* centre = scratch_rows + width;
    std::memcpy(above, source.pixels, width);
    for (int32_t y = 1; y + 1 < source.height; ++y) {
        uint8_t* row = source.pixels + static_cast<std::size_t>(y) * width;
        std::memcpy(centre, row, width);
        const Neighbourhood n{above, centre, row + width};
        for (int32_t x = 1; x + 1 < source.width; ++x) row[x] = Kernel::apply(n, x);
        std::swap(above, centre);
    }
}

}  // namespace

void run_filter(FilterKind kind, const SourceBuffer& source, uint8_t* scratch_rows) {
    if (kind == FilterKind::none || source.width < 3 || source.height < 3) return;
    if (kind == FilterKind::smoothing) {
        filter_frame<Smoothing>(source, scratch_rows);
    } else {
        filter_frame<ImpulseSuppression>(source, scratch_rows);
    }
}

}  // namespace unwarp
