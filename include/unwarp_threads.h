/*
 * libunwarp_threads: a default runner for the parallel extension
 * (unwarp_parallel.h), for hosts that have no thread pool of their own.
 *
 * A pool of `threads` threads: the caller of unwarp_threads_run and
 * threads - 1 workers started once by unwarp_threads_create. Workers stay
 * between runs; each takes task indices from one shared atomic counter, so
 * faster threads simply take more tasks. After a run a worker spins briefly
 * (yielding the CPU) in case another run follows at once, then sleeps.
 *
 * Waking a sleeping worker costs a hundred microseconds or more, often more than
 * a frame's work, so the pool keeps its workers awake for work that comes
 * at a steady pace, without spinning through the gaps: it keeps the
 * interval between runs that find it idle (a camera's frame interval, say),
 * and a worker sleeps only until shortly before the next such run is due,
 * then spins briefly to meet it (intervals over one second are not taken as
 * periodic). A host that knows work is coming sooner or at irregular times
 * may call unwarp_threads_wake a little before it.
 *
 * One pool may serve any number of contexts and threads. Runs are
 * serialised: a second thread calling unwarp_threads_run while a run is in
 * progress waits for it to finish, then runs its own tasks. A task must not
 * call unwarp_threads_run on its own pool (libunwarp's tasks never do).
 *
 * Per-thread scratch: every run tells init the pool's thread count,
 * unwarp_threads_count(pool), and every task gets a thread value below it,
 * no two tasks at once the same value. Working memory sized by that count
 * in init is therefore enough for the whole run; when it cannot be had,
 * init returns non-zero (libunwarp's frame calls then return -2,
 * UNWARP_E_NOMEM) and the run returns that value without running a task.
 *
 * Example: one frame on every CPU the process may use.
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

/* The thread count a pool created with 0 threads gets: the number of CPUs
 * this process may run on (its CPU affinity, as `taskset` sets it), or the
 * machine's hardware threads where that cannot be told; at least 1. */
UNWARP_THREADS_API uint32_t unwarp_threads_default_count(void);

/* Creates a pool of `threads` threads (the caller of each run and
 * threads - 1 workers); 0 means unwarp_threads_default_count(). Returns 0
 * with the pool in *pool; -4 if pool is null; -2 (with *pool null) if
 * memory or the workers cannot be had. */
UNWARP_THREADS_API int32_t unwarp_threads_create(unwarp_threads** pool, uint32_t threads);

/* Stops and joins the workers and releases the pool. A null pool is
 * ignored. Always returns 0. Nothing may use the pool from the moment this
 * is called: no thread may be inside unwarp_threads_run or
 * unwarp_threads_wake on it, nor about to call them. A thread blocked in
 * unwarp_threads_run waiting for another's run to finish counts as inside
 * it, so the host first lets every thread that may run on the pool finish
 * (joins it, or knows it done), then frees the pool once. */
UNWARP_THREADS_API int32_t unwarp_threads_free(unwarp_threads* pool);

/* The pool's thread count (at least 1): a good `tasks` for the extension's
 * functions. 0 for a null pool. */
UNWARP_THREADS_API uint32_t unwarp_threads_count(const unwarp_threads* pool);

/* The runner: pass it with the pool as runner_opaque to the functions of
 * unwarp_parallel.h. Calls init(opaque, unwarp_threads_count(pool)) on the
 * calling thread, then task(opaque, i, thread) for every i in [start, end)
 * on the pool's threads, the caller's included, and returns once all have
 * returned. Returns 0; init's non-zero result (no task run); -4 for a null
 * pool or a null init or task; -3 (UNWARP_E_PARAM), calling neither init nor
 * any task, for a range of more than 2^31 indices (end - start >
 * 2147483648). An empty range (end <= start) calls init and no task. */
UNWARP_THREADS_API int32_t unwarp_threads_run(void* pool, void* opaque, unwarp_parallel_init init,
                                              unwarp_parallel_task task, uint32_t start,
                                              uint32_t end);

/* A hint that a run is coming soon (a frame is being read or has arrived):
 * sleeping workers wake now and spin for up to 3 ms waiting for it, so the
 * run does not pay for waking them. Without a run they sleep again; the
 * hint changes no result. Costs the pool's workers that much CPU time when
 * no run follows. May be called from any thread, during a run too. Returns
 * 0; -4 for a null pool. */
UNWARP_THREADS_API int32_t unwarp_threads_wake(unwarp_threads* pool);

#ifdef __cplusplus
}
#endif

#endif /* UNWARP_THREADS_H */
