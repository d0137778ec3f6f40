// unwarp_update: rebuild the tables from the current parameters.
#include <cstdint>

#include "context/context.h"
#include "tables/rebuild.h"
#include "unwarp.h"

extern "C" int32_t unwarp_update(void* handle) {
    UnwarpContext* ctx = unwarp::live_context(handle);
    if (ctx == nullptr) return UNWARP_E_HANDLE;
    return unwarp::rebuild(*ctx);
}
