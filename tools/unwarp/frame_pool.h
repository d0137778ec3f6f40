// The threads a run spreads each frame and each rebuild over: the hosts'
// pool (pool.h), started for --threads.
#ifndef UNWARP_TOOLS_FRAME_POOL_H
#define UNWARP_TOOLS_FRAME_POOL_H

#include <cstdint>

#include "parameter_limits.h"
#include "pool.h"

namespace unwarp_tools {

// The largest --threads the tool takes.
constexpr auto kMaxThreads = static_cast<int32_t>(unwarp_host::kMaxThreads);

using unwarp_host::frame_pool_available;
using unwarp_host::FramePool;
using unwarp_host::usable_cpus;

// Raises ToolError (ExitCode::failed) when the pool's threads could not be
// started.
void require_started(const FramePool& pool);

}  // namespace unwarp_tools

#endif
