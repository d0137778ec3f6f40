// Two builds of libunwarp side by side in one process: the plain frame
// calls of each (unwarp_image, unwarp_image_to_rgb) on the bench scene, the
// two builds alternating call by call, per sampler and with conditioning.
// Prints each build's median and the ratio B / A per row. The copy of the
// frame that each call conditions is outside the timing.
//
// usage: builds_ab LIBUNWARP_A LIBUNWARP_B [ROUNDS]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_scene.h"

namespace {

using namespace unwarp_bench;
using Clock = std::chrono::steady_clock;

// The functions the bench calls, looked up in one build.
struct Build {
    // dlsym returns untyped addresses, so these signatures must match the library's exported C
    // functions exactly; neither compiler nor linker checks them.
    int32_t (*init)(void**);
    int32_t (*free_context)(void*);
    int32_t (*size_origin)(void*, int32_t, int32_t);
    int32_t (*grid)(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    int32_t (*perspective)(void*, int32_t, int32_t, int32_t, int32_t);
    int32_t (*size_target)(void*, int32_t, int32_t);
    int32_t (*quality)(void*, int32_t);
    int32_t (*linear)(void*, int32_t);
    int32_t (*option)(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    int32_t (*image)(void*, uint8_t*, uint8_t*);
    int32_t (*image_to_rgb)(void*, uint8_t*, uint8_t*, uint8_t*, uint8_t*);
};

// F is deduced from the Build member passed in, so the looked-up address is cast to that member's
// declared type. A missing symbol ends the process, which means a Build returned by open_build has
// no null entries.
template <typename F>
void find(void* library, const char* name, F& function) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "%s: %s\n", name, dlerror());
        std::exit(1);
    }
    function = reinterpret_cast<F>(symbol);
}

// The handle is not kept and dlclose is not called, so the function pointers stay valid until the
// process exits.
Build open_build(const char* path) {
    // RTLD_LOCAL and RTLD_DEEPBIND: each build keeps its own symbols.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(1);
    }
    Build b{};
    find(library, "unwarp_init", b.init);
    find(library, "unwarp_free", b.free_context);
    find(library, "unwarp_size_origin", b.size_origin);
    find(library, "unwarp_grid", b.grid);
    find(library, "unwarp_perspective", b.perspective);
    find(library, "unwarp_size_target", b.size_target);
    find(library, "unwarp_quality", b.quality);
    find(library, "unwarp_linear", b.linear);
    find(library, "unwarp_option", b.option);
    find(library, "unwarp_image", b.image);
    find(library, "unwarp_image_to_rgb", b.image_to_rgb);
    return b;
}

// One line of the result table: quality, tone and filter_mode go to the calls in context_for,
// while colour selects image_to_rgb over image in the timing loop.
struct Row {
    const char* name;
    int32_t quality, tone, filter_mode;
    bool colour;
};

// Creates and configures a context using only the given build's functions. The caller owns it and
// must release it through that same build.
void* context_for(const Build& b, const Row& row) {
    void* ctx = nullptr;
    if (b.init(&ctx) != 0) std::exit(1);
    b.size_origin(ctx, kSensorWidth, kSensorHeight);
    // These are the values of set_bench_calibration at scale 1, repeated because that helper calls
    // the unwarp functions by name and would not go through the pointers in b.
    b.grid(ctx, 180, 120, 2420, 90, 140, 1830, 2470, 1860);
    b.perspective(ctx, 6, -4, 10, 3);
    b.quality(ctx, row.quality);
    b.linear(ctx, row.tone);
    b.option(ctx, 0, row.filter_mode, 0, 0, 0, 0);
    b.size_target(ctx, kTargetWidth, kTargetHeight);
    return ctx;
}

// Takes a copy, so sorting leaves the caller's samples in order. The vector must not be empty; an
// even count yields the upper of the two middle values, and 41 samples yield the one at index 20.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBUNWARP_A LIBUNWARP_B [ROUNDS]\n", argv[0]);
        return 2;
    }
    const Build builds[2] = {open_build(argv[1]), open_build(argv[2])};
    // atoi gives 0 for text that is not a number, which is raised to 3, so median receives at
    // least three samples.
    const int rounds = argc > 3 ? std::max(3, std::atoi(argv[3])) : 41;
    const Row rows[] = {
        {"nearest", 0, 0, 0, false},      {"bilinear", 1, 0, 0, false},
        {"bicubic", 2, 0, 0, false},      {"bilinear, tone and smoothing", 1, 30, 1, false},
        {"colour planes", 0, 0, 0, true}, {"colour planes, impulse", 0, 0, 3, true},
    };
    const std::vector<uint8_t> frame = noise_frame(kSensorPixels, 7);
    // Room for three planes of 2048 x 1536 bytes; the grayscale rows write into the first one
    // only.
    std::vector<uint8_t> src(frame.size()), out(3 * kTargetPixels);
    std::printf("bench scene %dx%d -> %dx%d, %d alternating rounds, medians (ms)\n", kSensorWidth,
                kSensorHeight, kTargetWidth, kTargetHeight, rounds);
    std::printf("  %-30s %9s %9s %9s\n", "", "A", "B", "B / A");
    for (const Row& row : rows) {
        // Index 0 is build A and index 1 is build B, here and in times and builds. Fresh contexts
        // per row keep one row's settings out of the next.
        void* ctx[2] = {context_for(builds[0], row), context_for(builds[1], row)};
        std::vector<double> times[2];
        // With the default of 41, rounds 0 to 42 run and the last 41 are recorded.
        for (int round = 0; round < rounds + 2; ++round) {
            for (int k = 0; k < 2; ++k) {
                // Round 0 runs A then B and round 1 runs B then A, so slow drift in clock speed or
                // temperature does not favour one build.
                const int which = (round % 2 == 0) ? k : 1 - k;  // ABBA order
                // Conditioning works on the source buffer itself, so both builds need the original
                // noise restored before every call. The sizes match, so the assignment reuses the
                // memory.
                src = frame;
                const Build& b = builds[which];
                const auto start = Clock::now();
                const int32_t status =
                    row.colour
                        ? b.image_to_rgb(ctx[which], src.data(), out.data(),
                                         out.data() + kTargetPixels, out.data() + 2 * kTargetPixels)
                        : b.image(ctx[which], src.data(), out.data());
                // The clock is read before the status check and the push_back, which keeps both
                // out of the measurement.
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (status != 0) {
                    std::fprintf(stderr, "%s: status %d\n", row.name, status);
                    return 1;
                }
                if (round >= 2) times[which].push_back(ms);  // two rounds warm the caches
            }
        }
        // Below 1 in the last column means B is faster: medians of 5 ms for A and 4 ms for B print
        // 0.800.
        const double a = median(times[0]), b = median(times[1]);
        std::printf("  %-30s %9.3f %9.3f %9.3f\n", row.name, a, b, b / a);
        builds[0].free_context(ctx[0]);
        builds[1].free_context(ctx[1]);
    }
    return 0;
}
