// One image in, its rectified image (and an overlay) out.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "distinct_files.h"
#include "frame_pipeline.h"
#include "output_encoding.h"
#include "overlay.h"
#include "run_modes.h"
#include "staged_output.h"
#include "stream_names.h"
#include "tool_error.h"

namespace unwarp_tools {

// Rectifies one image and writes it, with an overlay when one is asked for. Paths and encodings
// are checked before the image is read, and its size then goes into the defaults the pipeline is
// built from. Both pictures are staged ahead of a single commit, so an exception while drawing or
// rectifying leaves before it.
int run_single_image(CliOptions& options) {
    // With an error_code, is_directory answers false instead of throwing when the path can't be
    // examined, so a missing input passes this test.
    std::error_code ignored;
    if (std::filesystem::is_directory(options.input, ignored)) {
        throw ToolError(ExitCode::usage, options.input +
                                             " is a folder: rectify the images in it with "
                                             "-o DIR (see --help)");
    }
    require_distinct_files({options.input, options.dark, options.bright, options.calibration},
                           {options.overlay, options.output});
    const EncodeSettings output_settings =
        output_encoding(options, options.output, "OUTPUT", options.rgb);
    // True whatever options.rgb says, since the overlay is RGB even beside a grayscale result.
    const EncodeSettings overlay_settings =
        options.overlay.empty() ? EncodeSettings{}
                                : output_encoding(options, options.overlay, "--overlay", true);

    const Notify notify = [](const std::string& note) {
        std::fprintf(stderr, "unwarp: %s\n", note.c_str());
    };
    Image input = read_frame(options.input, options.rgb, notify);
    apply_defaults(options, {input.width, input.height});
    FramePipeline pipeline(options, notify);
    pipeline.require_source_size(input, input_name(options.input));

    try {
        StagedOutput output;
        if (!options.overlay.empty()) {
            // Drawn before rectifying, which conditions the input in place.
            output.stage(options.overlay,
                         draw_overlay(input, pipeline.context(), pipeline.window(),
                                      calibration_corners(options)),
                         overlay_settings);
        }
        output.stage(options.output, pipeline.rectify(input), output_settings);
        output.commit();
    } catch (const ImageError& error) {
        // The input was read outside this try, so an ImageError here exits with 6, not 3.
        throw ToolError(ExitCode::failed, error.what());
    }
    return 0;
}

}  // namespace unwarp_tools
