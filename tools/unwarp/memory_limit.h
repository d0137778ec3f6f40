// The memory this process may have, and what the library's tables for a
// target need, so that a map that can't fit is refused before it is built
// (an allocation the kernel overcommits would otherwise end in its
// out-of-memory killer rather than in a failed allocation).
#ifndef UNWARP_TOOLS_MEMORY_LIMIT_H
#define UNWARP_TOOLS_MEMORY_LIMIT_H

#include <cstdint>
#include <optional>
#include <string>

namespace unwarp_tools {

// The bytes of the tables a W x H target builds: a source index and two
// fractions for each cell (4 + 1 + 1 bytes), two edge profiles of floats
// for each column.
uint64_t table_bytes(int32_t width, int32_t height);

struct MemoryLimit {
    uint64_t bytes = UINT64_MAX;  // UINT64_MAX: no limit found
    std::string source;           // what sets it, e.g. "RLIMIT_AS"
};

// The smallest of the limits given: physical memory (0: unknown), the text
// of a cgroup v2 memory.max file (absent, or "max": none), RLIMIT_AS and
// RLIMIT_DATA (UINT64_MAX: unlimited).
MemoryLimit smallest_limit(uint64_t physical, const std::optional<std::string>& cgroup_max,
                           uint64_t address_space, uint64_t data);

// The limits of this process: sysconf's physical pages, memory.max of its
// cgroup (v2), and its resource limits.
MemoryLimit process_memory_limit();

}  // namespace unwarp_tools

#endif
