// What the frames of one run share: a context configured from the options,
// the reference images it borrows, and the buffers frames are rectified
// into. Built once, then used for every frame.
#ifndef UNWARP_TOOLS_FRAME_PIPELINE_H
#define UNWARP_TOOLS_FRAME_PIPELINE_H

#include <functional>
#include <optional>
#include <string>

#include "cli_options.h"
#include "context_setup.h"
#include "frame_pool.h"
#include "frame_sizes.h"
#include "gray_reader.h"
#include "image.h"
#include "rectify.h"

namespace unwarp_tools {

// Receives the notes a run prints on standard error besides its errors.
using Notify = std::function<void(const std::string& note)>;

// Reads an image file ("-": standard input) as gray; failures raise
// ToolError (ExitCode::bad_image). A colour image is converted (see
// read_gray_image) and `notify` is told so, unless `mosaic` (--rgb): a
// mosaic is stored as gray, so a colour image is refused.
// With `required`, an image of another size raises ImageSizeMismatch from
// its header, before it is decoded.
Image read_frame(const std::string& path, bool mosaic, const Notify& notify,
                 const RequiredSize* required = nullptr);

class FramePipeline {
public:
    // `options` has its defaults applied (apply_defaults). Starts the
    // --threads pool, configures the context (see configure) and reads the
    // reference images (see read_frame), which must have the source-frame
    // size; raises ToolError otherwise.
    FramePipeline(const CliOptions& options, const Notify& notify);
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    const Context& context() const { return context_; }
    const FramePool& pool() const { return pool_; }
    Size source() const { return source_; }
    Size window() const { return window_; }

    // Raises ToolError (ExitCode::size_mismatch) naming `what` unless the
    // frame has the source-frame size.
    void require_source_size(const Image& frame, const std::string& what) const;

    // See FrameRectifier::rectify.
    const Image& rectify(Image& frame) { return rectifier_->rectify(frame); }

private:
    Image read_reference(const std::string& path, const std::string& what, bool mosaic,
                         const Notify& notify) const;

    FramePool pool_;
    Context context_;
    Size source_;
    Size window_;
    Image dark_;
    Image bright_;
    std::optional<FrameRectifier> rectifier_;
};

}  // namespace unwarp_tools

#endif
