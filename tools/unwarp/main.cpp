// unwarp: rectifies an image file through libunwarp. See usage_text() for
// the command line.
#include <cstdio>
#include <new>

#include "cli_options.h"
#include "context_setup.h"
#include "frame_sizes.h"
#include "gray_reader.h"
#include "overlay.h"
#include "rectify.h"
#include "staged_output.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {
namespace {

Image read_image(const std::string& path) {
    try {
        return read_gray_image(path);
    } catch (const ImageError& error) {
        throw ToolError(ExitCode::bad_image, error.what());
    }
}

void require_size(const Image& image, Size expected, const std::string& what) {
    if (image.width == expected.width && image.height == expected.height) return;
    throw ToolError(ExitCode::size_mismatch,
                    what + " is " + to_string({image.width, image.height}) +
                        " but the parameters imply a " + to_string(expected) + " source frame");
}

int run(int argc, const char* const* argv) {
    CliOptions options = parse_arguments(argc, argv);
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }

    const Image input = read_image(options.input);
    apply_defaults(options, {input.width, input.height});
    const Context context;
    configure(context, options);

    const Size source = source_frame_size(options);
    require_size(input, source, options.input);
    Image dark, bright;
    if (!options.dark.empty()) {
        dark = read_image(options.dark);
        require_size(dark, source, "dark reference " + options.dark);
    }
    if (!options.bright.empty()) {
        bright = read_image(options.bright);
        require_size(bright, source, "bright reference " + options.bright);
    }
    unwarp_uniform(context.handle(), options.dark.empty() ? nullptr : dark.samples.data(),
                   options.bright.empty() ? nullptr : bright.samples.data());

    const Size window = output_window_size(options);
    const Image result =
        options.rgb ? rectify_mosaic(context, input, window) : rectify_gray(context, input, window);
    try {
        StagedOutput output;
        if (!options.overlay.empty()) {
            output.stage_png(options.overlay,
                             draw_overlay(input, context, window, calibration_corners(options)));
        }
        output.stage_png(options.output, result);
        output.commit();
    } catch (const ImageError& error) {
        throw ToolError(ExitCode::failed, error.what());
    }
    return 0;
}

}  // namespace
}  // namespace unwarp_tools

int main(int argc, char** argv) {
    try {
        return unwarp_tools::run(argc, argv);
    } catch (const unwarp_tools::ToolError& error) {
        std::fprintf(stderr, "unwarp: %s\n", error.what());
        return static_cast<int>(error.code());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "unwarp: out of memory\n");
        return static_cast<int>(unwarp_tools::ExitCode::failed);
    }
}
