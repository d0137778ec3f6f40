// How the demo's camera sees the label: the library's geometric model run
// forwards, from label to sensor, and inverted per sensor pixel.
#ifndef UNWARP_TOOLS_CAMERA_VIEW_H
#define UNWARP_TOOLS_CAMERA_VIEW_H

#include <array>
#include <optional>

#include "image.h"
#include "sample_calibration.h"

namespace unwarp_tools {

struct Vec2 {
    double x, y;
};

// The point of the sensor frame at which the rectification samples label
// position (u, v), u and v running from 0 to 1 across the target: the
// calibration corners joined by edges whose interior points are spaced by
// each edge's perspective tilt.
class LabelProjection {
public:
    explicit LabelProjection(const SceneCalibration& calibration);

    Vec2 project(Vec2 label) const;
    // The label position that lands on `sensor`, when one exists near the
    // label.
    std::optional<Vec2> unproject(Vec2 sensor) const;

private:
    std::array<Vec2, 4> corners_;      // TL, TR, BL, BR in sensor-frame pixels
    std::array<double, 4> tilt_tans_;  // left, top, right, bottom
};

// The sensor frame (the --cut-in frame size) in RGB: the label, each pixel
// averaged over a 4 x 4 grid of points, on a darker desk.
Image render_camera_view(const SceneCalibration& calibration);

}  // namespace unwarp_tools

#endif
