// The demo's sample data: the camera model, the sensor formats, and that
// rectifying the camera's view with the sample calibration gives back the
// label.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "camera_view.h"
#include "label_artwork.h"
#include "sample_calibration.h"
#include "sensor_formats.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

TEST(LabelProjection, PutsTheLabelCornersOnTheShiftedCalibrationCorners) {
    const SceneCalibration& c = sample_calibration();
    const LabelProjection projection(c);
    // The full frame is larger than the origin window, so the corners move
    // by the window's position.
    const struct {
        Vec2 label;
        double x, y;
    } corners[] = {{{0, 0}, 30.0 + 16, 14.0 + 12},
                   {{1, 0}, 248.0 + 16, 40.0 + 12},
                   {{0, 1}, 18.0 + 16, 196.0 + 12},
                   {{1, 1}, 240.0 + 16, 174.0 + 12}};
    for (const auto& corner : corners) {
        const Vec2 p = projection.project(corner.label);
        EXPECT_NEAR(p.x, corner.x, 1e-9);
        EXPECT_NEAR(p.y, corner.y, 1e-9);
    }
}

TEST(LabelProjection, TiltPullsInteriorPointsTowardsTheEdgeStart) {
    // A top edge tilted by +20 half degrees spaces its points closer to the
    // top-left corner; -20 closer to the top-right one.
    SceneCalibration c{
        {0, 0, 0, 0}, {100, 100}, {0, 0, 100, 0, 0, 100, 100, 100}, {10, 10}, {0, 20, 0, 0}};
    EXPECT_LT(LabelProjection(c).project({0.5, 0}).x, 49.0);
    c.perspective = {0, -20, 0, 0};
    EXPECT_GT(LabelProjection(c).project({0.5, 0}).x, 51.0);
}

TEST(LabelProjection, UnprojectInvertsProjectInsideTheLabel) {
    const LabelProjection projection(sample_calibration());
    for (double u = 0.0; u <= 1.0; u += 0.125) {
        for (double v = 0.0; v <= 1.0; v += 0.125) {
            const auto back = projection.unproject(projection.project({u, v}));
            ASSERT_TRUE(back.has_value()) << u << "," << v;
            EXPECT_NEAR(back->x, u, 1e-6);
            EXPECT_NEAR(back->y, v, 1e-6);
        }
    }
}

TEST(SensorFormats, MosaicKeepsGreenRedBlueGreenPerCell) {
    Image rgb(4, 2, 3);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            uint8_t* p = rgb.pixel(x, y);
            p[0] = static_cast<uint8_t>(100 + 10 * y + x);  // red
            p[1] = static_cast<uint8_t>(150 + 10 * y + x);  // green
            p[2] = static_cast<uint8_t>(200 + 10 * y + x);  // blue
        }
    }
    const Image mosaic = to_grbg_mosaic(rgb);
    const std::vector<uint8_t> expected{150, 101, 152, 103,   // G R G R
                                        210, 161, 212, 163};  // B G B G
    EXPECT_EQ(mosaic.samples, expected);
}

TEST(SensorFormats, GrayIsRoundedLuma) {
    Image rgb(3, 1, 3);
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
    for (int32_t x = 0; x < 3; ++x) std::copy_n(colours[x], 3, rgb.pixel(x, 0));
    EXPECT_EQ(to_gray(rgb).samples, (std::vector<uint8_t>{76, 150, 18}));
}

TEST(SampleScene, RectifiesBackToTheLabel) {
    const SceneCalibration& c = sample_calibration();
    Image frame = to_gray(render_camera_view(c));
    const Image label = to_gray(render_label(c.target[0], c.target[1]));

    void* ctx = nullptr;
    ASSERT_EQ(unwarp_init(&ctx), UNWARP_OK);
    unwarp_cut_in(ctx, c.cut_in[0], c.cut_in[1], c.cut_in[2], c.cut_in[3]);
    unwarp_size_origin(ctx, c.origin[0], c.origin[1]);
    const auto& g = c.grid;
    unwarp_grid(ctx, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    unwarp_perspective(ctx, c.perspective[0], c.perspective[1], c.perspective[2], c.perspective[3]);
    ASSERT_EQ(unwarp_size_target(ctx, c.target[0], c.target[1]), UNWARP_OK);
    Image result(c.target[0], c.target[1], 1);
    ASSERT_EQ(unwarp_image(ctx, frame.samples.data(), result.samples.data()), UNWARP_OK);
    unwarp_free(ctx);

    // Nearest sampling reads the sensor pixel whose area holds the sampling
    // point, the convention the scene is rendered with. Edges still move by
    // up to a pixel, so single pixels may differ a lot; on average the
    // result must be the label.
    long total = 0;
    for (std::size_t i = 0; i < label.samples.size(); ++i) {
        total += std::abs(int{label.samples[i]} - int{result.samples[i]});
    }
    const double mean_difference =
        static_cast<double>(total) / static_cast<double>(label.samples.size());
    EXPECT_LT(mean_difference, 10.0);
}

}  // namespace
}  // namespace unwarp_tools
