// Rendering the sample label as the demo camera sees it.
#include "camera_view.h"

#include <cmath>

#include "label_artwork.h"

namespace unwarp_tools {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Where the interior point t (0 ... 1) of an edge lands along it when the
// edge is tilted by the angle whose tangent is k: a projective spacing that
// keeps both ends in place.
double edge_profile(double k, double t) { return t * (1.0 - k) / (1.0 - t * k); }

// Over the frame the shade runs from 70 at the top left to 118 at the bottom right, well below the
// label's paper, and the blue channel lies 10 above the red.
Rgb desk_colour(Vec2 p, double width, double height) {
    const double shade = 70.0 + 30.0 * (p.x / width) + 18.0 * (p.y / height);
    return {shade, shade + 4.0, shade + 10.0};
}

}  // namespace

LabelProjection::LabelProjection(const SceneCalibration& calibration) {
    // The grid corners are relative to the origin window. Only when the frame is larger than that
    // window in both directions are they moved by the cut-in's X,Y into frame pixels; for the
    // sample calibration TL (30, 14) becomes (46, 26).
    const bool full_frame_is_source = calibration.cut_in[2] > calibration.origin[0] &&
                                      calibration.cut_in[3] > calibration.origin[1];
    const double dx = full_frame_is_source ? calibration.cut_in[0] : 0;
    const double dy = full_frame_is_source ? calibration.cut_in[1] : 0;
    for (std::size_t i = 0; i < corners_.size(); ++i) {
        corners_[i] = {calibration.grid[2 * i] + dx, calibration.grid[2 * i + 1] + dy};
    }
    for (std::size_t i = 0; i < tilt_tans_.size(); ++i) {
        // The tilts are in half degrees, so -14 means -7 degrees. They keep the order left, top,
        // right, bottom, which project relies on by index.
        tilt_tans_[i] = std::tan(calibration.perspective[i] * 0.5 * kPi / 180.0);
    }
}

// Finds the points at height label.y on the left and right edges, then goes from one to the other
// by a fraction blended from the top and bottom edges' spacing. As edge_profile keeps 0 and 1 in
// place, the label's four corners land exactly on the calibration corners.
Vec2 LabelProjection::project(Vec2 label) const {
    const auto& [top_left, top_right, bottom_left, bottom_right] = corners_;
    const double left_t = edge_profile(tilt_tans_[0], label.y);
    const double top_t = edge_profile(tilt_tans_[1], label.x);
    const double right_t = edge_profile(tilt_tans_[2], label.y);
    const double bottom_t = edge_profile(tilt_tans_[3], label.x);
    const Vec2 left{top_left.x + (bottom_left.x - top_left.x) * left_t,
                    top_left.y + (bottom_left.y - top_left.y) * left_t};
    const Vec2 right{top_right.x + (bottom_right.x - top_right.x) * right_t,
                     top_right.y + (bottom_right.y - top_right.y) * right_t};
    // At label.y = 0 this is the top edge's spacing, at 1 the bottom edge's, and in between a
    // linear mix of the two.
    const double across = top_t + (bottom_t - top_t) * label.y;
    return {left.x + (right.x - left.x) * across, left.y + (right.y - left.y) * across};
}

// Solves project(label) = sensor by Newton's method from the label's centre. A position is
// returned only after its own residual has passed the tolerance, in sensor pixels; running out of
// iterations gives no result, as the last step would be untested.
std::optional<Vec2> LabelProjection::unproject(Vec2 sensor) const {
    constexpr int kIterations = 30;
    constexpr double kStep = 1e-6;
    constexpr double kTolerance = 1e-7;
    Vec2 label{0.5, 0.5};
    for (int i = 0; i < kIterations; ++i) {
        const Vec2 at = project(label);
        const Vec2 residual{at.x - sensor.x, at.y - sensor.y};
        if (std::fabs(residual.x) < kTolerance && std::fabs(residual.y) < kTolerance) return label;
        // Newton step with a numerical Jacobian.
        const Vec2 du = project({label.x + kStep, label.y});
        // Both differences start from the same unmodified label, so together they give the
        // Jacobian's two columns at that point.
        const Vec2 dv = project({label.x, label.y + kStep});
        const double a = (du.x - at.x) / kStep, b = (dv.x - at.x) / kStep;
        const double c = (du.y - at.y) / kStep, d = (dv.y - at.y) / kStep;
        const double determinant = a * d - b * c;
        // A zero divisor in edge_profile shows up here as an infinite or NaN determinant, and a
        // nearly singular Jacobian would throw the step far off; both end the search without a
        // position.
        if (!std::isfinite(determinant) || std::fabs(determinant) < 1e-12) return std::nullopt;
        // The 2 x 2 system is solved by Cramer's rule. The residual and Jacobian were taken before
        // either update, so changing label.x first doesn't disturb label.y.
        label.x -= (d * residual.x - b * residual.y) / determinant;
        label.y -= (a * residual.y - c * residual.x) / determinant;
        // Far outside the label the model is no longer meaningful.
        if (std::fabs(label.x - 0.5) > 2.0 || std::fabs(label.y - 0.5) > 2.0) return std::nullopt;
    }
    return std::nullopt;
}

Image render_camera_view(const SceneCalibration& calibration) {
    constexpr int kSubsamples = 4;
    const int32_t width = calibration.cut_in[2];
    const int32_t height = calibration.cut_in[3];
    const int32_t label_width = calibration.target[0];
    const int32_t label_height = calibration.target[1];
    const LabelProjection projection(calibration);

    Image view(width, height, 3);
    for (int32_t py = 0; py < height; ++py) {
        for (int32_t px = 0; px < width; ++px) {
            Rgb sum{0, 0, 0};
            for (int sy = 0; sy < kSubsamples; ++sy) {
                for (int sx = 0; sx < kSubsamples; ++sx) {
                    // The four offsets along each axis are 0.125, 0.375, 0.625 and 0.875, so the
                    // points lie evenly inside the pixel.
                    const Vec2 sensor{px + (sx + 0.5) / kSubsamples, py + (sy + 0.5) / kSubsamples};
                    // The rectification reads label pixel j at u = j / (width - 1),
                    // so that pixel's centre sits at u * (width - 1) + 0.5.
                    Rgb colour = desk_colour(sensor, width, height);
                    if (const std::optional<Vec2> label = projection.unproject(sensor)) {
                        const double x = label->x * (label_width - 1) + 0.5;
                        const double y = label->y * (label_height - 1) + 0.5;
                        // unproject also succeeds somewhat outside the label, so the bounds decide
                        // between label and desk. They are tested in label pixels, not on u and v:
                        // for a width of 240, u = 1 gives x = 239.5, the last pixel's centre, and
                        // its outer half lies beyond u = 1.
                        if (x >= 0 && x < label_width && y >= 0 && y < label_height) {
                            colour = label_colour(x, y, label_width, label_height);
                        }
                    }
                    sum = {sum.r + colour.r, sum.g + colour.g, sum.b + colour.b};
                }
            }
            store_mean(view.pixel(px, py), sum, kSubsamples * kSubsamples);
        }
    }
    return view;
}

}  // namespace unwarp_tools
