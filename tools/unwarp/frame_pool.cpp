// Refusing to run on a pool whose threads could not be started.
#include "frame_pool.h"

#include <string>

#include "status_text.h"
#include "tool_error.h"
#include "unwarp.h"

namespace unwarp_tools {

void require_started(const FramePool& pool) {
    if (pool.status() == UNWARP_OK) return;
    const uint32_t threads = pool.wanted();
    throw ToolError(ExitCode::failed, "cannot start " +
                                          (threads == 0 ? std::string("one thread per core")
                                                        : std::to_string(threads) + " threads") +
                                          ": " + describe_status(pool.status()));
}

}  // namespace unwarp_tools
