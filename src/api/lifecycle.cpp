// Creating and destroying contexts.
#include <cstdlib>

#include "context/context.h"
#include "kernels/kernel_levels.h"
#include "process/frame_copy.h"
#include "tables/rebuild.h"
#include "unwarp.h"

namespace {

// The default allocator pair. Both ignore the opaque argument because the process heap needs no
// state per context, which is why unwarp_init stores null for it.
void* heap_allocate(void*, std::size_t bytes) { return std::malloc(bytes); }
void heap_release(void*, void* block) { std::free(block); }

}  // namespace

extern "C" int32_t unwarp_init(void** handle) {
    if (handle == nullptr) return UNWARP_E_BUFFER;
    // The old value is read, so the variable must hold null or a handle on entry. Clearing it
    // after the release means a failed calloc leaves null behind, not a dangling handle.
    if (*handle != nullptr) {
        unwarp_free(*handle);
        *handle = nullptr;
    }
    // calloc: every parameter starts at 0 and every pointer at null.
    auto* ctx = static_cast<UnwarpContext*>(std::calloc(1, sizeof(UnwarpContext)));
    if (ctx == nullptr) return UNWARP_E_NOMEM;
    ctx->allocator = unwarp::Allocator{heap_allocate, heap_release, nullptr};
    ctx->kernels = unwarp::kernel_table(unwarp::best_kernel_level(unwarp::detect_cpu_features()));
    ctx->initialized = 1;
    *handle = ctx;
    return UNWARP_OK;
}

extern "C" int32_t unwarp_free(void* handle) {
    UnwarpContext* ctx = unwarp::live_context(handle);
    if (ctx == nullptr) return UNWARP_OK;
    // Both releases take the context itself, so they must come before std::free.
    unwarp::release_tables(*ctx);
    unwarp::release_frame_copy(*ctx);
    ctx->uniform_dark = nullptr;
    ctx->uniform_bright = nullptr;
    ctx->initialized = 0;
    std::free(ctx);
    return UNWARP_OK;
}
