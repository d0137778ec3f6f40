// Time per frame on the bench scene: the element in a pipeline
// (appsrc ! unwarp ! fakesink) against the library called directly, and
// against GStreamer's nearest answer (perspective for gray, bayer2rgb !
// videoconvert ! perspective for colour) with the homography of the same
// quadrilateral. All variants alternate within each round; medians.
//
// usage: element_bench [rounds] [frames per round]
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_scene.h"
#include "gstunwarp.h"
#include "unwarp.h"

namespace {

using namespace unwarp_bench;
using Clock = std::chrono::steady_clock;

// Each padded row ends in 64 bytes that belong to no pixel, so the frame cannot be taken as one
// tight block and its stride has to travel with the buffer.
constexpr int32_t kPaddedStride = kSensorWidth + 64;

// Shared by all unwarp pipelines here. The eight grid numbers are the corners that main passes to
// homography, so a change to one needs the same change in the other, or the perspective variants
// no longer show the same quadrilateral.
const char* const kElementValues =
    "origin=2592,1944 grid=180,120,2420,90,140,1830,2470,1860 perspective=6,-4,10,3 "
    "target=2048,1536";

// A pipeline fed by appsrc "src", ending in fakesink "sink"; counts frames.
struct Pipeline {
    std::string name;
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    // Guards frames, which the streaming thread raises and run reads.
    GMutex lock;
    GCond arrived;
    // A running total that is not reset between runs; run works out its goal from the value it
    // finds.
    int frames = 0;

    // Called on the pipeline's streaming thread, once for each buffer that reaches the sink. It
    // holds the address of the Pipeline, which therefore must not move while the pipeline plays.
    static void on_handoff(GstElement*, GstBuffer*, GstPad*, gpointer data) {
        auto* self = static_cast<Pipeline*>(data);
        g_mutex_lock(&self->lock);
        ++self->frames;
        g_cond_signal(&self->arrived);
        g_mutex_unlock(&self->lock);
    }

    // The lock and condition are set up before the pipeline starts, since a handoff may use them
    // from then on. In the launch text, max-bytes=0 lifts the byte limit on appsrc's queue,
    // sync=false keeps the sink from waiting for timestamps, and signal-handoffs=true makes it
    // emit the signal that on_handoff counts.
    Pipeline(std::string label, const std::string& description, const std::string& caps)
        : name(std::move(label)) {
        g_mutex_init(&lock);
        g_cond_init(&arrived);
        GError* error = nullptr;
        const std::string text = "appsrc name=src format=time max-bytes=0 caps=\"" + caps +
                                 "\" ! " + description +
                                 " ! fakesink name=sink sync=false signal-handoffs=true";
        pipeline = gst_parse_launch(text.c_str(), &error);
        if (pipeline == nullptr) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error->message);
            std::exit(1);
        }
        // gst_bin_get_by_name returns a new reference. The one to src is kept until the destructor
        // because run pushes through it; the one to the sink is dropped once the handler is
        // connected, as the bin keeps the sink alive.
        src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), this);
        gst_object_unref(sink);
        // An asynchronous result is normal here, because the sink cannot preroll until a first
        // buffer is pushed, so just an outright failure ends the program.
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            std::fprintf(stderr, "%s: cannot start\n", name.c_str());
            std::exit(1);
        }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    // Made by the first pooled_copy and sized for that frame, so later frames copied by the same
    // Pipeline must not be larger.
    GstBufferPool* pool = nullptr;

    // Copies the bytes but no metadata, so a stride attached to the frame is lost and the frame
    // should have tight rows. The caller owns the returned reference; when the last one is
    // dropped, the buffer goes back to the pool for reuse.
    GstBuffer* pooled_copy(GstBuffer* frame) {
        const gsize size = gst_buffer_get_size(frame);
        if (pool == nullptr) {
            pool = gst_buffer_pool_new();
            GstStructure* config = gst_buffer_pool_get_config(pool);
            // The two zeros ask for no buffers in advance and set no upper limit. With a limit
            // below count, run would block here, since it holds all its copies before it pushes
            // the first one.
            gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(size), 0, 0);
            gst_buffer_pool_set_config(pool, config);
            gst_buffer_pool_set_active(pool, TRUE);
        }
        GstBuffer* buffer = nullptr;
        gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr);
        GstMapInfo from, to;
        gst_buffer_map(frame, &from, GST_MAP_READ);
        gst_buffer_map(buffer, &to, GST_MAP_WRITE);
        std::memcpy(to.data, from.data, size);
        gst_buffer_unmap(buffer, &to);
        gst_buffer_unmap(frame, &from);
        return buffer;
    }

    // Going to the NULL state first stops the streaming thread, so no handoff can touch the lock
    // or condition once they are cleared. It also comes before the pool is shut down, so buffers
    // still queued are released first.
    ~Pipeline() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (pool != nullptr) {
            gst_buffer_pool_set_active(pool, FALSE);
            gst_object_unref(pool);
        }
        gst_object_unref(src);
        gst_object_unref(pipeline);
        g_cond_clear(&arrived);
        g_mutex_clear(&lock);
    }

    // Seconds per frame for `count` frames pushed back to back: one frame
    // again and again (hot in the cache), or with `fresh` each push a copy
    // made before the clock starts in a buffer of a pool, as a camera's
    // frames come from memory, not from the cache.
    double run(GstBuffer* frame, int count, bool fresh = false) {
        std::vector<GstBuffer*> pushed;
        for (int i = 0; i < count; ++i) {
            // Either way each entry carries a reference of its own, because
            // gst_app_src_push_buffer takes ownership of what it is given. The caller's frame thus
            // survives the run.
            pushed.push_back(fresh ? pooled_copy(frame) : gst_buffer_ref(frame));
        }
        g_mutex_lock(&lock);
        // The total carries over from earlier runs: after a first run of 8 frames it stands at 8,
        // and the next run waits for 16.
        const int goal = frames + count;
        g_mutex_unlock(&lock);
        const auto start = Clock::now();
        for (GstBuffer* b : pushed) gst_app_src_push_buffer(GST_APP_SRC(src), b);
        g_mutex_lock(&lock);
        // An absolute time, as g_cond_wait_until expects, so the 60 seconds cover the whole batch
        // rather than each frame. The loop checks the count again after each wake, since a wait
        // can end early or after just some of the frames.
        const gint64 deadline = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
        while (frames < goal) {
            if (!g_cond_wait_until(&arrived, &lock, deadline)) {
                std::fprintf(stderr, "%s: frames stopped arriving\n", name.c_str());
                check_bus();
                std::exit(1);
            }
        }
        g_mutex_unlock(&lock);
        // The time runs from the first push to the arrival of the last frame: 8 frames in 0.040 s
        // give 0.005.
        return std::chrono::duration<double>(Clock::now() - start).count() / count;
    }

    // Prints the errors already waiting on the bus, without blocking. Messages of other kinds in
    // front of them are discarded by the filtered pop.
    void check_bus() {
        GstBus* bus = gst_element_get_bus(pipeline);
        while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* error = nullptr;
            gst_message_parse_error(m, &error, nullptr);
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error->message);
            g_error_free(error);
            gst_message_unref(m);
        }
        gst_object_unref(bus);
    }
};

// Takes tightly packed sensor rows and spreads them at the given stride; the caller owns the
// result. With a padded stride, row 1 is read at byte kSensorWidth and written 64 bytes further
// on.
GstBuffer* frame_buffer(const std::vector<uint8_t>& frame, int32_t stride) {
    const std::size_t size = std::size_t(stride) * kSensorHeight;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    for (int32_t y = 0; y < kSensorHeight; ++y) {
        std::memcpy(map.data + std::size_t(y) * std::size_t(stride),
                    frame.data() + std::size_t(y) * kSensorWidth, kSensorWidth);
    }
    gst_buffer_unmap(buffer, &map);
    // Without this metadata, downstream elements would work out the stride from the caps and read
    // the padding as pixels. A tight buffer gets none and so stays free of a format, which lets
    // main feed it to both the gray and the Bayer pipelines.
    if (stride != kSensorWidth) {
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {stride};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_GRAY8,
                                       kSensorWidth, kSensorHeight, 1, offsets, strides);
    }
    return buffer;
}

// The homography taking (0,0), (w-1,0), (0,h-1), (w-1,h-1) to the four
// corners, row-major, last entry 1 (solved by Gaussian elimination).
std::array<double, 9> homography(double w, double h, const std::array<double, 8>& corners) {
    // The order fixes the order of corners: top left, top right, bottom left, bottom right.
    const double from[4][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = from[i][0], y = from[i][1];
        const double u = corners[2 * i], v = corners[2 * i + 1];
        double* r1 = a[2 * i];
        double* r2 = a[2 * i + 1];
        // Multiplying u = (m0 x + m1 y + m2) / (m6 x + m7 y + 1) by its denominator gives an
        // equation linear in the eight unknowns; row2 does the same for v. For the corner (0,0) to
        // (180,120) the two rows reduce to m2 = 180 and m5 = 120.
        const double row1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double row2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(row1, row1 + 9, r1);
        std::copy(row2, row2 + 9, r2);
    }
    for (int c = 0; c < 8; ++c) {
        // Taking the largest entry as pivot is needed, not just more accurate: the first row comes
        // from the corner (0,0) and has a zero in column 0, which would be divided by below.
        int pivot = c;
        for (int r = c + 1; r < 8; ++r) {
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        }
        for (int k = 0; k < 9; ++k) std::swap(a[c][k], a[pivot][k]);
        // Clears the column above the pivot as well as below it, so the matrix ends up diagonal
        // and each unknown is a single division, with no back substitution.
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::array<double, 9> m{};
    for (int i = 0; i < 8; ++i) m[std::size_t(i)] = a[i][8] / a[i][i];
    m[8] = 1;
    return m;
}

// The adjugate divided by the determinant, which must not be zero. The last entry is generally not
// 1, which does no harm: a homography scaled by a constant maps points the same way.
std::array<double, 9> inverse(const std::array<double, 9>& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// Expects nine values in row-major order, as homography and inverse return them. The deprecation
// guards are there because the property takes a GValueArray, which GLib has deprecated.
void set_matrix(GstElement* perspective, const std::array<double, 9>& m) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GValueArray* array = g_value_array_new(9);
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_DOUBLE);
    for (double x : m) {
        g_value_set_double(&v, x);
        g_value_array_append(array, &v);
    }
    g_value_unset(&v);
    g_object_set(perspective, "matrix", array, nullptr);
    g_value_array_free(array);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Whether perspective's matrix takes output positions to input positions:
// a shift by +8 in x then shows input column x + 8 at output column x.
bool perspective_maps_output_to_input() {
    Pipeline probe("probe", "perspective name=p",
                   "video/x-raw,format=GRAY8,width=64,height=4,framerate=0/1");
    GstElement* p = gst_bin_get_by_name(GST_BIN(probe.pipeline), "p");
    set_matrix(p, {1, 0, 8, 0, 1, 0, 0, 0, 1});
    gst_object_unref(p);
    std::vector<uint8_t> ramp(64 * 4);
    // Each column has its own value, three times its index. The largest is 63 * 3 = 189, so
    // nothing wraps in a byte, and column 8 holds 24.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i % 64 * 3);
    GstBuffer* in = gst_buffer_new_memdup(ramp.data(), ramp.size());
    GstElement* sink = gst_bin_get_by_name(GST_BIN(probe.pipeline), "sink");
    GstSample* sample = nullptr;
    // Must be set before the push, so that the sink keeps the frame that is read back below.
    g_object_set(sink, "enable-last-sample", TRUE, nullptr);
    probe.run(in, 1);
    g_object_get(sink, "last-sample", &sample, nullptr);
    gst_object_unref(sink);
    gst_buffer_unref(in);
    GstMapInfo map;
    GstBuffer* out = gst_sample_get_buffer(sample);
    gst_buffer_map(out, &map, GST_MAP_READ);
    // With output mapped to input, output column 0 shows input column 8, value 24. The other way
    // round it would need input column -8, which lies outside the frame.
    const bool forward = map.data[0] == ramp[8];
    // The buffer is borrowed from the sample, so it is unmapped before the sample is released.
    gst_buffer_unmap(out, &map);
    gst_sample_unref(sample);
    return forward;
}

// Works on its own copy, so sorting leaves the caller's samples in order. It needs at least one
// value; an even count averages the middle two, so 1, 2, 4, 9 give 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Variant {
    std::string name;
    std::function<double()> run;  // seconds per frame
    std::vector<double> samples;
};

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int per_round = argc > 2 ? std::atoi(argv[2]) : 8;
    // Has to come before the first pipeline that names unwarp, or gst_parse_launch would not find
    // the element.
    if (!gst_unwarp_register(nullptr)) return 1;

    const auto frame = noise_frame(kSensorPixels, 1);
    GstBuffer* tight = frame_buffer(frame, kSensorWidth);
    GstBuffer* padded = frame_buffer(frame, kPaddedStride);

    // The library on its own: a context with the bench scene.
    void* ctx = nullptr;
    unwarp_init(&ctx);
    set_bench_calibration(ctx);
    unwarp_size_target(ctx, kTargetWidth, kTargetHeight);
    // The library takes its source through a non-const pointer, so it gets a copy and frame stays
    // as generated for the copy variant.
    std::vector<uint8_t> source = frame, out(kTargetPixels), red(kTargetPixels),
                         green(kTargetPixels), blue(kTargetPixels);
    std::vector<uint8_t> copy(kSensorPixels);

    const bool forward = perspective_maps_output_to_input();
    // perspective keeps the frame size: the quadrilateral fills a
    // 2592 x 1944 output. The tilts are left out: a homography has none.
    const std::array<double, 9> to_source =
        homography(kSensorWidth, kSensorHeight, {180, 120, 2420, 90, 140, 1830, 2470, 1860});
    // to_source leads from output to source positions. It is used as it stands if perspective
    // reads its matrix that way, and inverted otherwise.
    const std::array<double, 9> matrix = forward ? to_source : inverse(to_source);

    const std::string gray_caps = "video/x-raw,format=GRAY8,width=2592,height=1944,framerate=0/1";
    const std::string bayer_caps = "video/x-bayer,format=grbg,width=2592,height=1944,framerate=0/1";
    // Variants with the same launch text still get a Pipeline each, so negotiated formats, pools
    // and frame counts are not shared between them.
    Pipeline element_gray("element gray", std::string("unwarp ") + kElementValues, gray_caps);
    Pipeline element_gray_fresh("element gray, fresh frames",
                                std::string("unwarp ") + kElementValues, gray_caps);
    Pipeline element_gray_padded("element gray, padded rows",
                                 std::string("unwarp ") + kElementValues, gray_caps);
    // No caps follow unwarp here and fakesink accepts any format, so the label relies on the
    // element choosing GBR itself. The next two pin their format with a caps filter.
    Pipeline element_gbr("element mosaic to GBR", std::string("unwarp ") + kElementValues,
                         bayer_caps);
    Pipeline element_rgb("element mosaic to RGB",
                         std::string("unwarp ") + kElementValues + " ! video/x-raw,format=RGB",
                         bayer_caps);
    Pipeline element_rgbx("element mosaic to RGBx",
                          std::string("unwarp ") + kElementValues + " ! video/x-raw,format=RGBx",
                          bayer_caps);
    Pipeline peer_gray("perspective (gray)", "perspective name=p", gray_caps);
    Pipeline peer_colour("bayer2rgb ! videoconvert ! perspective",
                         "bayer2rgb ! videoconvert ! perspective name=p", bayer_caps);
    for (Pipeline* p : {&peer_gray, &peer_colour}) {
        GstElement* perspective = gst_bin_get_by_name(GST_BIN(p->pipeline), "p");
        set_matrix(perspective, matrix);
        gst_object_unref(perspective);
    }

    // The order matters: the ratios printed at the end pick variants by position, from 0 for
    // unwarp_image to 10 for the frame copy, so a new entry in the middle shifts them. The lambdas
    // capture by reference, so they must not outlive the pipelines and buffers above.
    std::vector<Variant> variants = {
        {"library unwarp_image",
         [&] {
             const auto start = Clock::now();
             for (int i = 0; i < per_round; ++i) unwarp_image(ctx, source.data(), out.data());
             return std::chrono::duration<double>(Clock::now() - start).count() / per_round;
         },
         {}},
        {"element gray", [&] { return element_gray.run(tight, per_round); }, {}},
        {"element gray, padded rows",
         [&] { return element_gray_padded.run(padded, per_round); },
         {}},
        {"element gray, fresh frames",
         [&] { return element_gray_fresh.run(tight, per_round, true); },
         {}},
        {"perspective (gray)", [&] { return peer_gray.run(tight, per_round); }, {}},
        {"library unwarp_image_to_rgb",
         [&] {
             const auto start = Clock::now();
             for (int i = 0; i < per_round; ++i) {
                 unwarp_image_to_rgb(ctx, source.data(), red.data(), green.data(), blue.data());
             }
             return std::chrono::duration<double>(Clock::now() - start).count() / per_round;
         },
         {}},
        {"element mosaic to GBR", [&] { return element_gbr.run(tight, per_round); }, {}},
        {"element mosaic to RGB", [&] { return element_rgb.run(tight, per_round); }, {}},
        {"element mosaic to RGBx", [&] { return element_rgbx.run(tight, per_round); }, {}},
        {"bayer2rgb ! videoconvert ! perspective",
         [&] { return peer_colour.run(tight, per_round); },
         {}},
        {"copy of one frame, tight rows",
         [&] {
             const auto start = Clock::now();
             for (int i = 0; i < per_round; ++i) {
                 std::memcpy(copy.data(), frame.data(), kSensorPixels);
             }
             return std::chrono::duration<double>(Clock::now() - start).count() / per_round;
         },
         {}},
    };
    // One round untimed, to settle allocations and caps.
    for (Variant& v : variants) v.run();
    for (int r = 0; r < rounds; ++r) {
        // A slow spell of the machine then falls on neighbouring variants alike, and the median
        // discounts the odd slow round.
        for (Variant& v : variants) v.samples.push_back(v.run());
    }

    std::printf(
        "bench scene: %dx%d -> %dx%d, %d rounds of %d frames, medians (perspective's "
        "matrix maps %s)\n",
        kSensorWidth, kSensorHeight, kTargetWidth, kTargetHeight, rounds, per_round,
        forward ? "output to input" : "input to output");
    std::vector<double> ms;
    for (const Variant& v : variants) {
        ms.push_back(median(v.samples) * 1e3);
        std::printf("  %-42s %8.3f ms/frame\n", v.name.c_str(), ms.back());
    }
    // A time of 5.5 ms against 5.0 ms prints as +10.0 %.
    std::printf("element gray over unwarp_image:            %+.1f %%\n", (ms[1] / ms[0] - 1) * 100);
    std::printf("element gray padded rows / tight rows:     %.3f\n", ms[2] / ms[1]);
    std::printf("element gray, fresh frames / same frame:   %.3f\n", ms[3] / ms[1]);
    // perspective fills a sensor-sized output and the element a smaller target, so the second
    // figure scales by the pixel counts. With 2592x1944 against 2048x1536, 3.00 per frame becomes
    // 1.87 per output pixel.
    std::printf(
        "perspective / element gray:                %.2f per frame, %.2f per output "
        "pixel\n",
        ms[4] / ms[1], ms[4] / ms[1] * kTargetPixels / kSensorPixels);
    std::printf("element GBR over unwarp_image_to_rgb:      %+.1f %%\n", (ms[6] / ms[5] - 1) * 100);
    std::printf("element RGB over unwarp_image_to_rgb:      %+.1f %%\n", (ms[7] / ms[5] - 1) * 100);
    std::printf("element RGBx over unwarp_image_to_rgb:     %+.1f %%\n", (ms[8] / ms[5] - 1) * 100);
    std::printf(
        "bayer2rgb ! videoconvert ! perspective / element GBR: %.2f per frame, %.2f per "
        "output pixel\n",
        ms[9] / ms[6], ms[9] / ms[6] * kTargetPixels / kSensorPixels);
    std::printf("frame copy / unwarp_image:                 %.3f\n", ms[10] / ms[0]);

    // Drops main's own references; the pipelines are destroyed later, when main returns.
    gst_buffer_unref(tight);
    gst_buffer_unref(padded);
    unwarp_free(ctx);
    return 0;
}
