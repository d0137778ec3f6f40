// The profile is a law of sines in the triangle spanned by the edge and the
// tilted line of sight. Precision is fixed step by step: single-precision
// angles, double-precision atan and sines, single-precision result.
#include "tables/edge_profile.h"

#include <cmath>

namespace unwarp {
namespace {

constexpr float kPi = 3.1415927f;

}  // namespace

EdgeTilt edge_tilt(int32_t half_degrees) {
    const float alpha = static_cast<float>(half_degrees) * 0.5f;
    const float far_angle = ((45.0f - alpha) * kPi) / 180.0f;
    return {alpha, std::sin(static_cast<double>(far_angle))};
}

ProfileAngle profile_angle(float t) {
    const double theta = std::atan(static_cast<double>(t));
    const float degrees = (static_cast<float>(theta) * 180.0f) / kPi;
    return {degrees, std::sin(theta)};
}

double quarter_pi_sine() {
    const float quarter_pi = 0.785398163397448309616f;
    return std::sin(static_cast<double>(quarter_pi));
}

float edge_profile(const EdgeTilt& edge, const ProfileAngle& angle, double quarter_sine) {
    const float near_angle = (((90.0f - edge.alpha) - angle.degrees) * kPi) / 180.0f;
    const double near_sine = std::sin(static_cast<double>(near_angle));
    return static_cast<float>(((angle.sine / near_sine) * edge.far_sine) / quarter_sine);
}

}  // namespace unwarp
