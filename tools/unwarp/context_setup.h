// Handing the command line's parameters to a library context.
#ifndef UNWARP_TOOLS_CONTEXT_SETUP_H
#define UNWARP_TOOLS_CONTEXT_SETUP_H

#include "cli_options.h"
#include "frame_pool.h"

namespace unwarp_tools {

// A library context that lives as long as the object.
class Context {
public:
    Context();  // raises ToolError when the library can't create one
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();
    void* handle() const { return handle_; }

private:
    void* handle_ = nullptr;
};

// Calls one setter per option, in the order the library's checks depend on
// (frame before origin window before grid, options and target before the
// output window). A refused value raises ToolError (ExitCode::rejected)
// naming the option, the library's status and the rule the value breaks.
// Then rebuilds once more, on `pool`: tables that can't be allocated raise
// ToolError (ExitCode::failed) saying so. The reference images are set
// separately, once they are read.
void configure(const Context& context, const CliOptions& options, const FramePool& pool);

}  // namespace unwarp_tools

#endif
