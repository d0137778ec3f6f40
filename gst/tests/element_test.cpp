// The element through GstHarness: every frame it gives must hold exactly the
// bytes the library gives for the same parameters, called directly.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gsttimedvaluecontrolsource.h>
#include <gst/controller/gsttriggercontrolsource.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine.h"
#include "gstunwarp.h"
#include "unwarp.h"

namespace {

// Pushes noise frames through the unwarp element in a GstHarness and compares the output, byte for
// byte, with the library called directly. noise and make_buffer build the input, read_output
// flattens the element's frame into packed pixels, and library_result runs a Setup on a fresh
// context to give the expected ones, so padding and plane layout stay out of the comparison. Other
// tests change values between frames or from other threads, and read the posted warnings and
// errors through Watched. main has to register the element and load the app plugin before any test
// runs.
std::vector<uint8_t> noise(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed;
    for (auto& v : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run and
        // platform. The byte is taken from the top of the state because the low bits of such a
        // generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// The prefix keeps these files apart from others in the shared temporary directory. The same name
// gives the same path again, so a later run overwrites what an earlier one left.
std::string temp_path(const std::string& name) {
    return std::string(::testing::TempDir()) + "unwarp_element_" + name;
}

void write_file(const std::string& path, const std::string& bytes) {
    // Binary mode keeps newline bytes inside samples as they are. The stream closes when the
    // function returns, so the bytes are written out before a caller hands the path to the
    // element.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A text header followed directly by the raw samples, which must number w times h. For 32 x 24 the
// header is 13 bytes and 768 samples follow, 781 bytes in all.
std::string pgm(int w, int h, const std::vector<uint8_t>& samples) {
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
           std::string(samples.begin(), samples.end());
}

// gray and gray_mosaic travel under the same GRAY8 caps; the difference is that the second expects
// colour out, which the case has to request through the rgb property.
enum class Input { gray, bayer, gray_mosaic };

// Rows are stored without padding, so two frames can be compared with a plain vector ==. A 40 x 30
// frame holds 1200 bytes in gray and 3600 in colour.
struct Expected {
    int width, height;
    // Interleaved R, G, B per pixel for colour, one byte per pixel for gray.
    std::vector<uint8_t> pixels;
};

// Library calls that set up the same parameters as the element's values.
using Setup = std::function<void(void* ctx)>;

// Uses a new context per call, so no setting leaks from one expectation to the next. The output
// buffers are sized from w and h, not from the context, so setup must configure exactly that
// output size; a larger one would write past them.
Expected library_result(const Setup& setup, const std::vector<uint8_t>& frame, bool colour, int w,
                        int h) {
    void* ctx = nullptr;
    EXPECT_EQ(unwarp_init(&ctx), UNWARP_OK);
    setup(ctx);
    // The library works on a copy, so the caller's frame stays intact for further use whatever
    // happens to the source during the call.
    std::vector<uint8_t> source = frame;
    Expected e{w, h, {}};
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (!colour) {
        e.pixels.assign(n, 0);
        EXPECT_EQ(unwarp_image(ctx, source.data(), e.pixels.data()), UNWARP_OK);
    } else {
        // The library writes three separate planes; the loop below weaves them into R, G, B per
        // pixel, the order read_output produces whatever the element's format was.
        std::vector<uint8_t> r(n), g(n), b(n);
        EXPECT_EQ(unwarp_image_to_rgb(ctx, source.data(), r.data(), g.data(), b.data()), UNWARP_OK);
        for (std::size_t i = 0; i < n; ++i) {
            e.pixels.push_back(r[i]);
            e.pixels.push_back(g[i]);
            e.pixels.push_back(b[i]);
        }
    }
    unwarp_free(ctx);
    return e;
}

// A frame of w x h samples laid out with `stride` bytes per row (0: the
// GStreamer default for the caps); with a video meta when asked.
GstBuffer* make_buffer(const std::vector<uint8_t>& frame, int w, int h, int stride, bool meta,
                       bool bayer) {
    // A gray row of 62 samples is padded to 64 bytes, while a bayer row stays at 62 unless the
    // case names a stride.
    if (stride == 0) stride = bayer ? w : GST_ROUND_UP_4(w);
    // The last row needs no padding after it. For 62 x 46 with stride 80 this is 80 * 45 + 62 =
    // 3662 bytes, against 3680 with every row padded.
    const std::size_t size = std::size_t(stride) * std::size_t(h - 1) + std::size_t(w);
    const std::size_t padded = std::size_t(stride) * std::size_t(h);
    // With a meta the buffer ends at the last sample, so code that reads a full stride for the
    // last row leaves the buffer. Without a meta it has the fully padded size that goes with the
    // row layout.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, meta ? size : padded, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    std::memset(map.data, 0xA5, map.size);  // padding that must never show
    for (int y = 0; y < h; ++y) {
        // Rows are copied one at a time since the source is packed and the buffer is not; the
        // bytes between rows keep the filler, which would show up as wrong pixels if padding were
        // taken for samples.
        std::memcpy(map.data + std::size_t(y) * std::size_t(stride),
                    frame.data() + std::size_t(y) * std::size_t(w), std::size_t(w));
    }
    gst_buffer_unmap(buffer, &map);
    if (meta) {
        // Only the first plane is described; the remaining array entries are zero.
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {stride};
        // Bayer caps are not video/x-raw, so the meta marks such frames as ENCODED; the offset and
        // stride still describe the rows.
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE,
                                       bayer ? GST_VIDEO_FORMAT_ENCODED : GST_VIDEO_FORMAT_GRAY8, w,
                                       h, 1, offsets, strides);
    }
    return buffer;
}

// The output frame in the Expected form, read through its caps' layout.
Expected read_output(GstHarness* h, GstBuffer* buffer) {
    // Takes the caps current on the sink pad, so the buffer must be read before another push can
    // renegotiate. The buffer stays the caller's to release.
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
    gst_caps_unref(caps);
    GstVideoFrame frame;
    EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
    Expected e{GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), {}};
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    for (int y = 0; y < e.height; ++y) {
        for (int x = 0; x < e.width; ++x) {
            if (format == GST_VIDEO_FORMAT_GRAY8) {
                const auto* row =
                    static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                    y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
                e.pixels.push_back(row[x]);
                continue;
            }
            // Going through components hides the layout: GBR has a plane per colour with a pixel
            // stride of 1, RGB one plane with a stride of 3, RGBx one with 4. All come out as R,
            // G, B, and the fourth byte of RGBx is left out.
            for (int comp : {GST_VIDEO_COMP_R, GST_VIDEO_COMP_G, GST_VIDEO_COMP_B}) {
                const auto* row =
                    static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, comp)) +
                    y * GST_VIDEO_FRAME_COMP_STRIDE(&frame, comp);
                e.pixels.push_back(row[x * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, comp)]);
            }
        }
    }
    gst_video_frame_unmap(&frame);
    return e;
}

std::string caps_for(Input input, int w, int h) {
    const std::string size =
        ",width=" + std::to_string(w) + ",height=" + std::to_string(h) + ",framerate=30/1";
    if (input == Input::bayer) return "video/x-bayer,format=grbg" + size;
    return "video/x-raw,format=GRAY8" + size;
}

using Values = std::vector<std::pair<const char*, std::string>>;

// Parses each text into the property's own type, so a single table can feed strings, numbers,
// switches, enums and arrays. Pairs are applied in order, and a later pair for the same property
// replaces an earlier one.
void set_values(GstElement* element, const Values& values) {
    for (const auto& [name, text] : values) {
        gst_util_set_object_arg(G_OBJECT(element), name, text.c_str());
    }
}

// A row states the same parameters twice, as property texts in values and as library calls in
// setup; the two must be changed together. The output size is the final one, after a window or an
// axis swap. A null output_format leaves the choice to negotiation.
struct Case {
    const char* name;
    Input input;
    int width, height;          // input frame
    int stride;                 // input row stride, 0 for GStreamer's default
    bool meta;                  // stride given by a video meta
    const char* output_format;  // colour: GBR, RGB or RGBx
    Values values;
    Setup setup;
    int out_width, out_height;
};

// The common set-up of most cases: a quadrilateral inside a 64 x 48 frame.
void quad(void* ctx, int w = 64, int h = 48) {
    unwarp_size_origin(ctx, w, h);
    // Corners go in as top left, top right, bottom left, bottom right. At 64 x 48 this gives 3,2
    // 59,4 1,45 62,47, the text in kQuad; at 62 x 46 it gives 3,2 57,4 1,43 60,45, which the
    // padded cases spell out.
    unwarp_grid(ctx, 3, 2, w - 5, 4, 1, h - 3, w - 2, h - 1);
}
// The corners of quad at its default size; the two have to agree. A later table keeps a pointer to
// this text, so the string must stay unchanged for the whole run.
const std::string kQuad = "3,2,59,4,1,45,62,47";

// The table behind both the plain and the threaded suite. As the rows show, the numbers after the
// context in unwarp_option are normalise, filter, invert, swap-axes, mirror-x and mirror-y, with
// filter 1 for smooth, 2 for impulse and 3 for mosaic. All of them are passed in a single call, so
// a row with several options must combine them there.
std::vector<Case> cases() {
    return {
        {"nearest",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,30"}},
         [](void* c) {
             quad(c);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"bilinear",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,30"}, {"quality", "bilinear"}},
         [](void* c) {
             quad(c);
             unwarp_quality(c, 1);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"bicubic_tilted",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad},
          {"target", "40,30"},
          {"quality", "bicubic"},
          {"perspective", "6,-4,10,3"}},
         [](void* c) {
             quad(c);
             unwarp_perspective(c, 6, -4, 10, 3);
             unwarp_quality(c, 2);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"smooth_filter",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,30"}, {"filter", "smooth"}, {"quality", "bilinear"}},
         [](void* c) {
             quad(c);
             unwarp_quality(c, 1);
             unwarp_option(c, 0, 1, 0, 0, 0, 0);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"impulse_filter_and_tone",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,30"}, {"filter", "impulse"}, {"tone", "-20"}},
         [](void* c) {
             quad(c);
             unwarp_linear(c, -20);
             unwarp_option(c, 0, 2, 0, 0, 0, 0);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"tone",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,30"}, {"tone", "30"}},
         [](void* c) {
             quad(c);
             unwarp_linear(c, 30);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"window",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,30"}, {"window", "5,4,20,10"}},
         [](void* c) {
             quad(c);
             unwarp_size_target(c, 40, 30);
             // The window is cut from the 40 x 30 target, so the frame that comes out is 20 x 10
             // and the expected size follows the window, not the target.
             unwarp_cut_out(c, 5, 4, 20, 10);
         },
         20,
         10},
        {"swap_axes_non_square",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,28"}, {"swap-axes", "true"}},
         [](void* c) {
             quad(c);
             // A target of 40 x 28 leaves as 28 x 40. Unequal sides matter here: with a square
             // target, a width and height mixed up in the caps would go unnoticed.
             unwarp_option(c, 0, 0, 0, 1, 0, 0);
             unwarp_size_target(c, 40, 28);
         },
         28,
         40},
        {"mirror_x_and_y",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,30"}, {"mirror-x", "true"}, {"mirror-y", "true"}},
         [](void* c) {
             quad(c);
             unwarp_option(c, 0, 0, 0, 0, 1, 1);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"invert",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "40,30"}, {"invert", "true"}},
         [](void* c) {
             quad(c);
             unwarp_option(c, 0, 0, 1, 0, 0, 0);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"defaults_whole_frame",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {},
         [](void* c) {
             unwarp_size_origin(c, 64, 48);
             // With nothing set, the grid is the frame's own corners. They are pixel positions, so
             // the far ones are 63 and 47 and not 64 and 48.
             unwarp_grid(c, 0, 0, 63, 0, 0, 47, 63, 47);
             unwarp_size_target(c, 64, 48);
         },
         64,
         48},
        {"cut_in_full_frame",
         Input::gray,
         80,
         60,
         0,
         false,
         nullptr,
         {{"cut-in", "8,6,80,60"}, {"origin", "64,48"}, {"grid", kQuad}, {"target", "40,30"}},
         [](void* c) {
             // The input is the full 80 x 60 frame, with the 64 x 48 origin window at 8,6 inside
             // it. The grid counts from the window's corner, so the usual quadrilateral still
             // applies.
             unwarp_cut_in(c, 8, 6, 80, 60);
             quad(c);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"odd_output_width_padded_rows",
         Input::gray,
         64,
         48,
         0,
         false,
         nullptr,
         {{"grid", kQuad}, {"target", "41,30"}, {"quality", "bicubic"}},
         [](void* c) {
             quad(c);
             unwarp_quality(c, 2);
             // Rows of 41 gray samples are padded to 44 bytes in the default GStreamer layout, so
             // the element must write its output by stride and not as one packed block.
             unwarp_size_target(c, 41, 30);
         },
         41,
         30},
        {"padded_input_default_stride",
         Input::gray,
         62,
         46,
         0,
         false,
         nullptr,
         {{"grid", "3,2,57,4,1,43,60,45"}, {"target", "40,30"}, {"quality", "bilinear"}},
         [](void* c) {
             // The 62-byte rows arrive padded to 64 with no meta to say so; reading them as packed
             // would shift each row two bytes further than the one before.
             quad(c, 62, 46);
             unwarp_quality(c, 1);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"padded_input_meta_stride",
         Input::gray,
         62,
         46,
         80,
         true,
         nullptr,
         {{"grid", "3,2,57,4,1,43,60,45"}, {"target", "40,30"}, {"quality", "bicubic"}},
         [](void* c) {
             // The stride of 80 differs from the default of 64 for this width, so it can only be
             // learned from the meta, and the buffer stops at the last sample.
             quad(c, 62, 46);
             unwarp_quality(c, 2);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"mosaic_to_gbr",
         Input::bayer,
         64,
         48,
         0,
         false,
         "GBR",
         {{"grid", kQuad}, {"target", "40,30"}},
         [](void* c) {
             quad(c);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"mosaic_to_rgb_odd_width",
         Input::bayer,
         64,
         48,
         0,
         false,
         "RGB",
         {{"grid", kQuad}, {"target", "41,30"}, {"filter", "mosaic"}, {"invert", "true"}},
         [](void* c) {
             quad(c);
             unwarp_option(c, 0, 3, 1, 0, 0, 0);
             // A row of 41 RGB pixels is 123 bytes and is padded to 124, a gap that is not a whole
             // pixel.
             unwarp_size_target(c, 41, 30);
         },
         41,
         30},
        {"mosaic_gbr_odd_width_padded_planes",
         Input::bayer,
         64,
         48,
         0,
         false,
         "GBR",
         {{"grid", kQuad}, {"target", "41,30"}, {"tone", "12"}},
         [](void* c) {
             quad(c);
             unwarp_linear(c, 12);
             // Each of the three planes pads its rows from 41 to 44 bytes, so the planes too start
             // at padded positions.
             unwarp_size_target(c, 41, 30);
         },
         41,
         30},
        {"mosaic_padded_input_to_rgbx",
         Input::bayer,
         62,
         46,
         64,
         false,
         "RGBx",
         {{"grid", "3,2,57,4,1,43,60,45"}, {"target", "40,30"}},
         [](void* c) {
             // The mosaic rows are padded from 62 to 64 bytes and no meta announces it; the
             // element has to find the row starts all the same. RGBx adds a fourth byte per pixel
             // that must not disturb the other three.
             quad(c, 62, 46);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        {"mosaic_meta_stride",
         Input::bayer,
         62,
         46,
         72,
         true,
         "RGB",
         {{"grid", "3,2,57,4,1,43,60,45"}, {"target", "40,30"}, {"mirror-x", "true"}},
         [](void* c) {
             quad(c, 62, 46);
             // Mirroring a mosaic reverses the order in which sites are sampled, yet the colours
             // must still match the library's.
             unwarp_option(c, 0, 0, 0, 0, 1, 0);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
        // Large enough for the library to split a frame into bands.
        {"large_bicubic_smooth_tone",
         Input::gray,
         400,
         300,
         0,
         false,
         nullptr,
         {{"grid", "20,15,380,10,10,290,390,285"},
          {"target", "320,240"},
          {"quality", "bicubic"},
          {"filter", "smooth"},
          {"tone", "20"}},
         [](void* c) {
             unwarp_size_origin(c, 400, 300);
             unwarp_grid(c, 20, 15, 380, 10, 10, 290, 390, 285);
             unwarp_quality(c, 2);
             unwarp_linear(c, 20);
             unwarp_option(c, 0, 1, 0, 0, 0, 0);
             unwarp_size_target(c, 320, 240);
         },
         320,
         240},
        {"large_mosaic_to_rgb",
         Input::bayer,
         400,
         300,
         0,
         false,
         "RGB",
         {{"grid", "20,15,380,10,10,290,390,285"}, {"target", "320,240"}, {"filter", "mosaic"}},
         [](void* c) {
             unwarp_size_origin(c, 400, 300);
             unwarp_grid(c, 20, 15, 380, 10, 10, 290, 390, 285);
             unwarp_option(c, 0, 3, 0, 0, 0, 0);
             unwarp_size_target(c, 320, 240);
         },
         320,
         240},
        {"gray8_holding_a_mosaic",
         Input::gray_mosaic,
         64,
         48,
         0,
         false,
         "RGB",
         {{"rgb", "true"}, {"grid", kQuad}, {"target", "40,30"}},
         [](void* c) {
             // The library calls are those of the bayer rows, since only the caps differ; the rgb
             // value makes the element treat gray samples as a mosaic.
             quad(c);
             unwarp_size_target(c, 40, 30);
         },
         40,
         30},
    };
}

// GoogleTest finds this by argument lookup and prints the row's name in failures in place of the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Names each instance of a table after its row.
struct CaseName {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T>& row) const {
        // Test names may hold only letters, digits and underscores, so the names in the tables
        // must keep to those and be unique within a suite.
        return row.param.name;
    }
};

class ElementCase : public ::testing::TestWithParam<Case> {};

// Runs a case on two frames with a single element, so the second also shows that nothing of the
// first lingers. extra is applied after the case's own values and wins where both set a property.
void run_case(const Case& c, const Values& extra = {}) {
    GstHarness* h = gst_harness_new("unwarp");
    set_values(h->element, c.values);
    set_values(h->element, extra);
    // Properties are set before the caps, so the first negotiation already sees them.
    gst_harness_set_src_caps_str(h, caps_for(c.input, c.width, c.height).c_str());
    if (c.output_format != nullptr) {
        // Narrows what downstream accepts, which forces the element into the colour format under
        // test.
        gst_harness_set_sink_caps_str(
            h, (std::string("video/x-raw,format=") + c.output_format).c_str());
    }
    // Covers gray_mosaic as well as bayer: both give colour.
    const bool colour = c.input != Input::gray;
    // The first frame is handed over (the element may condition it in
    // place), the second is still held here and must come back untouched.
    for (uint32_t seed : {1u, 2u}) {
        const auto frame = noise(std::size_t(c.width) * std::size_t(c.height), seed);
        GstBuffer* in =
            make_buffer(frame, c.width, c.height, c.stride, c.meta, c.input == Input::bayer);
        // The extra reference makes the buffer shared and so not writable, which obliges the
        // element to work on a copy.
        GstBuffer* held = seed == 2 ? gst_buffer_ref(in) : nullptr;
        // A deep copy, because an ordinary buffer copy may share the memory and would then change
        // along with the original.
        GstBuffer* before = held != nullptr ? gst_buffer_copy_deep(held) : nullptr;
        // The push takes over the reference to the buffer, so it may only be touched afterwards
        // through held.
        ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
        if (held != nullptr) {
            GstMapInfo a, b;
            gst_buffer_map(held, &a, GST_MAP_READ);
            gst_buffer_map(before, &b, GST_MAP_READ);
            EXPECT_TRUE(a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0)
                << "a frame still held upstream was changed";
            gst_buffer_unmap(held, &a);
            gst_buffer_unmap(before, &b);
            gst_buffer_unref(held);
            gst_buffer_unref(before);
        }
        GstBuffer* out = gst_harness_pull(h);
        ASSERT_NE(out, nullptr);
        const Expected got = read_output(h, out);
        gst_buffer_unref(out);
        // Computed from the packed samples, not from the pushed buffer, so it does not depend on
        // anything the element did to its input.
        const Expected want = library_result(c.setup, frame, colour, c.out_width, c.out_height);
        EXPECT_EQ(got.width, c.out_width);
        EXPECT_EQ(got.height, c.out_height);
        EXPECT_TRUE(got.pixels == want.pixels) << "frame " << seed << " differs";
    }
    gst_harness_teardown(h);
}

TEST_P(ElementCase, GivesTheLibrarysBytes) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Element, ElementCase, ::testing::ValuesIn(cases()), CaseName());

#if UNWARP_HOST_THREADS
// Every case again with each `threads` value: the same bytes.
class ElementThreads : public ::testing::TestWithParam<std::tuple<Case, const char*>> {};

TEST_P(ElementThreads, GivesTheLibrarysBytes) {
    // Thread counts come in as an extra value on top of the row: 1 works without helpers, 2 splits
    // the frame and 0 takes one thread per core.
    run_case(std::get<0>(GetParam()), {{"threads", std::get<1>(GetParam())}});
}

INSTANTIATE_TEST_SUITE_P(Element, ElementThreads,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values("1", "2", "0")),
                         [](const ::testing::TestParamInfo<std::tuple<Case, const char*>>& row) {
                             // The parameter here is a tuple, which CaseName cannot read; the name
                             // joins both parts, as in nearest_threads_2.
                             return std::string(std::get<0>(row.param).name) + "_threads_" +
                                    std::get<1>(row.param);
                         });
#endif

// A GStreamer bus on the element alone, to read what it posts.
struct Watched {
    // Owned by this object once passed in, and torn down by its destructor.
    GstHarness* h;
    GstBus* bus;
    explicit Watched(GstHarness* harness) : h(harness), bus(gst_bus_new()) {
        // Puts the element's messages on a bus that no pipeline reads, so they stay queued until a
        // test asks for them.
        gst_element_set_bus(h->element, bus);
    }
    ~Watched() {
        // The harness goes first, while the bus the element may still post to is held here.
        gst_harness_teardown(h);
        gst_object_unref(bus);
    }
    // The text of the next message of that type, "" when none was posted.
    std::string next(GstMessageType type) {
        // Does not wait. Messages of other types in front of the match are dropped on the way, and
        // without a match the queue ends up empty, so the order in which a test asks for types
        // matters.
        GstMessage* message = gst_bus_pop_filtered(bus, type);
        if (message == nullptr) return "";
        GError* error = nullptr;
        if (type == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, nullptr);
        } else {
            // Anything but an error is parsed as a warning, so these are the two types that may be
            // asked for.
            gst_message_parse_warning(message, &error, nullptr);
        }
        std::string text = error->message;
        g_error_free(error);
        gst_message_unref(message);
        return text;
    }
};

// For gray frames in the default layout. Both the input and the output buffer are released by the
// end, and a missing output gives an empty Expected, which fails the caller's comparison without a
// crash.
Expected push_and_pull(GstHarness* h, const std::vector<uint8_t>& frame, int w, int hgt) {
    EXPECT_EQ(gst_harness_push(h, make_buffer(frame, w, hgt, 0, false, false)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    if (out == nullptr) return {};
    Expected e = read_output(h, out);
    gst_buffer_unref(out);
    return e;
}

TEST(ElementWhilePlaying, ChangedValuesChangeTheCapsAndTheNextFrame) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", kQuad}, {"target", "40,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 7);
    // Brings the element through a full negotiation at 40 x 30, so the changes below meet a
    // running stream.
    const Expected first = push_and_pull(w.h, frame, 64, 48);
    EXPECT_EQ(first.width, 40);

    // A size change renegotiates before the next frame.
    set_values(w.h->element, {{"target", "30,20"}, {"quality", "bicubic"}});
    const Expected second = push_and_pull(w.h, frame, 64, 48);
    const Expected want = library_result(
        [](void* c) {
            quad(c);
            unwarp_quality(c, 2);
            unwarp_size_target(c, 30, 20);
        },
        frame, false, 30, 20);
    EXPECT_EQ(second.width, 30);
    EXPECT_EQ(second.height, 20);
    EXPECT_TRUE(second.pixels == want.pixels);

    // A change that keeps the size is rebuilt between frames.
    set_values(w.h->element, {{"invert", "true"}});
    const Expected third = push_and_pull(w.h, frame, 64, 48);
    ASSERT_EQ(third.pixels.size(), want.pixels.size());
    for (std::size_t i = 0; i < want.pixels.size(); ++i) {
        // The input is unchanged, so an inverted output is 255 minus the earlier pixel: 10 becomes
        // 245. That checks the switch against the previous result and needs no further library
        // call.
        ASSERT_EQ(third.pixels[i], 255 - want.pixels[i]) << "pixel " << i;
    }
    EXPECT_EQ(w.next(GST_MESSAGE_WARNING), "");
}

#if UNWARP_HOST_THREADS
TEST(ElementWhilePlaying, ThreadsChangeBetweenFrames) {
    Watched w(gst_harness_new("unwarp"));
    // A start value no test sets, so a read that fails to fill it in cannot pass for a real one.
    guint threads = 99;
    g_object_get(w.h->element, "threads", &threads, nullptr);
    EXPECT_EQ(threads, 0u) << "the default is one thread per core";
    set_values(w.h->element, {{"grid", "20,15,380,10,10,290,390,285"},
                              {"target", "320,240"},
                              {"quality", "bilinear"},
                              {"filter", "impulse"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 400, 300).c_str());
    // Written with the leading colons because the GoogleTest base class has a member called Setup,
    // which would otherwise hide the alias inside a test body.
    const ::Setup setup = [](void* c) {
        unwarp_size_origin(c, 400, 300);
        unwarp_grid(c, 20, 15, 380, 10, 10, 290, 390, 285);
        unwarp_quality(c, 1);
        unwarp_option(c, 0, 2, 0, 0, 0, 0);
        unwarp_size_target(c, 320, 240);
    };
    uint32_t seed = 20;
    // What 0 (one per core) comes to here.
    const guint per_core = unwarp_gst::FramePool(0, true).threads();
    // Goes down, up, to one per core and back to a fixed count, so the pool is replaced in both
    // directions.
    for (const guint value : {2u, 1u, 7u, 0u, 3u}) {
        set_values(w.h->element, {{"threads", std::to_string(value)}});
        g_object_get(w.h->element, "threads", &threads, nullptr);
        EXPECT_EQ(threads, value);
        // A new seed per round, so an output left over from the previous thread count could not
        // match.
        const auto frame = noise(400 * 300, ++seed);
        const Expected got = push_and_pull(w.h, frame, 400, 300);
        EXPECT_TRUE(got.pixels == library_result(setup, frame, false, 320, 240).pixels)
            << "after threads=" << value;
        // The frame ran on a pool of the new size.
        guint running = 99;
        g_object_get(w.h->element, "running-threads", &running, nullptr);
        // Zero reads back as 0 from threads but as a real count from running-threads; the other
        // values are the same in both.
        EXPECT_EQ(running, value == 0 ? per_core : value) << "after threads=" << value;
    }
    EXPECT_EQ(w.next(GST_MESSAGE_WARNING), "");
    EXPECT_EQ(w.next(GST_MESSAGE_ERROR), "");
}
// No pool before the start or after the stop; the start makes the one
// `threads` asks for.
TEST(ElementThreadsPool, IsMadeAtTheStartAndFreedAtTheStop) {
    // Created without a harness, which would start it at once; here the test decides when the
    // state changes.
    GstElement* element = gst_element_factory_make("unwarp", nullptr);
    ASSERT_NE(element, nullptr);
    const auto running = [element] {
        guint value = 99;
        g_object_get(element, "running-threads", &value, nullptr);
        return value;
    };
    set_values(element, {{"threads", "3"}});
    EXPECT_EQ(running(), 0u) << "a pool before the start";
    // Reaching PAUSED starts the element, and with it the pool, before any frame or caps have
    // arrived.
    ASSERT_NE(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(running(), 3u);
    gst_element_set_state(element, GST_STATE_NULL);
    EXPECT_EQ(running(), 0u) << "the pool outlived the stop";
    // Set while stopped: the property has no pool to replace, so the new count can only take
    // effect through the restart.
    set_values(element, {{"threads", "2"}});
    ASSERT_NE(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(running(), 2u) << "the restart kept the old pool";
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
}

// `threads` set and read on one thread while frames flow on another: each
// frame has the library's bytes, and the last value set is the pool's from
// the next frame on. (Under ThreadSanitizer this shows the property and the
// streaming thread share the value under the object lock.)
TEST(ElementThreadsPool, ChangesWhileFramesFlowOnAnotherThread) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", "3,2,59,4,1,45,62,47"}, {"target", "41,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 62, 48).c_str());
    const ::Setup setup = [](void* c) {
        unwarp_size_origin(c, 62, 48);
        unwarp_grid(c, 3, 2, 59, 4, 1, 45, 62, 47);
        unwarp_size_target(c, 41, 30);
    };
    const auto frame = noise(62 * 48, 31);
    // Worked out once before the threads start, because the parameters that shape the picture stay
    // fixed; only the thread count varies, and it must not change a byte.
    const std::vector<uint8_t> want = library_result(setup, frame, false, 41, 30).pixels;
    std::atomic<bool> done{false};
    std::thread streaming([&] {
        // Forty frames, all the same input, run on this thread while the test's own thread keeps
        // changing the property.
        for (int n = 0; n < 40; ++n) {
            EXPECT_TRUE(push_and_pull(w.h, frame, 62, 48).pixels == want) << "frame " << n;
        }
        done = true;
    });
    const guint values[] = {2, 1, 3, 0};
    // Runs until the stream is finished, cycling through 2, 1, 3 and 0, so the number of changes
    // depends on timing and not on a fixed count.
    for (std::size_t n = 0; !done; ++n) {
        g_object_set(w.h->element, "threads", values[n % 4], nullptr);
        guint threads = 99, running = 0;
        g_object_get(w.h->element, "threads", &threads, "running-threads", &running, nullptr);
        // The values written are 0 to 3, so anything larger would be a torn or stray read.
        EXPECT_LE(threads, 3u);
        // Even while a pool is being replaced, the reader must see a running one.
        EXPECT_GE(running, 1u);
    }
    // The join comes first, so the value set next is the last one and the single frame after it
    // must use it.
    streaming.join();
    g_object_set(w.h->element, "threads", 2u, nullptr);
    EXPECT_TRUE(push_and_pull(w.h, frame, 62, 48).pixels == want);
    guint running = 0;
    g_object_get(w.h->element, "running-threads", &running, nullptr);
    EXPECT_EQ(running, 2u);
    EXPECT_EQ(w.next(GST_MESSAGE_WARNING), "");
    EXPECT_EQ(w.next(GST_MESSAGE_ERROR), "");
}
#endif

#if UNWARP_HOST_THREADS
// Linux lists a directory for each thread of the process here, so counting the entries counts the
// threads, including those the libraries start.
std::size_t process_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Twelve running elements with threads=4 start three workers between them,
// or three each with private-pool; every one gives the library's bytes.
TEST(ElementThreads, ElementsShareOnePoolUnlessPrivate) {
    // Enough elements for the two designs to lie far apart: at most 3 new threads when shared, at
    // least 36 when private.
    constexpr int kElements = 12;
    const auto frame = noise(64 * 48, 5);
    const Expected want = library_result(
        [](void* c) {
            quad(c);
            unwarp_size_target(c, 40, 30);
        },
        frame, false, 40, 30);
    for (const bool private_pool : {false, true}) {
        SCOPED_TRACE(private_pool ? "private pools" : "shared pool");
        // Counted afresh in each round, so threads that exist already do not enter the difference.
        const std::size_t before = process_threads();
        std::vector<GstHarness*> elements;
        for (int i = 0; i < kElements; ++i) {
            GstHarness* h = gst_harness_new("unwarp");
            set_values(h->element, {{"grid", kQuad},
                                    {"target", "40,30"},
                                    {"threads", "4"},
                                    {"private-pool", private_pool ? "true" : "false"}});
            gst_harness_set_src_caps_str(h, caps_for(Input::gray, 64, 48).c_str());
            // One frame per element makes sure its workers have been started before the count, and
            // that sharing them leaves the bytes alone.
            EXPECT_TRUE(push_and_pull(h, frame, 64, 48).pixels == want.pixels);
            // Kept alive until the threads are counted, since tearing an element down could end
            // its workers.
            elements.push_back(h);
        }
        const std::size_t started = process_threads() - before;
        if (private_pool) {
            // Four threads mean three workers, as the thread that delivers the frame takes part
            // too: 3 * 12 = 36. A lower bound leaves room for unrelated threads.
            EXPECT_GE(started, std::size_t{3 * kElements});
        } else {
            // An upper bound, because shared workers that were running before the count add
            // nothing to it.
            EXPECT_LE(started, std::size_t{3});
        }
        for (GstHarness* h : elements) gst_harness_teardown(h);
    }
}
#endif

#if UNWARP_HOST_THREADS
// threads=0 means the CPUs the process may run on, as taskset limits them.
TEST(ElementThreads, OnePerCoreCountsTheCpusOfTheAffinityMask) {
    // The mask the test starts with, needed both to choose CPUs that may really be used and to
    // restore it afterwards.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (const int cpus : {2, 3}) {
        // Checked against the allowed CPUs, not the installed ones, so the test skips itself in a
        // narrow container.
        if (CPU_COUNT(&all) < cpus) GTEST_SKIP() << "fewer than " << cpus << " CPUs";
        cpu_set_t some;
        CPU_ZERO(&some);
        // Picks the first allowed CPUs, which need not be adjacent: from 0, 2 and 5 with two
        // wanted it takes 0 and 2.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(unwarp_gst::usable_cpus(), uint32_t(cpus));
        for (const bool private_pool : {false, true}) {
            // Built after the mask has changed; the second round shows that a shared pool does not
            // hold on to the count of the first.
            const unwarp_gst::FramePool pool(0, private_pool);
            EXPECT_EQ(pool.threads(), uint32_t(cpus)) << (private_pool ? "private" : "shared");
        }
        // Restores the full mask before the next round, and for the tests that follow, which
        // inherit it.
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    }
}
#endif

TEST(ElementWhilePlaying, TurningOnTheMosaicChangesTheFormat) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", kQuad}, {"target", "40,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 4);
    // One byte per pixel, 1200 in all, shows that the stream began as gray.
    EXPECT_EQ(push_and_pull(w.h, frame, 64, 48).pixels.size(), std::size_t{40 * 30});

    set_values(w.h->element, {{"rgb", "true"}});
    const Expected colour = push_and_pull(w.h, frame, 64, 48);
    GstCaps* caps = gst_pad_get_current_caps(w.h->sinkpad);
    // The sink does not restrict the format, so the test requires only that it is no longer gray;
    // read_output copes with whichever colour layout was agreed.
    const std::string format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
    gst_caps_unref(caps);
    EXPECT_NE(format, "GRAY8");
    const Expected want = library_result(
        [](void* c) {
            quad(c);
            unwarp_size_target(c, 40, 30);
        },
        frame, true, 40, 30);
    EXPECT_TRUE(colour.pixels == want.pixels);
}

// property and value are what gets set on the running element; says is looked for in the warning
// next to the property's name, so the rest of the wording may change freely.
struct Refused {
    const char* name;
    const char* property;
    const char* value;
    const char* says;  // a part of the message
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class RefusedWhilePlaying : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedWhilePlaying, WarnsNamingTheRuleAndKeepsTheValuesItHad) {
    const Refused& r = GetParam();
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", kQuad}, {"target", "40,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 9);
    // The picture with valid values, kept as the measure for the frame after the refusal.
    const Expected before = push_and_pull(w.h, frame, 64, 48);

    set_values(w.h->element, {{r.property, r.value}});
    // Read straight after the set and before another push: the setter itself must post the
    // warning.
    const std::string warning = w.next(GST_MESSAGE_WARNING);
    EXPECT_NE(warning.find(std::string("property '") + r.property + "'"), std::string::npos)
        << warning;
    EXPECT_NE(warning.find(r.says), std::string::npos) << warning;

    // The same input again, so equal bytes mean the refused value changed nothing that was in
    // force.
    const Expected after = push_and_pull(w.h, frame, 64, 48);
    EXPECT_EQ(after.width, before.width);
    EXPECT_TRUE(after.pixels == before.pixels);
}

// Values are judged against the stream in progress: 65 exceeds the frame width of 64, a window 50
// wide does not fit the 40-wide target, and a window at X 30 with a width of 20 breaks the rule
// that X is smaller than W. The typed rows expect the warning to name the property that was set,
// grid-values and not grid.
INSTANTIATE_TEST_SUITE_P(
    Element, RefusedWhilePlaying,
    ::testing::Values(
        Refused{"corner_beyond_origin", "grid", "3,2,65,4,1,45,62,47",
                "TRX must be at most the origin width 64"},
        Refused{"not_eight_integers", "grid", "1,2,3", "expects 8 integers"},
        // A space before an integer is refused as one after it is.
        Refused{"space_before_an_integer", "grid", "3, 2,59,4,1,45,62,47", "expects 8 integers"},
        Refused{"typed_not_eight_integers", "grid-values", "<1, 2, 3>", "expects 8 integers"},
        Refused{"typed_corner_beyond_origin", "grid-values", "<3, 2, 65, 4, 1, 45, 62, 47>",
                "TRX must be at most the origin width 64"},
        Refused{"window_offset", "window", "30,0,20,10", "X must be smaller than W"},
        Refused{"window_outside_output", "window", "0,0,50,10",
                "lies outside the 40x30 output frame"},
        Refused{"target_zero", "target", "0,30", "W must be > 0"},
        Refused{"origin_other_than_frames", "origin", "60,40", "input frames are 64x48"},
        Refused{"cut_in_needs_origin", "cut-in", "10,0,64,48", "needs origin"},
        Refused{"missing_calibration_file", "calibration", "/nonexistent/cal.json", "cannot open"},
        Refused{"missing_reference", "dark", "/nonexistent/dark.pgm", "cannot open"}),
    CaseName());

TEST(ElementErrors, ColourWithBilinearIsRefusedWhilePlaying) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", kQuad}, {"target", "40,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::bayer, 64, 48).c_str());
    const auto frame = noise(64 * 48, 3);
    ASSERT_EQ(gst_harness_push(w.h, make_buffer(frame, 64, 48, 0, false, true)), GST_FLOW_OK);
    // The picture is not examined; the frame only has to bring the colour stream into its running
    // state before the sampler changes.
    gst_buffer_unref(gst_harness_pull(w.h));
    // Valid by itself and refused only in combination with a mosaic input, which the element knows
    // from its caps.
    set_values(w.h->element, {{"quality", "bilinear"}});
    const std::string warning = w.next(GST_MESSAGE_WARNING);
    EXPECT_NE(warning.find("property 'quality'"), std::string::npos) << warning;
    EXPECT_NE(warning.find("nearest sampling only"), std::string::npos) << warning;
}

// A refusal at negotiation is posted once, however often the base class
// tries the caps again.
TEST(ElementErrors, RefusalAtNegotiationIsPostedOnce) {
    // One row per way to be refused: a value that clashes with the input's format, and one that
    // clashes with its size.
    struct Refusal {
        const char* name;
        Input input;
        Values values;
        const char* says;
    };
    const Refusal refusals[] = {
        {"bicubic_on_mosaic", Input::bayer, {{"quality", "bicubic"}}, "nearest sampling only"},
        {"origin_other_than_frames", Input::gray, {{"origin", "100,80"}}, "input frames are 64x48"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Watched w(gst_harness_new("unwarp"));
        set_values(w.h->element, r.values);
        gst_harness_set_src_caps_str(w.h, caps_for(r.input, 64, 48).c_str());
        const auto frame = noise(64 * 48, 5);
        // Several pushes give negotiation more than one chance to fail, which is what could repeat
        // the message.
        for (int i = 0; i < 3; ++i) {
            // Compared with OK only, because the exact failure code belongs to the base class.
            EXPECT_NE(gst_harness_push(
                          w.h, make_buffer(frame, 64, 48, 0, false, r.input == Input::bayer)),
                      GST_FLOW_OK);
        }
        const std::string error = w.next(GST_MESSAGE_ERROR);
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
        // The first call took the one expected error off the bus, so a second one could only be a
        // repeat.
        EXPECT_EQ(w.next(GST_MESSAGE_ERROR), "") << "posted again";
    }
}

TEST(ElementErrors, FrameShorterThanItsCapsIsAnError) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"target", "40,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    // 2560 bytes where 64 x 48 needs 3072, so eight rows are missing.
    GstBuffer* small = gst_buffer_new_allocate(nullptr, 64 * 40, nullptr);
    EXPECT_EQ(gst_harness_push(w.h, small), GST_FLOW_ERROR);
    const std::string error = w.next(GST_MESSAGE_ERROR);
    EXPECT_NE(error.find("too small for the 64x48 GRAY8 frames"), std::string::npos) << error;
}

TEST(ElementErrors, MosaicFrameShorterThanItsCapsIsAnError) {
    Watched w(gst_harness_new("unwarp"));
    gst_harness_set_src_caps_str(w.h, caps_for(Input::bayer, 64, 48).c_str());
    // Just one row short, 3008 bytes against 3072, to check the bound closely.
    GstBuffer* small = gst_buffer_new_allocate(nullptr, 64 * 47, nullptr);
    EXPECT_EQ(gst_harness_push(w.h, small), GST_FLOW_ERROR);
    const std::string error = w.next(GST_MESSAGE_ERROR);
    EXPECT_NE(error.find("too small for the 64x48 GRBG frames"), std::string::npos) << error;
}

TEST(ElementErrors, FramesOfAnotherSizeThanTheOriginAreRefusedAtNegotiation) {
    Watched w(gst_harness_new("unwarp"));
    // Without a cut-in the origin window is itself the source frame, so frames must measure 100 x
    // 80.
    set_values(w.h->element, {{"origin", "100,80"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 5);
    EXPECT_NE(gst_harness_push(w.h, make_buffer(frame, 64, 48, 0, false, false)), GST_FLOW_OK);
    const std::string error = w.next(GST_MESSAGE_ERROR);
    EXPECT_NE(error.find("property 'origin'"), std::string::npos) << error;
    EXPECT_NE(error.find("input frames are 64x48 but the calibration's source frame is 100x80"),
              std::string::npos)
        << error;
}

TEST(ElementErrors, ReferenceOfAnotherSizeIsRefusedAtNegotiation) {
    const std::string path = temp_path("small_dark.pgm");
    write_file(path, pgm(32, 24, noise(32 * 24, 1)));
    Watched w(gst_harness_new("unwarp"));
    // The setter accepts the path, because the size the image has to match is known only once caps
    // arrive; the mismatch shows at negotiation.
    set_values(w.h->element, {{"dark", path}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 5);
    EXPECT_NE(gst_harness_push(w.h, make_buffer(frame, 64, 48, 0, false, false)), GST_FLOW_OK);
    const std::string error = w.next(GST_MESSAGE_ERROR);
    EXPECT_NE(error.find("property 'dark'"), std::string::npos) << error;
    EXPECT_NE(error.find("the reference image is 32x24 but frames are 64x48"), std::string::npos)
        << error;
}

// A reference whose header gives another size is refused by its size,
// before its rows are decoded (these have none).
TEST(ElementErrors, ReferenceOfAnotherSizeIsRefusedFromItsHeader) {
    const std::string png_path = temp_path("huge_dark.png"), pgm_path = temp_path("huge_dark.pgm");
    // A PNG header of 30000 x 30000 and the start of its data only.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // Appends one PNG chunk: length, type, data and checksum. The length counts the data alone,
    // while the checksum covers type and data.
    auto chunk = [&png](const std::string& type, const std::string& data) {
        // PNG stores its numbers with the most significant byte first, whatever the machine's own
        // order.
        auto be32 = [](uint32_t v) {
            return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        };
        uint32_t crc = 0xffffffffu;
        for (unsigned char c : type + data) {
            crc ^= c;
            // CRC-32 one bit at a time. The subtraction turns a set low bit into an all-ones mask
            // and a clear one into zero, so the polynomial is applied only when a one is shifted
            // out.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        png += be32(uint32_t(data.size())) + type + data + be32(~crc);
    };
    // The explicit length of 13 is needed because the data contains zero bytes, at which a plain C
    // string would end.
    chunk("IHDR", std::string("\0\0\x75\x30\0\0\x75\x30\x08\0\0\0\0", 13));
    chunk("IDAT", std::string("\x78\x9c\x01", 3));
    write_file(png_path, png);
    // 64 samples stand where 900 million are announced, so a reader that went on to the rows would
    // fail with a different message from the one expected below.
    write_file(pgm_path, "P5\n30000 30000\n255\n" + std::string(64, 'x'));
    for (const std::string& path : {png_path, pgm_path}) {
        SCOPED_TRACE(path);
        Watched w(gst_harness_new("unwarp"));
        set_values(w.h->element, {{"dark", path}});
        gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
        const auto frame = noise(64 * 48, 5);
        EXPECT_NE(gst_harness_push(w.h, make_buffer(frame, 64, 48, 0, false, false)), GST_FLOW_OK);
        const std::string error = w.next(GST_MESSAGE_ERROR);
        // Both formats must give the size message; a decoding error would mean the rows were
        // looked at before the size.
        EXPECT_NE(error.find("the reference image is 30000x30000 but frames are 64x48"),
                  std::string::npos)
            << error;
    }
}

TEST(ElementErrors, ValueRefusedBeforeStartRefusesTheStart) {
    GstElement* element = gst_element_factory_make("unwarp", nullptr);
    ASSERT_NE(element, nullptr);
    GstBus* bus = gst_bus_new();
    // Attached before the value is set, so nothing posted by the setter or the start can be
    // missed.
    gst_element_set_bus(element, bus);
    // The third item is not a number. With no stream to protect, the refusal has to be remembered
    // until the start.
    set_values(element, {{"perspective", "1,2,x,4"}});
    EXPECT_EQ(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(message, nullptr);
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    EXPECT_NE(std::string(error->message).find("property 'perspective': expects 4 integers"),
              std::string::npos)
        << error->message;
    g_error_free(error);
    gst_message_unref(message);
    // An element must be back in the NULL state before its last reference goes, even when its
    // start failed.
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
    gst_object_unref(bus);
}

// The calibration file the tool reads gives the same frames as the same
// values set on the element; a value set on the element wins over the file.
TEST(ElementCalibrationFile, GivesTheValuesItHolds) {
    const std::string path = temp_path("calibration.json");
    // The quality here is contradicted by the value on the element; the other keys have no rival
    // and must come through.
    write_file(path, R"({"grid": [3, 2, 59, 4, 1, 45, 62, 47], "target": [40, 30],
                         "perspective": [6, -4, 10, 3], "quality": "bicubic",
                         "filter": "smooth", "tone": 10, "mirror-y": true})");
    Case c{"file",
           Input::gray,
           64,
           48,
           0,
           false,
           nullptr,
           {{"calibration", path}, {"quality", "bilinear"}},
           [](void* ctx) {
               quad(ctx);
               unwarp_perspective(ctx, 6, -4, 10, 3);
               // Bilinear, not the file's bicubic: the element's own value wins for this one,
               // while the rest of the setup repeats the file.
               unwarp_quality(ctx, 1);
               unwarp_linear(ctx, 10);
               // Filter 1 is the file's smooth, and the closing 1 its mirror-y.
               unwarp_option(ctx, 0, 1, 0, 0, 0, 1);
               unwarp_size_target(ctx, 40, 30);
           },
           40,
           30};
    run_case(c);
}

// A calibration file the element refuses: the start fails with the reader's
// message on the bus, naming the file and the broken rule.
TEST(ElementCalibrationFile, RefusesUnknownKeysWrongTypesAndFilesBeyondItsBounds) {
    struct Bad {
        const char* name;
        std::string contents;  // the file's bytes; a folder when `folder`
        std::string says;
        bool folder = false;
    };
    // Longer than any message should quote, to check that both keys and values are shortened.
    const std::string long_key(5000, 'k');
    const std::string long_value(5000, 'v');
    std::string nested_objects = "{\"window\": ";
    // Opens 100000 objects inside the first, so 100001 closing braces follow and the text is valid
    // JSON apart from its depth.
    for (int i = 0; i < 100000; ++i) nested_objects += "{\"a\": ";
    nested_objects += "1" + std::string(100001, '}');
    // A file `levels` deep: the object, then arrays around 1.
    const auto grid_nested = [](std::size_t levels) {
        // The outer object is one level and the arrays are the others: levels 8 writes seven
        // brackets and levels 9 writes eight.
        return "{\"grid\": " + std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']') +
               "}";
    };
    // The numbers sit on the limits. 4294967296 is 2^32, which would turn into 0 if cut to 32
    // bits. The oversized file is 11 bytes of JSON plus 1048576 spaces, which makes the 1048587 in
    // its message. Eight levels get as far as the check of the value, nine do not.
    const Bad bad[] = {
        {"unknown_key", R"({"grids": [1]})", "unknown key \"grids\""},
        {"duplicate_key", R"({"tone": 1, "grid": [3, 2, 59, 4, 1, 45, 62, 47], "tone": 2})",
         "duplicate key \"tone\"; each key may appear once"},
        {"short_list", R"({"target": [40]})", "\"target\" must be an array of 2 integers (W,H)"},
        {"unknown_choice", R"({"quality": "best"})", "\"quality\" must be one of"},
        {"switch_not_boolean", R"({"invert": 1})", "\"invert\" must be true or false"},
        {"tone_out_of_range", R"({"tone": 4294967296})", "\"tone\" must be an integer"},
        {"not_an_object", R"([1, 2])", "must hold one JSON object"},
        {"not_json", R"({"tone": )", "not valid JSON"},
        // Each of these used to crash the element or hold it reading.
        {"nested_arrays", "{\"grid\": " + std::string(60000, '[') + std::string(60000, ']') + "}",
         "nested deeper than 8 levels"},
        {"nested_objects", nested_objects, "nested deeper than 8 levels"},
        // Up to the limit the file is read and the value judged.
        {"nested_8_levels", grid_nested(8), "\"grid\" must be an array of"},
        {"nested_9_levels", grid_nested(9), "nested deeper than 8 levels"},
        {"over_one_megabyte", R"({"tone": 1})" + std::string(std::size_t{1} << 20, ' '),
         "is 1048587 bytes; a calibration file holds at most 1048576 bytes"},
        {"empty", "", "is empty, not a calibration file"},
        {"folder", "", "is a folder, not a calibration file", true},
        {"long_unknown_key", "{\"" + long_key + "\": 1}",
         "unknown key \"" + long_key.substr(0, 40) + "\"... (5000 bytes)"},
        {"long_bad_value", "{\"tone\": \"" + long_value + "\"}",
         "\"tone\" must be an integer, got \"" + long_value.substr(0, 39) + "..."},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string path = temp_path(std::string("bad_") + b.name + ".json");
        if (b.folder) {
            ASSERT_EQ(g_mkdir_with_parents(path.c_str(), 0700), 0);
        } else {
            write_file(path, b.contents);
        }
        GstElement* element = gst_element_factory_make("unwarp", nullptr);
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(element, bus);
        // The file is read and refused here, but the setter has no return value; the failure
        // becomes visible when the start is refused.
        set_values(element, {{"calibration", path}});
        EXPECT_EQ(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        ASSERT_NE(message, nullptr);
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const std::string text = error->message;
        // The message has to name the property and then the file, so a user with several files
        // knows which one is meant.
        EXPECT_NE(text.find("property 'calibration': " + path + ": "), std::string::npos) << text;
        EXPECT_NE(text.find(b.says), std::string::npos) << text;
        // Keys and values are quoted by a short prefix only.
        EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
        g_error_free(error);
        gst_message_unref(message);
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
        gst_object_unref(bus);
        if (b.folder) {
            // A folder cannot be removed the way a file is on every platform, so the two are told
            // apart again.
            g_rmdir(path.c_str());
        } else {
            std::remove(path.c_str());
        }
    }
}

// A calibration file or a reference image that is a pipe or a device is
// refused at once: the element never waits for a writer nor reads a
// device's endless data.
TEST(ElementCalibrationFile, RefusesPipesAndDevicesWithoutWaiting) {
    const std::string fifo = temp_path("calibration.fifo");
    // mkfifo fails when the path exists, so a pipe left by an interrupted run has to go first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Covers both readers, calibration and reference image, with a pipe that could block and a
    // device that never ends.
    for (const auto& [property, path] : {std::pair<const char*, std::string>{"calibration", fifo},
                                         {"calibration", "/dev/zero"},
                                         {"dark", fifo},
                                         {"bright", "/dev/zero"}}) {
        SCOPED_TRACE(std::string(property) + "=" + path);
        // Should the setter open the pipe and wait, this writer lets it go
        // on (it then reads an empty file); it is let go itself below.
        std::thread writer;
        if (path == fifo) {
            writer = std::thread([&] {
                // Opening the write end blocks until someone opens the read end, hence the
                // separate thread.
                const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) close(fd);
            });
        }
        GstElement* element = gst_element_factory_make("unwarp", nullptr);
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(element, bus);
        set_values(element, {{property, path}});
        // A reference is read when frames come: negotiation refuses it.
        const bool reference = std::string(property) != "calibration";
        GstHarness* h = nullptr;
        if (reference) {
            h = gst_harness_new_with_element(element, "sink", "src");
            // The bus is set once more after the harness has taken the element over, so the
            // messages are sure to arrive here.
            gst_element_set_bus(element, bus);
            gst_harness_set_src_caps_str(h, caps_for(Input::gray, 64, 48).c_str());
            EXPECT_NE(gst_harness_push(h, make_buffer(noise(64 * 48, 1), 64, 48, 0, false, false)),
                      GST_FLOW_OK);
        } else {
            EXPECT_EQ(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        }
        if (writer.joinable()) {
            // Opening the read end without blocking returns at once and frees a writer still
            // waiting in open. It has to stay open until the join, or the writer could miss it and
            // wait for good.
            const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writer.join();
            close(release);
        }
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        ASSERT_NE(message, nullptr);
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        EXPECT_NE(std::string(error->message)
                      .find("property '" + std::string(property) + "': " + path +
                            ": is not a regular file"),
                  std::string::npos)
            << error->message;
        g_error_free(error);
        gst_message_unref(message);
        // The harness is taken down before the element is stopped and released, as it still has
        // the element connected to its pads.
        if (h != nullptr) gst_harness_teardown(h);
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
        gst_object_unref(bus);
    }
    std::remove(fifo.c_str());
}

TEST(ElementReferences, NormaliseAgainstDarkAndBright) {
    const auto dark = noise(64 * 48, 11);
    // Independent noise for both, so bright lies below dark at some pixels and the comparison
    // covers such pixels as well.
    auto bright = noise(64 * 48, 12);
    const std::string dark_path = temp_path("dark.pgm"), bright_path = temp_path("bright.pgm");
    write_file(dark_path, pgm(64, 48, dark));
    write_file(bright_path, pgm(64, 48, bright));
    // Static storage lets the lambda use the bytes without capturing them and keeps them valid for
    // as long as a context may hold the pointers.
    static std::vector<uint8_t> dark_kept, bright_kept;
    dark_kept = dark;
    bright_kept = bright;
    Case c{"references",
           Input::gray,
           64,
           48,
           0,
           false,
           nullptr,
           {{"grid", kQuad}, {"target", "40,30"}, {"dark", dark_path}, {"bright", bright_path}},
           [](void* ctx) {
               quad(ctx);
               // The leading 1 turns normalisation on; the element does so by itself once the
               // references are set.
               unwarp_option(ctx, 1, 0, 0, 0, 0, 0);
               unwarp_size_target(ctx, 40, 30);
               unwarp_uniform(ctx, dark_kept.data(), bright_kept.data());
           },
           40,
           30};
    // With references the element may alter a frame before sampling it, so the check on the
    // second, still held frame carries particular weight here.
    run_case(c);
}

// A short real pipeline, so that sanitizer builds run the element the way
// applications do: source, element and sink on their own streaming thread.
TEST(ElementPipeline, RunsToTheEndOfTheStream) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time ! unwarp grid=3,2,59,4,1,45,62,47 target=41,30 "
        "quality=bicubic perspective=6,-4,10,3 filter=impulse ! appsink name=sink sync=false",
        &error);
    ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstCaps* caps = gst_caps_from_string(caps_for(Input::gray, 62, 48).c_str());
    // appsrc keeps its own reference, so the caps can be released right after.
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (uint32_t i = 0; i < 4; ++i) {
        const auto frame = noise(62 * 48, i);
        ASSERT_EQ(
            gst_app_src_push_buffer(GST_APP_SRC(src), make_buffer(frame, 62, 48, 0, false, false)),
            GST_FLOW_OK);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    // appsink holds back the end of the stream until its frames are taken.
    int frames = 0;
    // Blocks until a frame is ready and returns null once the stream has ended, which ends the
    // loop.
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        ++frames;
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waiting for errors as well means a failing pipeline ends the wait, which has no time limit,
    // and is then told apart by type.
    GstMessage* end = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
    gst_message_unref(end);
    EXPECT_EQ(frames, 4);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// A video meta whose offset or stride puts the frame outside its buffer:
// an error naming the layout, never a read outside the buffer.
TEST(ElementErrors, VideoMetaOutsideTheBufferIsAnError) {
    // One row is a video meta that does not agree with its buffer: buffer_bytes is what is
    // allocated, offset and stride are what the meta claims.
    struct Lying {
        const char* name;
        Input input;
        int width, height;
        std::size_t buffer_bytes;
        guint64 offset;
        gint stride;
    };
    // For 64 x 48 the buffer holds 3072 bytes. An offset of 64 puts the end at 64 + 47 * 64 + 64 =
    // 3136; a stride of 100000 puts the second row outside. The offset in the second row stands
    // for minus 16 as an unsigned number. The negative stride runs upwards from 3008 to 0, inside
    // the buffer, and still has to be refused.
    const Lying lying[] = {
        // offset + 47 strides + 64 is 2^64 + 64: a sum that wraps fits the buffer.
        {"bayer_offset_wraps", Input::bayer, 64, 48, 64 * 48,
         ~guint64{0} - 47 * (guint64{1} << 30) + 1, 1 << 30},
        {"bayer_offset_before_buffer", Input::bayer, 64, 48, 64 * 48, ~guint64{0} - 15, 64},
        {"bayer_offset_past_end", Input::bayer, 64, 48, 64 * 48, 64, 64},
        {"bayer_stride_beyond_end", Input::bayer, 64, 48, 64 * 48, 0, 100000},
        {"gray_stride_beyond_end", Input::gray, 320, 240, 320 * 240, 0, 100000},
        {"gray_offset_past_end", Input::gray, 64, 48, 64 * 48, 64, 64},
        {"gray_negative_stride", Input::gray, 64, 48, 64 * 48, 64 * 47, -64},
    };
    for (const Lying& l : lying) {
        SCOPED_TRACE(l.name);
        Watched w(gst_harness_new("unwarp"));
        gst_harness_set_src_caps_str(w.h, caps_for(l.input, l.width, l.height).c_str());
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, l.buffer_bytes, nullptr);
        // Gives the memory defined contents, so memory checkers report only reads outside it.
        gst_buffer_memset(buffer, 0, 0x5a, l.buffer_bytes);
        gsize offsets[GST_VIDEO_MAX_PLANES] = {gsize(l.offset)};
        gint strides[GST_VIDEO_MAX_PLANES] = {l.stride};
        gst_buffer_add_video_meta_full(
            buffer, GST_VIDEO_FRAME_FLAG_NONE,
            l.input == Input::bayer ? GST_VIDEO_FORMAT_ENCODED : GST_VIDEO_FORMAT_GRAY8, l.width,
            l.height, 1, offsets, strides);
        // The layout is checked when the frame arrives, since metas are not part of the caps.
        EXPECT_EQ(gst_harness_push(w.h, buffer), GST_FLOW_ERROR);
        const std::string error = w.next(GST_MESSAGE_ERROR);
        // The words common to the gray and the mosaic message, so one check serves all rows.
        EXPECT_NE(error.find("frames of the caps"), std::string::npos) << error;
    }
}

// ---- Values set from other threads while frames flow ---------------------

// The output size a frame was given, from the caps it came with.
// One application thread cycles the target through three sizes while
// frames flow: every frame has the size of its caps and exactly the
// library's bytes for that size; nothing fails and nothing is posted.
TEST(ElementFromOtherThreads, SizeChangesComeWithTheirCaps) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", kQuad}, {"target", "40,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 31);
    std::atomic<bool> done{false};
    // Counts the frames taken out of the harness; the setter paces itself by it.
    std::atomic<int> pulled{0};
    // Each value lands at whatever point of the next frame the setter gets
    // to, but only after a frame went by since the last one (every other
    // time two frames): a setter racing free could, on a loaded machine,
    // keep the stream from ever meeting one of the values.
    std::thread setter([&] {
        const char* targets[] = {"24,18", "20,15", "64,48"};
        int seen = 0;  // the first frame keeps the first size
        for (unsigned i = 0; !done.load(); ++i) {
            // Odd values of i wait for two further frames, even ones for one. With seen at 1 and i
            // at 1 the thread waits until three frames are out. The done flag is tested as well,
            // so the thread cannot hang once the stream stops.
            while (!done.load() && pulled.load() < seen + 1 + static_cast<int>(i % 2)) {
                std::this_thread::yield();
            }
            g_object_set(w.h->element, "target", targets[i % 3], nullptr);
            seen = pulled.load();
        }
    });
    // Expected pixels by output size. The input is the same throughout, so the library has to run
    // just once for each size.
    std::map<std::pair<int, int>, std::vector<uint8_t>> want;
    int frames = 0, wrong = 0;
    // Until every size came out (or far more frames than that takes).
    for (; (frames < 300 || want.size() < 4) && frames < 20000 && wrong == 0; ++frames) {
        // Leaves the loop at once on failure, since a pull would then wait for a frame that does
        // not come.
        if (gst_harness_push(w.h, make_buffer(frame, 64, 48, 0, false, false)) != GST_FLOW_OK) {
            ++wrong;
            break;
        }
        GstBuffer* out = gst_harness_pull(w.h);
        // Counted before the frame is read, so the next change may overlap the reading; the caps
        // of this frame must not move because of it.
        pulled.fetch_add(1);
        const Expected got = read_output(w.h, out);
        gst_buffer_unref(out);
        auto& pixels = want[{got.width, got.height}];
        // A size seen for the first time has an empty entry, which is filled here; later frames of
        // that size are compared with it.
        if (pixels.empty()) {
            const int tw = got.width, th = got.height;
            pixels = library_result(
                         [tw, th](void* c) {
                             quad(c);
                             unwarp_size_target(c, tw, th);
                         },
                         frame, false, tw, th)
                         .pixels;
        }
        if (got.pixels != pixels) ++wrong;
    }
    // Set on every way out of the loop, so the setter ends and the join returns.
    done = true;
    setter.join();
    EXPECT_EQ(wrong, 0) << "after " << frames << " frames";
    std::string seen;
    for (const auto& [size, pixels] : want) {
        seen += " " + std::to_string(size.first) + "x" + std::to_string(size.second);
    }
    // Four are 40x30 from the start and 24x18, 20x15 and 64x48 from the setter.
    EXPECT_EQ(want.size(), 4u) << "sizes seen: the first and the three set, not" << seen
                               << " after " << frames << " frames";
    EXPECT_EQ(w.next(GST_MESSAGE_ERROR), "");
    EXPECT_EQ(w.next(GST_MESSAGE_WARNING), "");
}

// Four threads set valid values of their own property as fast as they can:
// the stream goes on, each frame filling the buffer its caps describe.
TEST(ElementFromOtherThreads, FourSettersNeverStopTheStream) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", kQuad}, {"target", "40,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 32);
    std::atomic<bool> done{false};
    // target and swap-axes both change the output size, while perspective and tone leave it alone,
    // so rebuilds with and without renegotiation mix.
    const std::vector<std::pair<const char*, std::vector<const char*>>> plan = {
        {"target", {"40,30", "32,24", "64,48"}},
        {"swap-axes", {"true", "false"}},
        {"perspective", {"6,-4,10,3", "0,0,0,0"}},
        {"tone", {"10", "-20", "0"}},
    };
    std::vector<std::thread> setters;
    for (const auto& [property, values] : plan) {
        // The bindings are captured under new names because C++17 does not allow structured
        // bindings to be captured directly; each thread then has its own copy.
        setters.emplace_back([&, property = property, values = values] {
            for (unsigned i = 0; !done.load(); ++i) {
                gst_util_set_object_arg(G_OBJECT(w.h->element), property,
                                        values[i % values.size()]);
            }
        });
    }
    int failed = 0;
    for (int i = 0; i < 200 && failed == 0; ++i) {
        if (gst_harness_push(w.h, make_buffer(frame, 64, 48, 0, false, false)) != GST_FLOW_OK) {
            ++failed;
            break;
        }
        GstBuffer* out = gst_harness_pull(w.h);
        // Mapping the output by its caps fails when the buffer is too small for them, which is how
        // a size that raced ahead of its caps would show. The bytes are not compared, as the
        // combination of values behind a frame is not known.
        const Expected got = read_output(w.h, out);
        gst_buffer_unref(out);
        if (got.pixels.size() != std::size_t(got.width) * std::size_t(got.height)) ++failed;
    }
    done = true;
    for (std::thread& t : setters) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(w.next(GST_MESSAGE_ERROR), "");
}

// Two threads each set their own property while frames flow: the last
// value each set is the one read back and the one the next frame uses.
TEST(ElementFromOtherThreads, EachSettersLastValueWins) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", kQuad}, {"target", "40,30"}});
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 33);
    int lost = 0;
    for (int round = 0; round < 30; ++round) {
        // Even rounds end on 20 to 48 and odd ones on -11 to -39, while the values before them run
        // from -5 to 14. The last value therefore differs from all earlier ones of its round.
        const int tone = round % 2 == 0 ? 20 + round : -10 - round;
        const int left = round - 15;
        // Holds both threads at the start, so they begin together and their writes overlap.
        std::atomic<bool> go{false};
        std::thread tones([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 20; ++i) g_object_set(w.h->element, "tone", i - 5, nullptr);
            g_object_set(w.h->element, "tone", tone, nullptr);
        });
        std::thread tilts([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 20; ++i) {
                // The second number is 1 in these and 4 in the last one, so a leftover can be
                // recognised even when the first number agrees.
                const std::string value = std::to_string(i) + ",1,2,3";
                g_object_set(w.h->element, "perspective", value.c_str(), nullptr);
            }
            const std::string last = std::to_string(left) + ",4,-4,2";
            g_object_set(w.h->element, "perspective", last.c_str(), nullptr);
        });
        go = true;
        // Frames are pushed while the setters are busy, so the element reads the values in the
        // middle of the changes.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(gst_harness_push(w.h, make_buffer(frame, 64, 48, 0, false, false)),
                      GST_FLOW_OK);
            gst_buffer_unref(gst_harness_pull(w.h));
        }
        // Both threads must be finished before the values are read back, otherwise a later write
        // could be mistaken for a lost one.
        tones.join();
        tilts.join();
        int tone_now = 0;
        gchar* perspective = nullptr;
        g_object_get(w.h->element, "tone", &tone_now, "perspective", &perspective, nullptr);
        const std::string tilt_now = perspective;
        g_free(perspective);
        const bool kept = tone_now == tone && tilt_now == std::to_string(left) + ",4,-4,2";
        if (!kept) ++lost;
        const Expected got = push_and_pull(w.h, frame, 64, 48);
        const Expected want = library_result(
            [tone, left](void* c) {
                quad(c);
                unwarp_perspective(c, left, 4, -4, 2);
                unwarp_linear(c, tone);
                unwarp_size_target(c, 40, 30);
            },
            frame, false, 40, 30);
        // A round counts once: either the properties lost a value, or they kept both and the next
        // frame was made with something else.
        if (kept && got.pixels != want.pixels) ++lost;
    }
    EXPECT_EQ(lost, 0) << "rounds in which a setter's last value was lost, of 30";
}

// ---- What gst-inspect-1.0 shows ----------------------------------------------

GParamSpec* find_property(const char* name) {
    // Peeking neither creates the class nor adds a reference, so the element's class must exist by
    // now.
    GObjectClass* klass = G_OBJECT_CLASS(g_type_class_peek(gst_unwarp_get_type()));
    return g_object_class_find_property(klass, name);
}

std::vector<int> array_of(GstElement* element, const char* name) {
    GValue value = G_VALUE_INIT;
    // The value has to be given its type first; the property is then read into it. An unset array
    // comes back with no items.
    g_value_init(&value, GST_TYPE_ARRAY);
    g_object_get_property(G_OBJECT(element), name, &value);
    std::vector<int> values;
    for (guint i = 0; i < gst_value_array_get_size(&value); ++i) {
        values.push_back(g_value_get_int(gst_value_array_get_value(&value, i)));
    }
    g_value_unset(&value);
    return values;
}

std::string text_of(GstElement* element, const char* name) {
    gchar* text = nullptr;
    // Returns a newly allocated string that is freed below. A null text reads as an empty one, so
    // callers can compare an unset property with "".
    g_object_get(element, name, &text, nullptr);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// One value seen through two properties. The first half is set through the array and read as text,
// the second set through the text and read as an array.
struct TypedGeometry {
    const char* text_name;
    const char* array_name;
    const char* array_text;  // as gst-launch-1.0 takes it
    std::vector<int> values;
    const char* other_text;  // set through the text form afterwards
    std::vector<int> other_values;
    std::vector<int> out_of_range;  // one integer outside the typed range (none: any)
};

void PrintTo(const TypedGeometry& g, std::ostream* os) { *os << g.array_name; }

class TypedGeometryProperty : public ::testing::TestWithParam<TypedGeometry> {};

// Both forms hold one value: what one is set to, the other reads; an empty
// array unsets it; the typed form's integers are range-checked by GLib.
TEST_P(TypedGeometryProperty, MirrorsTheTextForm) {
    const TypedGeometry& g = GetParam();
    GstElement* element = gst_element_factory_make("unwarp", nullptr);
    ASSERT_NE(element, nullptr);
    GParamSpec* property = find_property(g.array_name);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(property), GST_TYPE_ARRAY);
    // Nothing has been set on the new element, so the array form has to start out empty.
    EXPECT_TRUE(array_of(element, g.array_name).empty());

    gst_util_set_object_arg(G_OBJECT(element), g.array_name, g.array_text);
    std::string joined;
    // Builds the text form, such as 16,12,320,240: commas without spaces, which is how the
    // property prints it whatever spacing the array text had.
    for (int v : g.values) joined += (joined.empty() ? "" : ",") + std::to_string(v);
    EXPECT_EQ(text_of(element, g.text_name), joined);
    EXPECT_EQ(array_of(element, g.array_name), g.values);

    // The other direction, over a value that is already there: the array must show the new
    // integers and none of the old.
    gst_util_set_object_arg(G_OBJECT(element), g.text_name, g.other_text);
    EXPECT_EQ(array_of(element, g.array_name), g.other_values);

    // Clearing the array has to clear the text too, since both stand for the same value.
    gst_util_set_object_arg(G_OBJECT(element), g.array_name, "<>");
    EXPECT_EQ(text_of(element, g.text_name), "");

    // GLib refuses (and would warn about) an integer outside the range.
    GValue bad = G_VALUE_INIT;
    g_value_init(&bad, GST_TYPE_ARRAY);
    for (int v : g.out_of_range) {
        GValue item = G_VALUE_INIT;
        g_value_init(&item, G_TYPE_INT);
        g_value_set_int(&item, v);
        // The array takes the item over, so the item needs no release of its own.
        gst_value_array_append_and_take_value(&bad, &item);
    }
    // Validation returns true when it had to alter the value. An integer out of range therefore
    // gives true, and the empty list used for perspective passes unaltered and gives false.
    EXPECT_EQ(g_param_value_validate(property, &bad) != FALSE, !g.out_of_range.empty())
        << "the range lets it through";
    g_value_unset(&bad);
    gst_object_unref(element);
}

// The out-of-range lists show the limits: a cut-in or window X below 0, an origin width of 0, a
// negative corner and a negative target height. The row for perspective uses the smallest and
// largest 32-bit integers as valid values.
INSTANTIATE_TEST_SUITE_P(
    Element, TypedGeometryProperty,
    ::testing::Values(
        TypedGeometry{"cut-in",
                      "cut-in-values",
                      "<16, 12, 320, 240>",
                      {16, 12, 320, 240},
                      "1,2,30,40",
                      {1, 2, 30, 40},
                      {-1, 0, 30, 40}},
        TypedGeometry{
            "origin", "origin-values", "<288, 216>", {288, 216}, "64,48", {64, 48}, {0, 48}},
        TypedGeometry{"grid",
                      "grid-values",
                      "<12, 8, 300, 20, 4, 230, 310, 236>",
                      {12, 8, 300, 20, 4, 230, 310, 236},
                      kQuad.c_str(),
                      {3, 2, 59, 4, 1, 45, 62, 47},
                      {0, 0, 0, 0, 0, 0, 0, -3}},
        TypedGeometry{
            "target", "target-values", "<256,192>", {256, 192}, "40,30", {40, 30}, {40, -30}},
        TypedGeometry{"perspective",
                      "perspective-values",
                      "<0, -6, 0, 4>",
                      {0, -6, 0, 4},
                      "-2147483648,2147483647,0,0",
                      {G_MININT, G_MAXINT, 0, 0},
                      {}},
        TypedGeometry{"window",
                      "window-values",
                      "<0, 0, 128, 96>",
                      {0, 0, 128, 96},
                      "5,6,7,8",
                      {5, 6, 7, 8},
                      {-5, 6, 7, 8}}),
    [](const auto& param_info) {
        std::string name = param_info.param.text_name;
        // Property names contain hyphens, which test names may not: cut-in becomes cut_in.
        for (char& c : name) c = c == '-' ? '_' : c;
        return name;
    });

// perspective takes every integer, so no value is out of its range.
TEST(ElementInspect, PerspectiveValuesTakeEveryInteger) {
    GParamSpec* property = find_property("perspective-values");
    ASSERT_NE(property, nullptr);
    // The array's own description holds a second one for its items, and that is where the integer
    // limits are kept.
    GParamSpec* element = GST_PARAM_SPEC_ARRAY_LIST(property)->element_spec;
    EXPECT_EQ(G_PARAM_SPEC_INT(element)->minimum, G_MININT);
    EXPECT_EQ(G_PARAM_SPEC_INT(element)->maximum, G_MAXINT);
}

// The properties a GstController may drive frame by frame are exactly those
// that change no size; every blurb says something of its own.
TEST(ElementInspect, ControllablePropertiesAndDistinctBlurbs) {
    const std::vector<std::string> controllable = {"tone", "invert", "mirror-x", "mirror-y"};
    GObjectClass* klass = G_OBJECT_CLASS(g_type_class_peek(gst_unwarp_get_type()));
    guint count = 0;
    GParamSpec** properties = g_object_class_list_properties(klass, &count);
    std::vector<std::string> blurbs;
    guint own = 0;
    for (guint i = 0; i < count; ++i) {
        // The list also contains what the element inherits from its base classes, whose flags and
        // texts are not decided here.
        if (properties[i]->owner_type != gst_unwarp_get_type()) continue;
        ++own;
        const std::string name = g_param_spec_get_name(properties[i]);
        const bool expected =
            std::find(controllable.begin(), controllable.end(), name) != controllable.end();
        // Compared in both directions: a missing flag on one of the four fails, and so does a flag
        // on any other property.
        EXPECT_EQ((properties[i]->flags & GST_PARAM_CONTROLLABLE) != 0, expected) << name;
        const std::string blurb = g_param_spec_get_blurb(properties[i]);
        EXPECT_EQ(std::count(blurbs.begin(), blurbs.end(), blurb), 0)
            << name << " repeats the blurb '" << blurb << "'";
        // Added after the search, so a text is not counted as a repeat of itself.
        blurbs.push_back(blurb);
    }
    // Only the list belongs to the caller; the descriptions in it belong to the class.
    g_free(properties);
    // Guards the loop: if the owner test matched nothing, the checks above would pass without
    // having looked at a property.
    EXPECT_GE(own, 20u);
}

TEST(ElementInspect, NamesItsAuthor) {
    GstElementFactory* factory = gst_element_factory_find("unwarp");
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_AUTHOR),
                 UNWARP_GST_AUTHOR);
    gst_object_unref(factory);
}

// A GstController drives tone and mirror-x frame by frame: each frame has
// the bytes the library gives for the values at its time.
TEST(ElementControlled, ToneAndMirrorFollowTheirControlSources) {
    Watched w(gst_harness_new("unwarp"));
    set_values(w.h->element, {{"grid", kQuad}, {"target", "40,30"}});
    struct Driven {
        const char* property;
        // tone's values as they are (an absolute binding); mirror-x's as
        // 0 ... 1 onto false ... true (a relative one).
        bool absolute;
        std::vector<double> values;
    };
    // Entry i of a list is the value at second i, to be read together with the expected pairs
    // further down.
    const Driven driven[] = {{"tone", true, {-64.0, 63.0, -32.0}},
                             {"mirror-x", false, {0.0, 1.0, 1.0}}};
    for (const Driven& d : driven) {
        // This source has values only at the moments that were set and does not interpolate, so
        // the frames must carry exactly those times.
        GstControlSource* source = gst_trigger_control_source_new();
        for (std::size_t i = 0; i < d.values.size(); ++i) {
            gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(source),
                                               i * GST_SECOND, d.values[i]);
        }
        ASSERT_TRUE(gst_object_add_control_binding(
            GST_OBJECT(w.h->element),
            d.absolute
                ? gst_direct_control_binding_new_absolute(GST_OBJECT(w.h->element), d.property,
                                                          source)
                : gst_direct_control_binding_new(GST_OBJECT(w.h->element), d.property, source)));
        // The binding holds its own reference to the source.
        gst_object_unref(source);
    }
    gst_harness_set_src_caps_str(w.h, caps_for(Input::gray, 64, 48).c_str());
    const auto frame = noise(64 * 48, 11);
    // (tone, mirror-x) at 0 s, 1 s and 2 s.
    const std::pair<int, int> expected[] = {{-64, 0}, {63, 1}, {-32, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        GstBuffer* buffer = make_buffer(frame, 64, 48, 0, false, false);
        // The time stamp picks the control values: frame 1 carries one second and so gets tone 63
        // with mirroring on.
        GST_BUFFER_PTS(buffer) = i * GST_SECOND;
        ASSERT_EQ(gst_harness_push(w.h, buffer), GST_FLOW_OK);
        GstBuffer* out = gst_harness_pull(w.h);
        ASSERT_NE(out, nullptr);
        const Expected got = read_output(w.h, out);
        gst_buffer_unref(out);

        const auto [tone, mirror] = expected[i];
        const Expected want = library_result(
            [tone = tone, mirror = mirror](void* c) {
                quad(c);
                unwarp_linear(c, tone);
                unwarp_option(c, 0, 0, 0, 0, mirror, 0);
                unwarp_size_target(c, 40, 30);
            },
            frame, false, 40, 30);
        // The input is the same for all three frames, so differences between them come from the
        // controlled values alone.
        EXPECT_TRUE(got.pixels == want.pixels) << "frame " << i;
    }
    EXPECT_EQ(w.next(GST_MESSAGE_WARNING), "");
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first so that GStreamer takes its own options out of the arguments before GoogleTest
    // reads them.
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Registers the element linked into this program, with no plugin behind it; the tests then
    // create it by name. Without it none of them could run, so the program stops here.
    if (!gst_unwarp_register(nullptr)) return 1;
    // appsrc and appsink for the pipeline test, from the installed plugin.
    GError* error = nullptr;
    // Loaded from a fixed path, so the pipeline test does not depend on the plugin search path of
    // the machine.
    GstPlugin* app = gst_plugin_load_file(UNWARP_GST_PLUGINS_DIR "/libgstapp.so", &error);
    if (app == nullptr) {
        std::fprintf(stderr, "cannot load the app plugin: %s\n", error->message);
        return 1;
    }
    // The registry keeps the plugin available, so the reference returned by the load can go.
    gst_object_unref(app);
    const int status = RUN_ALL_TESTS();
    // Only after the last test, since GStreamer cannot be used again once it has been shut down.
    // The status is kept so the result of the tests is still what the program returns.
    gst_deinit();
    return status;
}
