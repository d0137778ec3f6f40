/*
 * libunwarp parallel extension: one frame, or one rebuild, spread over the
 * threads of a runner that the host supplies.
 *
 * This is an extension beside the functions of unwarp.h, which it leaves as
 * they are: the same context, the same checks in the same order, the same
 * statuses and, for every task count and every CPU kernel level, the same
 * bytes (output, conditioned source and tables) as the plain call.
 *
 * The library starts no thread of its own. The host passes a runner: a
 * function that runs a range of independent tasks on whatever threads the
 * host has (a thread pool, OpenMP, TBB, GCD, or libunwarp_threads, see
 * unwarp_threads.h) and returns when all of them are done. Each call below
 * splits its work into at most `tasks` row bands (and at most 4096) and hands
 * them to the runner;
 * the frame functions make at most two runner calls per frame (conditioning,
 * then sampling), the rebuild two (column profiles, then map rows). When there
 * is nothing worth splitting (tasks is 1, or the frame or map is too small for
 * more than one band) the work runs on the calling thread and the runner is
 * not called at all.
 *
 * Runner contract (the same as libjxl's JxlParallelRunner):
 *  - runner(runner_opaque, opaque, init, task, start, end) first calls
 *    init(opaque, threads) exactly once, threads being the number of threads
 *    that may run tasks (>= 1). If init returns non-zero, the runner returns
 *    non-zero without running any task.
 *  - Then it calls task(opaque, index, thread) exactly once for every index
 *    in [start, end), in any order and on any of its threads, with
 *    0 <= thread < threads, and no two tasks concurrently with the same
 *    thread value. It returns 0 when every task has returned, non-zero if it
 *    could not run them all.
 *  - init and every task must have completed (with the usual happens-before
 *    of a thread join) when the runner returns.
 * The library checks what it can of this contract. Each task claims its
 * index, atomically, before it does any work, so a task given an index
 * already claimed (a repeat, at once on another thread or later), an index
 * outside [start, end), a thread value >= the announced count, or started
 * before init (or after init failed) does nothing. Such a task, an init
 * called twice or never, a skipped index and a non-zero runner result all
 * make the call return UNWARP_E_RUNNER instead of results it cannot vouch
 * for; each function below says what it leaves then. What no library can
 * see is left to the runner: two tasks at once with the same thread value,
 * and a task still running after the runner returned; with those the state
 * after any return is unspecified.
 *
 * Tasks never call back into the runner, so a runner that serialises its
 * calls cannot deadlock on them.
 *
 * Memory: with the 3 x 3 filter on, a frame call allocates once, when init
 * tells it the thread count, about 9 x Ws bytes per runner thread and 2 x Ws
 * per band (the plain call allocates 3 x Ws); nothing else is allocated per
 * call or per task. The rebuild allocates only what unwarp_update does.
 *
 * Frames left untouched (unwarp_image_strided, unwarp_image_to_rgb_interleaved
 * and their _parallel forms, at the end of this header) read a const source
 * whose rows lie `src_stride` bytes apart and condition a copy of it instead:
 * each band copies its own rows and conditions them in the same sweep, so
 * the copy is spread over the runner's threads. The copy lives in one block
 * of Ws x Hs bytes that the context allocates at its first such call (and
 * again when a larger source frame needs more) and keeps until unwarp_free;
 * a call that overlaps another one on the same context uses a block of its
 * own for its duration.
 */
#ifndef UNWARP_PARALLEL_H
#define UNWARP_PARALLEL_H

#include <stddef.h>
#include <stdint.h>

#include "unwarp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of the extension, in addition to those of unwarp.h. Part of the
 * ABI; never changes. */
enum {
    /* The runner returned non-zero or broke its contract (a task skipped,
     * repeated, or given a thread value out of range). What the call had to
     * do is then incomplete; see each function for the state it leaves. */
    UNWARP_E_RUNNER = -5
};

/* Told how many threads will run tasks, before any task runs. Returns 0, or
 * non-zero to stop the run (the runner then runs no task). */
typedef int32_t (*unwarp_parallel_init)(void* opaque, uint32_t threads);

/* One task: `index` in the runner's [start, end), `thread` in [0, threads). */
typedef void (*unwarp_parallel_task)(void* opaque, uint32_t index, uint32_t thread);

/* Runs init once, then task for every index in [start, end); returns 0 when
 * all have run, non-zero otherwise. See the contract above. */
typedef int32_t (*unwarp_parallel_runner)(void* runner_opaque, void* opaque,
                                          unwarp_parallel_init init, unwarp_parallel_task task,
                                          uint32_t start, uint32_t end);

/* unwarp_image with its conditioning and sampling split into at most `tasks`
 * row bands run by `runner` (runner_opaque is passed to it unchanged and may
 * be null). The bytes of dst and of the conditioned src are those of
 * unwarp_image for every task count.
 * Checks, in order: -1 for a bad handle; -4 if src, dst or runner is null;
 * -3 if tasks is 0; then exactly as unwarp_image (-3 no usable tables or a
 * window outside the output frame, -2 no memory for the filter's scratch;
 * in both cases nothing is touched).
 * Returns UNWARP_E_RUNNER (-5) when the runner fails or breaks its contract.
 * Each row of src then holds either its bytes before the call or those
 * unwarp_image leaves in it, and each row of dst either its bytes before
 * the call or those unwarp_image writes (which rows is unspecified: pass a
 * fresh copy of the frame again); when the conditioning is what failed, dst
 * is untouched. The context, its tables included, is unchanged. Else 0.
 * Per context, frame calls may overlap one another (distinct src buffers)
 * exactly as unwarp_image may. */
UNWARP_API int32_t unwarp_image_parallel(void* ctx, uint8_t* src, uint8_t* dst,
                                         unwarp_parallel_runner runner, void* runner_opaque,
                                         uint32_t tasks);

/* unwarp_image_to_rgb, split as unwarp_image_parallel. Checks, in order: -1
 * for a bad handle; -4 if src, red, green, blue or runner is null; -3 if
 * tasks is 0; then as unwarp_image_to_rgb. -5 as unwarp_image_parallel: each
 * row of src and of each plane holds its bytes before the call or those of
 * unwarp_image_to_rgb, the planes are untouched when the conditioning
 * failed, and the context is unchanged. Else 0; with a quality other than
 * nearest the source is conditioned and the planes are not written. */
UNWARP_API int32_t unwarp_image_to_rgb_parallel(void* ctx, uint8_t* src, uint8_t* red,
                                                uint8_t* green, uint8_t* blue,
                                                unwarp_parallel_runner runner, void* runner_opaque,
                                                uint32_t tasks);

/* unwarp_update with the map rows (and the edge profiles of the columns)
 * split into at most `tasks` bands run by `runner`. The tables are those of
 * unwarp_update for every task count.
 * Checks, in order: -1 for a bad handle; -4 if runner is null; -3 if tasks is
 * 0; then as unwarp_update (-3 while no target size is set, tables kept; -2
 * if an allocation fails, no tables left).
 * Returns UNWARP_E_RUNNER (-5) when the runner fails or breaks its contract:
 * the context then has no usable tables, whatever it had before (the frame
 * calls and unwarp_get_ori_offset return -3, as after a failed allocation),
 * until a rebuild succeeds; the memory is kept for that rebuild. No table
 * that was not completely written is ever used. Else 0.
 * Like unwarp_update, it must not overlap any other call on the context. */
UNWARP_API int32_t unwarp_update_parallel(void* ctx, unwarp_parallel_runner runner,
                                          void* runner_opaque, uint32_t tasks);

/* ---- Frames left untouched ------------------------------------------------
 *
 * These calls give exactly the bytes of unwarp_image and unwarp_image_to_rgb
 * run on a tight copy of the frame (rows back to back), for every stride,
 * task count and CPU kernel level, and never write the frame. Strides count
 * bytes from the start of one row to the start of the next and are at least
 * a row's bytes: the frame holds Hs rows of Ws samples (Ws x Hs is the
 * source frame, see unwarp.h), so it spans (Hs - 1) x src_stride + Ws bytes.
 * Neither output may overlap the source.
 *
 * The plain forms run on the calling thread; the _parallel forms split the
 * copy, the conditioning and the sampling into row bands as the functions
 * above do (runner contract, at most two runner calls per frame).
 *
 * Example: rectifying a run of padded camera frames into padded RGBx rows on
 * libunwarp_threads (unwarp_threads.h), the frames left as they were. ctx
 * is set up as in unwarp.h with quality 0 (nearest).
 *
 *   #include <unwarp_parallel.h>
 *   #include <unwarp_threads.h>
 *
 *   int32_t rectify_frames(void* ctx, const uint8_t* const* frames, size_t stride,
 *                          uint8_t* const* textures, size_t texture_stride, size_t count) {
 *       unwarp_threads* pool = NULL;
 *       int32_t status = unwarp_threads_create(&pool, 0);   // 0: one per core
 *       if (status != UNWARP_OK) return status;
 *       const uint32_t tasks = unwarp_threads_count(pool);
 *       for (size_t i = 0; i < count && status == UNWARP_OK; ++i) {
 *           status = unwarp_image_to_rgb_interleaved_parallel(
 *               ctx, frames[i], stride, textures[i], texture_stride, UNWARP_LAYOUT_RGBX,
 *               unwarp_threads_run, pool, tasks);
 *       }
 *       unwarp_threads_free(pool);
 *       return status;
 *   }
 *
 * The same loop without a pool calls unwarp_image_to_rgb_interleaved(ctx,
 * frames[i], stride, textures[i], texture_stride, UNWARP_LAYOUT_RGBX); a
 * grayscale one unwarp_image_strided(ctx, frames[i], stride, out, out_stride).
 *
 * Statuses, checked in this order (nothing is written on any failure but
 * UNWARP_E_RUNNER):
 *   UNWARP_E_HANDLE  (-1) null or freed handle;
 *   UNWARP_E_BUFFER  (-4) src or dst null; in the _parallel forms also a
 *                         null runner;
 *   UNWARP_E_PARAM   (-3) tasks 0 (_parallel forms); an unknown layout
 *                         (interleaved); no usable tables or a window
 *                         outside the output frame (as unwarp_image);
 *                         src_stride < Ws, or dst_stride shorter than a
 *                         window row (w bytes gray, 3 x w RGB and BGR,
 *                         4 x w RGBx), or a stride whose rows' offsets
 *                         overflow size_t;
 *   UNWARP_E_NOMEM   (-2) no memory for the copy or the filter's scratch;
 *   UNWARP_E_RUNNER  (-5) the runner failed or broke its contract: dst may
 *                         be partly written (src never is); the context is
 *                         unchanged;
 *   UNWARP_OK        (0)  done. */

/* Pixel layouts of unwarp_image_to_rgb_interleaved. Part of the ABI. */
enum {
    UNWARP_LAYOUT_RGB = 0, /* 3 bytes per pixel: red, green, blue */
    UNWARP_LAYOUT_BGR = 1, /* 3 bytes: blue, green, red */
    UNWARP_LAYOUT_RGBX = 2 /* 4 bytes: red, green, blue, then 255 (never inverted) */
};

/* unwarp_image on a copy of src: dst receives the output window, rows
 * dst_stride bytes apart (window width w <= dst_stride; the bytes between
 * rows are left as they are). */
UNWARP_API int32_t unwarp_image_strided(void* ctx, const uint8_t* src, size_t src_stride,
                                        uint8_t* dst, size_t dst_stride);

UNWARP_API int32_t unwarp_image_strided_parallel(void* ctx, const uint8_t* src, size_t src_stride,
                                                 uint8_t* dst, size_t dst_stride,
                                                 unwarp_parallel_runner runner, void* runner_opaque,
                                                 uint32_t tasks);

/* unwarp_image_to_rgb with the three colours of each window pixel written
 * side by side in `layout`, rows dst_stride bytes apart: byte for byte the
 * planes of unwarp_image_to_rgb (on a tight copy of src) interleaved. As
 * there, colour output exists for nearest sampling only: with another
 * quality the call returns 0 and writes nothing. The frame is copied only
 * when normalisation, tone or filter change it or its rows are not tight;
 * otherwise it is read where it lies. */
UNWARP_API int32_t unwarp_image_to_rgb_interleaved(void* ctx, const uint8_t* src, size_t src_stride,
                                                   uint8_t* dst, size_t dst_stride, int32_t layout);

UNWARP_API int32_t unwarp_image_to_rgb_interleaved_parallel(void* ctx, const uint8_t* src,
                                                            size_t src_stride, uint8_t* dst,
                                                            size_t dst_stride, int32_t layout,
                                                            unwarp_parallel_runner runner,
                                                            void* runner_opaque, uint32_t tasks);

#ifdef __cplusplus
}
#endif

#endif /* UNWARP_PARALLEL_H */
