// Perspective profile of one quadrilateral edge: where the point at
// parameter t in [0, 1] lands along the edge for a given tilt.
#ifndef UNWARP_EDGE_PROFILE_H
#define UNWARP_EDGE_PROFILE_H

#include <cstdint>

namespace unwarp {

// What one edge's tilt contributes, computed once per edge.
struct EdgeTilt {
    float alpha;      // tilt in degrees (the setter takes half degrees)
    double far_sine;  // sin((45 - alpha) degrees)
};

// What the parameter t contributes, shared by the two edges of a direction.
struct ProfileAngle {
    float degrees;  // atan(t) in degrees, single precision
    double sine;    // sin(atan(t))
};

EdgeTilt edge_tilt(int32_t half_degrees);
ProfileAngle profile_angle(float t);

// sin(pi/4) of the single-precision pi/4; computed once per direction.
double quarter_pi_sine();

float edge_profile(const EdgeTilt& edge, const ProfileAngle& angle, double quarter_sine);

}  // namespace unwarp

#endif
