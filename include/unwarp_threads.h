/*
 * libunwarp_threads: a default runner for the parallel extension
 * (unwarp_parallel.h), for hosts that have no thread pool of their own.
 *
 * A pool of `threads` threads: the caller of unwarp_threads_run and
 * threads - 1 workers started once by unwarp_threads_create. Workers stay
 * between runs; each takes task indices from one shared atomic counter, so
 * faster threads simply take more tasks. After a run a worker spins briefly
 * (yielding the CPU) in case another run follows at once, then sleeps until
 * the next one.
 *
 * One pool may serve any number of contexts and threads. Runs are
 * serialised: a second thread calling unwarp_threads_run while a run is in
 * progress waits for it to finish, then runs its own tasks. A task must not
 * call unwarp_threads_run on its own pool (libunwarp's tasks never do).
 *
 * Example: one frame on every core.
 *
 *     #include <unwarp_parallel.h>
 *     #include <unwarp_threads.h>
 *
 *     unwarp_threads* pool = NULL;
 *     if (unwarp_threads_create(&pool, 0) != UNWARP_OK) { ... }
 *     uint32_t tasks = unwarp_threads_count(pool);
 *     int32_t status = unwarp_image_parallel(ctx, src, dst, unwarp_threads_run,
 *                                            pool, tasks);
 *     ...
 *     unwarp_threads_free(pool);
 *
 * Link with -lunwarp_threads -lunwarp.
 */
#ifndef UNWARP_THREADS_H
#define UNWARP_THREADS_H

#include <stdint.h>

#include "unwarp_parallel.h"

#if defined(_WIN32)
#  if defined(UNWARP_THREADS_BUILDING_LIBRARY)
#    define UNWARP_THREADS_API __declspec(dllexport)
#  else
#    define UNWARP_THREADS_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define UNWARP_THREADS_API __attribute__((visibility("default")))
#else
#  define UNWARP_THREADS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct unwarp_threads unwarp_threads;

/* Creates a pool of `threads` threads (the caller of each run and
 * threads - 1 workers); 0 means one per hardware thread of the machine.
 * Returns 0 with the pool in *pool; -4 if pool is null; -2 (with *pool
 * null) if memory or the workers cannot be had. */
UNWARP_THREADS_API int32_t unwarp_threads_create(unwarp_threads** pool, uint32_t threads);

/* Stops and joins the workers and releases the pool. A null pool is
 * ignored. No run may be in progress. Always returns 0. */
UNWARP_THREADS_API int32_t unwarp_threads_free(unwarp_threads* pool);

/* The pool's thread count (at least 1): a good `tasks` for the extension's
 * functions. 0 for a null pool. */
UNWARP_THREADS_API uint32_t unwarp_threads_count(const unwarp_threads* pool);

/* The runner: pass it with the pool as runner_opaque to the functions of
 * unwarp_parallel.h. Calls init(opaque, unwarp_threads_count(pool)) on the
 * calling thread, then task(opaque, i, thread) for every i in [start, end)
 * on the pool's threads, the caller's included, and returns once all have
 * returned. Returns 0; init's non-zero result (no task run); -4 for a null
 * pool or a null init or task. */
UNWARP_THREADS_API int32_t unwarp_threads_run(void* pool, void* opaque, unwarp_parallel_init init,
                                              unwarp_parallel_task task, uint32_t start,
                                              uint32_t end);

#ifdef __cplusplus
}
#endif

#endif /* UNWARP_THREADS_H */
