// What the frames of one run share: a context configured from the options,
// the reference images it borrows, and the buffers frames are rectified
// into. Built once, then used for every frame.
#ifndef UNWARP_TOOLS_FRAME_PIPELINE_H
#define UNWARP_TOOLS_FRAME_PIPELINE_H

#include <optional>
#include <string>

#include "cli_options.h"
#include "context_setup.h"
#include "frame_sizes.h"
#include "image.h"
#include "rectify.h"

namespace unwarp_tools {

// Reads an image file ("-": standard input); failures raise ToolError
// (ExitCode::bad_image).
Image read_frame(const std::string& path);

class FramePipeline {
 public:
    // `options` has its defaults applied (apply_defaults). Configures the
    // context (see configure) and reads the reference images, which must
    // have the source-frame size; raises ToolError otherwise.
    explicit FramePipeline(const CliOptions& options);
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    const Context& context() const { return context_; }
    Size source() const { return source_; }
    Size window() const { return window_; }

    // Raises ToolError (ExitCode::size_mismatch) naming `what` unless the
    // frame has the source-frame size.
    void require_source_size(const Image& frame, const std::string& what) const;

    // See FrameRectifier::rectify.
    const Image& rectify(Image& frame) { return rectifier_->rectify(frame); }

 private:
    Context context_;
    Size source_;
    Size window_;
    Image dark_;
    Image bright_;
    std::optional<FrameRectifier> rectifier_;
};

}  // namespace unwarp_tools

#endif
