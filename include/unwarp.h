/*
 * libunwarp: geometric rectification of 8-bit camera frames.
 *
 * A host describes a calibrated quadrilateral in the sensor image, the
 * perspective tilt of its four edges and the size of the rectified output.
 * The library builds a sampling map whenever one of these changes and then
 * rectifies every frame through it.
 *
 * Conventions shared by every function below:
 *  - Every function returns a status code (unwarp_status). Checks run in a
 *    fixed order: the handle first, then each argument in the order listed;
 *    the first failing check returns and nothing is stored.
 *  - Image buffers are 8-bit samples, row-major, rows back to back (the row
 *    stride equals the width), no header. The host owns every image buffer,
 *    including the reference images, which the library only borrows.
 *  - The library owns the tables it builds and releases them itself.
 *  - Per context, a setter or unwarp_update must not overlap any other call.
 *    Frame calls and queries only read the context and may overlap one
 *    another as long as their source buffers are distinct.
 *
 * Source frame: the frames passed to unwarp_image / unwarp_image_to_rgb are
 * Ws x Hs bytes. If the full frame (unwarp_cut_in) is strictly larger than
 * the origin window (unwarp_size_origin) in both directions, Ws x Hs is the
 * full frame; otherwise it is the origin window.
 *
 * Output frame: target_width x target_height, exchanged when swap_axes is
 * set. The output window (unwarp_cut_out) is the part of it that the frame
 * functions write; unset, it is the whole output frame.
 */
#ifndef UNWARP_H
#define UNWARP_H

#include <stdint.h>

#define UNWARP_VERSION_MAJOR 1
#define UNWARP_VERSION_MINOR 0
#define UNWARP_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(UNWARP_BUILDING_LIBRARY)
#    define UNWARP_API __declspec(dllexport)
#  else
#    define UNWARP_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define UNWARP_API __attribute__((visibility("default")))
#else
#  define UNWARP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. These values are part of the ABI and never change. */
typedef enum unwarp_status {
    UNWARP_OK = 0,        /* success */
    UNWARP_E_HANDLE = -1, /* the handle is null or not live */
    UNWARP_E_NOMEM = -2,  /* an allocation failed */
    UNWARP_E_PARAM = -3,  /* an argument was rejected, or the call cannot run
                             in the context's current state */
    UNWARP_E_BUFFER = -4  /* a required buffer or result pointer is null */
} unwarp_status;

/* ---- Life cycle -------------------------------------------------------- */

/* Creates a context and stores its handle in *handle. If *handle already
 * holds a live context, that context is released first (as unwarp_free).
 * No table is built yet.
 * Returns 0; -4 if handle is null; -2 if the allocation fails (then *handle
 * is left null). */
UNWARP_API int32_t unwarp_init(void** handle);

/* Releases the context and every table it owns. A null or not-live handle
 * is ignored. The host's reference images and frames are never released.
 * The handle must not be used afterwards. Always returns 0. */
UNWARP_API int32_t unwarp_free(void* ctx);

/* ---- Setters that rebuild the tables when a value changes ----------------
 * Each returns -1 for a bad handle, -3 for a rejected argument (nothing is
 * stored), otherwise 0. If every value equals the stored one the call does
 * nothing; otherwise it stores all of them and rebuilds (unwarp_update),
 * ignoring the rebuild's status. */

/* Sampler: 0 nearest, 1 bilinear, 2 bicubic. */
UNWARP_API int32_t unwarp_quality(void* ctx, int32_t mode);

/* Tone-curve strength, -64 ... 63; 0 leaves the curve unapplied. */
UNWARP_API int32_t unwarp_linear(void* ctx, int32_t strength);

/* Perspective tilt of each edge of the quadrilateral, in half degrees.
 * Any value is accepted. */
UNWARP_API int32_t unwarp_perspective(void* ctx, int32_t left, int32_t top, int32_t right,
                                      int32_t bottom);

/* Four arc coefficients; stored, compared, not used by any table. */
UNWARP_API int32_t unwarp_arc(void* ctx, int32_t a, int32_t b, int32_t c, int32_t d);

/* Position (x, y) of the origin window inside the full sensor frame of
 * frame_w x frame_h pixels. Requires x >= 0, y >= 0, frame_w > 0,
 * frame_h > 0, x < frame_w, y < frame_h and frame_w * frame_h <= 2^31 - 1. */
UNWARP_API int32_t unwarp_cut_in(void* ctx, int32_t x, int32_t y, int32_t frame_w, int32_t frame_h);

/* Size of the origin window, the area the calibration refers to. Requires
 * w > 0, h > 0, w * h <= 2^31 - 1 and, once unwarp_cut_in has set a frame,
 * that the window fits inside it at its position. */
UNWARP_API int32_t unwarp_size_origin(void* ctx, int32_t w, int32_t h);

/* Calibration corners in origin-window pixels: top-left, top-right,
 * bottom-left, bottom-right. All eight must be >= 0; tr_x and br_x must not
 * exceed the origin width, bl_y and br_y not the origin height (as stored at
 * the time of the call). A sampling point exactly on the frame's far edge
 * (x = width or y = height, as with a corner there) samples the last column
 * or row; points beyond it read the background level. */
UNWARP_API int32_t unwarp_grid(void* ctx, int32_t tl_x, int32_t tl_y, int32_t tr_x, int32_t tr_y,
                               int32_t bl_x, int32_t bl_y, int32_t br_x, int32_t br_y);

/* Size of the sampling map. Requires w > 0, h > 0, w * h <= 2^31 - 1.
 * A one-row target samples along the top edge, from the top-left to the
 * top-right corner, and a one-column target along the left edge: exactly the
 * first row or column of a taller or wider target. */
UNWARP_API int32_t unwarp_size_target(void* ctx, int32_t w, int32_t h);

/* Options. invert, swap_axes, mirror_x and mirror_y must each be 0 or 1.
 * uniform_enable: non-zero normalises frames against the reference images.
 * filter_mode: 0 none, 1 smoothing, 2 impulse suppression, 3 colour-mosaic
 * phase lock of the map (impulse suppression on the colour path); other
 * values act as 0, and as 2 on the colour path. */
UNWARP_API int32_t unwarp_option(void* ctx, int32_t uniform_enable, int32_t filter_mode,
                                 int32_t invert, int32_t swap_axes, int32_t mirror_x,
                                 int32_t mirror_y);

/* ---- Setters that only store ---------------------------------------------- */

/* Borrows the dark and bright reference images (Ws x Hs bytes each; either
 * may be null). The host keeps them alive and unchanged while frames are
 * processed with normalisation on. Returns -1 for a bad handle, else 0. */
UNWARP_API int32_t unwarp_uniform(void* ctx, const uint8_t* dark, const uint8_t* bright);

/* Output window (x, y, w, h) inside the output frame. Requires x >= 0,
 * y >= 0, w > 0, h > 0, x < w, y < h; while swap_axes is set the window must
 * also fit inside min(target_width, target_height) squared at the origin.
 * Returns -1 for a bad handle, -3 for a rejected window, else 0. */
UNWARP_API int32_t unwarp_cut_out(void* ctx, int32_t x, int32_t y, int32_t w, int32_t h);

/* ---- Tables --------------------------------------------------------------- */

/* Rebuilds every table from the current parameters. Returns -1 for a bad
 * handle; -3 while no target size is set (existing tables are kept); -2 if
 * an allocation fails (the context is then left without tables); else 0. */
UNWARP_API int32_t unwarp_update(void* ctx);

/* Source-frame coordinates of output-window pixel (x, y), without fractions.
 * Returns -1 for a bad handle; -4 if src_x or src_y is null; -3 (nothing
 * written) if no usable tables exist or the pixel lies outside the output
 * frame; else 0. */
UNWARP_API int32_t unwarp_get_ori_offset(void* ctx, int32_t x, int32_t y, int32_t* src_x,
                                         int32_t* src_y);

/* ---- Frames --------------------------------------------------------------- */

/* Rectifies one grayscale frame. src (Ws x Hs bytes, host-owned) is
 * conditioned in place: normalised, its top-left 5 x 5 block set to the
 * background level 10, toned and filtered. dst (window width x window height
 * bytes, host-owned, not overlapping src) receives the output window.
 * Returns -1 for a bad handle; -4 if src or dst is null; -3 (nothing
 * touched) if no usable tables exist or the output window does not lie
 * inside the output frame; -2 (nothing touched) if the filter's scratch
 * memory cannot be allocated; else 0. */
UNWARP_API int32_t unwarp_image(void* ctx, uint8_t* src, uint8_t* dst);

/* Rectifies one raw GRBG colour-mosaic frame into three planes of window
 * width x window height bytes each (host-owned, not overlapping src). src is
 * conditioned in place (normalised, toned, filtered; no background patch).
 * Each output pixel takes the colours of the 2 x 2 cell its point lies in;
 * in the last column or row of an odd-sized frame a missing site is taken
 * from the nearest site of its colour in the same row or column.
 * Colour output exists for nearest sampling only: with a quality other than
 * 0 the source is conditioned and 0 is returned without writing the planes.
 * Returns -1 for a bad handle; -4 if src, red, green or blue is null; -3 and
 * -2 as for unwarp_image; else 0. */
UNWARP_API int32_t unwarp_image_to_rgb(void* ctx, uint8_t* src, uint8_t* red, uint8_t* green,
                                       uint8_t* blue);

#ifdef __cplusplus
}
#endif

#endif /* UNWARP_H */
