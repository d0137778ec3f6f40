// The calibration of the demo's camera: where the label lies in the sensor
// frame and how it is to be rectified.
#ifndef UNWARP_TOOLS_SAMPLE_CALIBRATION_H
#define UNWARP_TOOLS_SAMPLE_CALIBRATION_H

#include <array>
#include <cstdint>
#include <string>

namespace unwarp_tools {

// The values of the library's setters (and of the tool's options).
struct SceneCalibration {
    std::array<int32_t, 4> cut_in;       // origin window at X,Y in a W x H sensor frame
    std::array<int32_t, 2> origin;       // origin window size
    std::array<int32_t, 8> grid;         // TL, TR, BL, BR corners in origin-window pixels
    std::array<int32_t, 2> target;       // rectified size
    std::array<int32_t, 4> perspective;  // left, top, right, bottom edge tilt, half degrees
};

// A label turned away from the camera to the right: its right edge is
// further off and shorter, its top and bottom edges converge and are
// foreshortened towards their ends.
const SceneCalibration& sample_calibration();

// The tool's options that describe `calibration`, separated by spaces.
std::string tool_arguments(const SceneCalibration& calibration);

}  // namespace unwarp_tools

#endif
