/* Links libunwarp through pkg-config and rectifies a frame whose result is
 * known: a 2 x 2 target samples exactly the four calibration corners. */
#include <stdint.h>
#include <stdio.h>
#include <unwarp.h>

/* Runs one frame through the C interface, from init to free, and returns nonzero as soon as a call
   fails or a pixel differs. */
enum { WIDTH = 16, HEIGHT = 12 };

int main(void) {
    uint8_t frame[WIDTH * HEIGHT];
    uint8_t out[4];
    /* Each source byte holds its own index, and the highest, 191, still fits uint8_t. The corners
       (7, 2), (13, 1), (6, 9) and (15, 11) therefore read 39, 29, 150 and 191. */
    const uint8_t expected[4] = {2 * WIDTH + 7, 1 * WIDTH + 13, 9 * WIDTH + 6, 11 * WIDTH + 15};
    void* ctx = NULL;
    int i;

    for (i = 0; i < WIDTH * HEIGHT; ++i) frame[i] = (uint8_t)i;
    if (unwarp_init(&ctx) != UNWARP_OK) return 1;
    if (unwarp_size_origin(ctx, WIDTH, HEIGHT) != UNWARP_OK ||
        unwarp_grid(ctx, 7, 2, 13, 1, 6, 9, 15, 11) != UNWARP_OK ||
        unwarp_size_target(ctx, 2, 2) != UNWARP_OK || unwarp_image(ctx, frame, out) != UNWARP_OK) {
        fprintf(stderr, "C consumer: a call failed\n");
        unwarp_free(ctx);
        return 1;
    }
    unwarp_free(ctx);
    for (i = 0; i < 4; ++i) {
        if (out[i] != expected[i]) {
            fprintf(stderr, "C consumer: pixel %d is %d, expected %d\n", i, out[i], expected[i]);
            return 1;
        }
    }
    printf("C consumer: libunwarp %d.%d.%d ok\n", UNWARP_VERSION_MAJOR, UNWARP_VERSION_MINOR,
           UNWARP_VERSION_PATCH);
    return 0;
}
