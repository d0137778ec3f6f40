// One libunwarp_threads pool shared by several contexts, each driven from a
// thread of its own: every frame and rebuild through the pool must give the
// bytes of the plain calls. Built as a plain program (no test framework) so
// that the ThreadSanitizer stage builds only this, the library and the pool.
// Exits 0 when every result matches.
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "unwarp.h"
#include "unwarp_parallel.h"
#include "unwarp_threads.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr int kFrames = 12;

std::vector<uint8_t> pattern(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

struct Setup {
    const char* name;
    int32_t quality, tone, filter_mode, tilt;
    bool colour;
};

// A context for one setup; dark and bright references for normalisation.
struct Job {
    Setup setup;
    void* ctx = nullptr;
    std::vector<uint8_t> dark = pattern(kWidth * kHeight, 5);
    std::vector<uint8_t> bright = std::vector<uint8_t>(kWidth * kHeight, 250);
    int failures = 0;

    explicit Job(const Setup& s) : setup(s) {
        for (auto& d : dark) d = static_cast<uint8_t>(d / 4);
        unwarp_init(&ctx);
        unwarp_size_origin(ctx, kWidth, kHeight);
        unwarp_grid(ctx, 3, 2, kWidth - 5, 0, 0, kHeight - 1, kWidth - 1, kHeight - 4);
        unwarp_perspective(ctx, s.tilt, -s.tilt, s.tilt / 2, 0);
        unwarp_quality(ctx, s.quality);
        unwarp_linear(ctx, s.tone);
        unwarp_option(ctx, 1, s.filter_mode, 0, 0, 0, 0);
        unwarp_uniform(ctx, dark.data(), bright.data());
        unwarp_size_target(ctx, 280, 210);
    }
    ~Job() { unwarp_free(ctx); }

    // Source and output(s) of one frame, plain or through the pool.
    std::vector<uint8_t> frame(int k, unwarp_threads* pool, int32_t* status) const {
        std::vector<uint8_t> src = pattern(kWidth * kHeight, static_cast<uint32_t>(k + 100));
        const std::size_t cells = 280 * 210;
        std::vector<uint8_t> out(3 * cells);
        uint8_t* r = out.data();
        uint8_t* g = r + cells;
        uint8_t* b = g + cells;
        const uint32_t tasks = 1 + static_cast<uint32_t>(k % 7);
        if (setup.colour) {
            *status = pool != nullptr
                          ? unwarp_image_to_rgb_parallel(ctx, src.data(), r, g, b,
                                                         unwarp_threads_run, pool, tasks)
                          : unwarp_image_to_rgb(ctx, src.data(), r, g, b);
        } else {
            *status = pool != nullptr ? unwarp_image_parallel(ctx, src.data(), r,
                                                              unwarp_threads_run, pool, tasks)
                                      : unwarp_image(ctx, src.data(), r);
        }
        out.insert(out.end(), src.begin(), src.end());
        return out;
    }
};

}  // namespace

int main() {
    const Setup setups[] = {
        {"bilinear, smoothing", 1, 20, 1, 10, false},
        {"bicubic, impulse suppression", 2, -15, 2, -30, false},
        {"nearest", 0, 0, 0, 45, false},
        {"colour mosaic, impulse suppression", 0, 10, 3, 5, true},
    };
    unwarp_threads* pool = nullptr;
    if (unwarp_threads_create(&pool, 4) != UNWARP_OK || unwarp_threads_count(pool) != 4) {
        std::fprintf(stderr, "could not create a pool of 4 threads\n");
        return 1;
    }
    std::vector<Job*> jobs;
    for (const Setup& s : setups) jobs.push_back(new Job(s));

    // The plain results first, on this thread.
    std::vector<std::vector<std::vector<uint8_t>>> expected(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        for (int k = 0; k < kFrames; ++k) {
            int32_t status = 0;
            expected[j].push_back(jobs[j]->frame(k, nullptr, &status));
            if (status != UNWARP_OK) {
                std::fprintf(stderr, "%s: plain frame failed (%d)\n", jobs[j]->setup.name, status);
                return 1;
            }
        }
    }

    // Every context from its own thread, all through the one pool; each
    // rebuilds through it halfway.
    std::vector<std::thread> threads;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        threads.emplace_back([&, j] {
            Job& job = *jobs[j];
            for (int k = 0; k < kFrames; ++k) {
                if (k == kFrames / 2 &&
                    unwarp_update_parallel(job.ctx, unwarp_threads_run, pool,
                                           1 + static_cast<uint32_t>(j)) != UNWARP_OK) {
                    ++job.failures;
                }
                int32_t status = 0;
                if (job.frame(k, pool, &status) != expected[j][static_cast<std::size_t>(k)] ||
                    status != UNWARP_OK) {
                    ++job.failures;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();

    int failures = 0;
    for (Job* job : jobs) {
        if (job->failures != 0)
            std::fprintf(stderr, "%s: %d results differ\n", job->setup.name, job->failures);
        failures += job->failures;
        delete job;
    }
    unwarp_threads_free(pool);
    std::printf("%zu contexts x %d frames through one pool of 4 threads: %s\n", jobs.size(),
                kFrames, failures == 0 ? "identical to the plain calls" : "DIFFERENT");
    return failures == 0 ? 0 : 1;
}
