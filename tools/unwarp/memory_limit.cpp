// Reading the limits on this process's memory.
#include "memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace unwarp_tools {
namespace {

// Finds the tightest of several memory limits and remembers which one set it.
// process_memory_limit() gathers the system's values and passes them to smallest_limit(), which
// makes no system calls and folds them together with take(). An unknown value arrives as zero
// pages, absent text or UINT64_MAX, none of which lowers the result.
void take(MemoryLimit* limit, uint64_t bytes, const char* source) {
    // With equal limits the earlier source keeps its name, and UINT64_MAX never replaces the
    // initial value.
    if (bytes < limit->bytes) *limit = {bytes, source};
}

uint64_t resource_limit(int resource) {
    struct rlimit value {};
    // rlim_cur is the soft limit, the one the kernel enforces. A failed query counts as unlimited.
    if (getrlimit(resource, &value) != 0 || value.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<uint64_t>(value.rlim_cur);
}

// memory.max of the cgroup (v2) this process belongs to, as its text.
std::optional<std::string> cgroup_memory_max() {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // The v2 entry starts with "0::", so "0::/a/b" leads to /sys/fs/cgroup/a/b/memory.max.
        if (line.rfind("0::", 0) != 0) continue;
        std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
        std::string text;
        if (max && std::getline(max, text)) return text;
    }
    return std::nullopt;
}

}  // namespace

uint64_t table_bytes(int32_t width, int32_t height) {
    // Widened before multiplying, because 32-bit products could overflow. 640 x 480 gives 1843200
    // + 5120 = 1848320 bytes. Neither size may be negative.
    const auto w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    return 6 * w * h + 8 * w;
}

MemoryLimit smallest_limit(uint64_t physical, const std::optional<std::string>& cgroup_max,
                           uint64_t address_space, uint64_t data) {
    MemoryLimit limit;
    if (physical != 0) take(&limit, physical, "physical memory");
    // The text "max" fails the digit test and sets no limit. A number too large for 64 bits fails
    // the extraction below and is ignored too.
    if (cgroup_max && !cgroup_max->empty() &&
        std::isdigit(static_cast<unsigned char>((*cgroup_max)[0]))) {
        std::istringstream text(*cgroup_max);
        uint64_t bytes = 0;
        if (text >> bytes) take(&limit, bytes, "the cgroup's memory.max");
    }
    take(&limit, address_space, "RLIMIT_AS");
    take(&limit, data, "RLIMIT_DATA");
    return limit;
}

MemoryLimit process_memory_limit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which must not reach the unsigned product.
    const uint64_t physical = pages > 0 && page_size > 0
                                  ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                                  : 0;
    return smallest_limit(physical, cgroup_memory_max(), resource_limit(RLIMIT_AS),
                          resource_limit(RLIMIT_DATA));
}

}  // namespace unwarp_tools
