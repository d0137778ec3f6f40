// unwarp_update_parallel: the rebuild with its rows in bands run by the
// host's runner.
#include <cstdint>

#include "context/context.h"
#include "tables/rebuild.h"
#include "unwarp.h"
#include "unwarp_parallel.h"

extern "C" int32_t unwarp_update_parallel(void* handle, unwarp_parallel_runner runner,
                                          void* runner_opaque, uint32_t tasks) {
    using namespace unwarp;
    UnwarpContext* ctx = live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    if (runner == nullptr) return UNWARP_E_BUFFER;
    if (tasks == 0) return UNWARP_E_PARAM;
    const BandRunner bands{runner, runner_opaque, tasks, kMinBandWork};
    return rebuild(*ctx, &bands);
}
