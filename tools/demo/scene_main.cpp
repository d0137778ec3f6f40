// unwarp_demo_scene OUTDIR: writes the demo's sample data into OUTDIR,
//   label.png         the label as printed (RGB, the rectified size)
//   scene.png         the camera's grayscale frame of it
//   scene_mosaic.png  the same view as a raw GRBG colour mosaic
// and prints the tool options of the camera's calibration on stdout.
#include <cstdio>
#include <string>

#include "camera_view.h"
#include "label_artwork.h"
#include "sample_calibration.h"
#include "sensor_formats.h"
#include "staged_output.h"

int main(int argc, char** argv) {
    using namespace unwarp_tools;
    if (argc != 2) {
        std::fprintf(stderr, "usage: unwarp_demo_scene OUTDIR\n");
        return 2;
    }
    const std::string directory = argv[1];
    const SceneCalibration& calibration = sample_calibration();
    try {
        const Image view = render_camera_view(calibration);
        StagedOutput output;
        output.stage_png(directory + "/label.png",
                         render_label(calibration.target[0], calibration.target[1]));
        output.stage_png(directory + "/scene.png", to_gray(view));
        output.stage_png(directory + "/scene_mosaic.png", to_grbg_mosaic(view));
        output.commit();
    } catch (const ImageError& error) {
        std::fprintf(stderr, "unwarp_demo_scene: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", tool_arguments(calibration).c_str());
    return 0;
}
