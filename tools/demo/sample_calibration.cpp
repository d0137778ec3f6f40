// The demo camera's calibration of the sample label.
#include "sample_calibration.h"

namespace unwarp_tools {
namespace {

// An empty text marks the first value, which works because a printed integer is never empty;
// commas therefore stand only between values.
template <std::size_t N>
std::string joined(const std::array<int32_t, N>& values) {
    std::string text;
    for (int32_t value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
}

}  // namespace

const SceneCalibration& sample_calibration() {
    // The left edge spans 182 rows (14 to 196), the right edge 134 (40 to 174).
    static const SceneCalibration calibration{
        {16, 12, 320, 240}, {288, 216},        {30, 14, 248, 40, 18, 196, 240, 174},
        {240, 160},         {4, -14, -4, -10},
    };
    return calibration;
}

// The lists contain no spaces, so splitting the text at spaces keeps each option's values in one
// argument.
std::string tool_arguments(const SceneCalibration& calibration) {
    return "--cut-in " + joined(calibration.cut_in) + " --origin " + joined(calibration.origin) +
           " --grid " + joined(calibration.grid) + " --target " + joined(calibration.target) +
           " --perspective " + joined(calibration.perspective);
}

}  // namespace unwarp_tools
