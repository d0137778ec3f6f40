// The set-up every frame of a run shares, and reading frames as gray.
#include "frame_pipeline.h"

#include "gray_conversion.h"
#include "gray_reader.h"
#include "stream_names.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {

// Reads images as gray and builds what the frames of a run share. read_frame turns reader failures
// into ToolErrors and reports or refuses colour conversions; read_reference adds the size check
// for the dark and bright images. The constructor depends on its order: pool, context and sizes
// first, then configuration, then the references, and the rectifier last.
Image read_frame(const std::string& path, bool mosaic, const Notify& notify,
                 const RequiredSize* required) {
    std::string conversion;
    Image image;
    try {
        image = read_gray_image(path, &conversion, required);
    } catch (const ImageSizeMismatch&) {
        // Passed on unchanged, because read_reference needs its width and height for a message
        // that names the reference.
        throw;
    } catch (const ImageError& error) {
        throw ToolError(ExitCode::bad_image, error.what());
    }
    if (!conversion.empty()) {
        if (mosaic) {
            throw ToolError(ExitCode::bad_image,
                            input_name(path) + ": " + conversion +
                                "; --rgb takes a raw colour mosaic stored as 8-bit gray");
        }
        // An empty std::function means nobody listens; calling it would throw
        // std::bad_function_call.
        if (notify) {
            // Gray with alpha only loses its alpha.
            const bool gray = conversion.rfind("grayscale", 0) == 0;
            notify(
                input_name(path) + ": " + conversion +
                (gray ? ": alpha dropped" : std::string(" converted to gray (") + kGrayRule + ")"));
        }
    }
    return image;
}

// Members are initialised in the order the class declares them, so source_ is set before
// read_reference relies on it. options.origin and options.target must already hold values, as the
// size functions dereference them.
FramePipeline::FramePipeline(const CliOptions& options, const Notify& notify)
    : pool_(static_cast<uint32_t>(options.threads)),
      source_(source_frame_size(options)),
      window_(output_window_size(options)) {
    require_started(pool_);
    configure(context_, options, pool_);
    if (!options.dark.empty()) {
        dark_ = read_reference(options.dark, "dark reference ", options.rgb, notify);
    }
    if (!options.bright.empty()) {
        bright_ = read_reference(options.bright, "bright reference ", options.rgb, notify);
    }
    // The context borrows these sample buffers, so dark_ and bright_ must not be reassigned or
    // resized afterwards. A reference that wasn't given is passed as null.
    unwarp_uniform(context_.handle(), options.dark.empty() ? nullptr : dark_.samples.data(),
                   options.bright.empty() ? nullptr : bright_.samples.data());
    // rectifier_ is optional so that its construction can wait until the context is configured and
    // has its references.
    rectifier_.emplace(context_, pool_, window_, options.rgb);
}

// Width and height are compared separately: a 480x640 frame is refused for a 640x480 source
// although the pixel counts agree.
void FramePipeline::require_source_size(const Image& frame, const std::string& what) const {
    if (frame.width == source_.width && frame.height == source_.height) return;
    throw ToolError(ExitCode::size_mismatch,
                    what + " is " + to_string({frame.width, frame.height}) +
                        " but the parameters imply a " + to_string(source_) + " source frame");
}

// A reference of another size than the source frame is refused from its
// header, before its rows are decoded.
Image FramePipeline::read_reference(const std::string& path, const std::string& what, bool mosaic,
                                    const Notify& notify) const {
    const RequiredSize required{static_cast<uint32_t>(source_.width),
                                static_cast<uint32_t>(source_.height)};
    try {
        return read_frame(path, mosaic, notify, &required);
    } catch (const ImageSizeMismatch& mismatch) {
        // `what` brings its own trailing space, since the path follows it directly.
        throw ToolError(ExitCode::size_mismatch,
                        what + path + " is " + std::to_string(mismatch.width) + "x" +
                            std::to_string(mismatch.height) + " but the parameters imply a " +
                            to_string(source_) + " source frame");
    }
}

}  // namespace unwarp_tools
