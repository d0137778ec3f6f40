// The tool's results against results known in advance: a 2 x 2 target that
// samples exactly the four calibration corners, and, for richer parameter
// sets, the library called directly with the same parameters.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gray_reader.h"
#include "rgb_reader.h"
#include "test_images.h"
#include "unwarp.h"

namespace unwarp_tools::testing {
namespace {

// ---- Corner picks ----------------------------------------------------------
// On a 16 x 12 ramp the corners (7,2), (13,1), (6,9) and (15,11) hold 39, 29,
// 150 and 191. A 2 x 2 target lands exactly on them, nearest sampling copies
// them, and the flips, inversion and window rearrange them.

struct CornerPickCase {
    // Doubles as the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Inserted after --grid and --target and before the two paths.
    std::vector<std::string> flags;
    // As long as the output has pixels: four bytes for the whole 2 x 2 target, two when a window
    // cuts it down to one row or column.
    std::vector<uint8_t> expected;  // output rows back to back
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be reported as a dump of raw bytes.
void PrintTo(const CornerPickCase& c, std::ostream* os) { *os << c.name; }

// Carries only the parameter. Each test makes its own scratch folder, so cases share no files.
class CornerPick : public ::testing::TestWithParam<CornerPickCase> {};

// The ramp counts up along the rows, so a corner's value is 16 * y + x: (7,2) gives 39 and (15,11)
// gives 191. A wrong byte therefore tells which input pixel was sampled instead.
TEST_P(CornerPick, WritesTheKnownPixels) {
    const CornerPickCase& c = GetParam();
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    // The picks are x,y pairs in the order top left, top right, bottom left, bottom right, so the
    // third pair starts the lower row and does not continue around the outline.
    std::vector<std::string> arguments = {"--grid", "7,2,13,1,6,9,15,11", "--target", "2,2"};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    arguments.insert(arguments.end(), {scratch.path("in.png"), scratch.path("out.png")});

    const ToolRun run = run_tool(scratch, arguments);
    // Ends the case here if the tool failed, with its own message, because reading the output
    // below makes sense only after a successful run.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // A successful run has to stay silent on standard error too; a stray warning or progress line
    // fails the case.
    EXPECT_EQ(run.err, "");
    const Image out = read_gray_image(scratch.path("out.png"));
    // Comparing whole vectors checks the number of pixels along with their values, so a window
    // that lets too many pixels through fails as well.
    EXPECT_EQ(out.samples, c.expected);
}

// Inversion is 255 minus the level: 39, 29, 150 and 191 become 216, 226, 105 and 64. A window is
// x, y, width, height, so 0,0,1,2 keeps 39 and 150. The exchange of width and height by
// --swap-axes cannot show in a square target; the non-square library case further down checks it.
INSTANTIATE_TEST_SUITE_P(
    Flags, CornerPick,
    ::testing::Values(
        CornerPickCase{"plain", {}, {39, 29, 150, 191}},
        CornerPickCase{"mirror_x", {"--mirror-x"}, {29, 39, 191, 150}},
        CornerPickCase{"mirror_y", {"--mirror-y"}, {150, 191, 39, 29}},
        // With swapped axes the rows run backwards unless mirror-x is set,
        // and mirror-y reverses the columns.
        CornerPickCase{"swap_axes", {"--swap-axes"}, {150, 191, 39, 29}},
        CornerPickCase{"swap_axes_mirror_x", {"--swap-axes", "--mirror-x"}, {39, 29, 150, 191}},
        CornerPickCase{"swap_axes_mirror_y", {"--swap-axes", "--mirror-y"}, {191, 150, 29, 39}},
        CornerPickCase{"invert", {"--invert"}, {216, 226, 105, 64}},
        CornerPickCase{"window_left_column", {"--window", "0,0,1,2"}, {39, 150}},
        CornerPickCase{"equals_sign_form", {"--quality=nearest", "--window=0,0,2,1"}, {39, 29}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Against the library -----------------------------------------------------

struct LibraryCase {
    const char* name;
    // Passed to ramp_image, and to reference_image for --dark and --bright, so all the images of a
    // case have the same size.
    int32_t width, height;  // input size
    std::vector<std::string> flags;
    // The size of the written image, after any window and exchange of axes, and so not always the
    // --target numbers. It also sizes the buffer the library writes into.
    int32_t out_width, out_height;
    // Receives the context fresh from unwarp_init and has to spell out what the tool works out by
    // itself, such as the input size and the default grid.
    std::function<void(void*)> configure;  // the same parameters, set directly
    // This and the next field have defaults so that most cases can leave them out; a case that
    // needs only `references` still has to write false here first.
    bool pgm_input = false;
    bool references = false;  // adds --dark and --bright
};

// Same purpose as the printer for CornerPickCase: failures show the case name.
void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class AgainstLibrary : public ::testing::TestWithParam<LibraryCase> {};

// Fills an image with a repeating pattern from base to at most base + spread - 1. That sum must
// stay within 255 or the cast wraps, and spread must not be 0, as it is a divisor. With base 5 and
// spread 40 the samples run 5, 12, 19, 26, 33, 40, 7 and so on.
Image reference_image(int32_t width, int32_t height, int base, int spread) {
    Image image(width, height, 1);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        image.samples[i] =
            static_cast<uint8_t>(base + static_cast<int>(i * 7 % static_cast<std::size_t>(spread)));
    }
    return image;
}

// Runs the tool on files and the library on the same samples in memory, then demands identical
// bytes. No expected pixels are written down, so a change in the library's own arithmetic moves
// both sides together; what is tested is how the tool reads files and turns flags into calls.
TEST_P(AgainstLibrary, MatchesTheLibraryCalledDirectly) {
    const LibraryCase& c = GetParam();
    ScratchDir scratch;
    const Image input = ramp_image(c.width, c.height);
    const std::string input_path = scratch.path(c.pgm_input ? "in.pgm" : "in.png");
    if (c.pgm_input)
        write_pgm_file(input_path, input);
    else
        write_png_file(input_path, input);

    std::vector<std::string> arguments = c.flags;
    // Dark stays within 5 to 44 and bright starts at 180, so at each pixel the bright reference
    // lies well above the dark one.
    const Image dark = reference_image(c.width, c.height, 5, 40);
    const Image bright = reference_image(c.width, c.height, 180, 70);
    if (c.references) {
        write_png_file(scratch.path("dark.png"), dark);
        write_png_file(scratch.path("bright.png"), bright);
        // No separate flag asks for normalisation: giving the two references must be enough to
        // switch it on, which the matching case sets explicitly in its library calls.
        arguments.insert(arguments.end(), {"--dark", scratch.path("dark.png"), "--bright",
                                           scratch.path("bright.png")});
    }
    arguments.insert(arguments.end(), {input_path, scratch.path("out.png")});
    const ToolRun run = run_tool(scratch, arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    void* ctx = nullptr;
    ASSERT_EQ(unwarp_init(&ctx), UNWARP_OK);
    c.configure(ctx);
    // Only bare pointers are passed, without a size. By this point `configure` has set the origin
    // size to the 16 x 12 of the references.
    if (c.references) unwarp_uniform(ctx, dark.samples.data(), bright.samples.data());
    // A mutable copy of the const image, so `input` keeps its samples whatever the call does to
    // its buffer.
    Image frame = input;
    // unwarp_image gets no buffer size, so out_width x out_height must cover what `configure` asks
    // for. A case with numbers that are too small would have the library write past the end.
    Image expected(c.out_width, c.out_height, 1);
    const int32_t status = unwarp_image(ctx, frame.samples.data(), expected.samples.data());
    // Freed before the status is checked, since a failing ASSERT returns from the test at once and
    // would leave the context allocated.
    unwarp_free(ctx);
    ASSERT_EQ(status, UNWARP_OK);

    const Image out = read_gray_image(scratch.path("out.png"));
    // The samples alone cannot tell 6 x 10 from 10 x 6, as both hold 60 bytes, so width and height
    // are compared separately.
    EXPECT_EQ(out.width, c.out_width);
    EXPECT_EQ(out.height, c.out_height);
    EXPECT_EQ(out.samples, expected.samples);
}

// Each entry states its parameters twice, as command-line flags and as library calls, and the two
// have to be changed together. Where a flag is left out, the calls show the default expected of
// the tool.
INSTANTIATE_TEST_SUITE_P(
    Parameters, AgainstLibrary,
    ::testing::Values(LibraryCase{"defaults_are_the_whole_input",
                                  16,
                                  12,
                                  {},
                                  16,
                                  12,
                                  [](void* ctx) {
                                      unwarp_size_origin(ctx, 16, 12);
                                      // The default corners are the centres of the outermost
                                      // pixels, at width - 1 and height - 1, hence 15 and 11 and
                                      // not 16 and 12.
                                      unwarp_grid(ctx, 0, 0, 15, 0, 0, 11, 15, 11);
                                      unwarp_size_target(ctx, 16, 12);
                                  }},
                      LibraryCase{"tilted_bilinear_downscale",
                                  16,
                                  12,
                                  {"--grid", "1,1,15,2,0,11,14,10", "--target", "10,7",
                                   "--perspective", "8,-6,4,10", "--quality", "bilinear"},
                                  10,
                                  7,
                                  [](void* ctx) {
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 1, 1, 15, 2, 0, 11, 14, 10);
                                      unwarp_perspective(ctx, 8, -6, 4, 10);
                                      // Stands for --quality bilinear; the bicubic case below
                                      // passes 2.
                                      unwarp_quality(ctx, 1);
                                      unwarp_size_target(ctx, 10, 7);
                                  }},
                      LibraryCase{"bicubic_mirrored_inverted",
                                  16,
                                  12,
                                  {"--grid", "2,1,14,0,1,11,15,10", "--target", "12,9", "--quality",
                                   "bicubic", "--mirror-x", "--mirror-y", "--invert"},
                                  12,
                                  9,
                                  [](void* ctx) {
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 2, 1, 14, 0, 1, 11, 15, 10);
                                      unwarp_quality(ctx, 2);
                                      // Read together with the other cases, the arguments after
                                      // the context are normalisation, filter, inversion, exchange
                                      // of axes and the two mirrors. Here inversion and both
                                      // mirrors are on.
                                      unwarp_option(ctx, 0, 0, 1, 0, 1, 1);
                                      unwarp_size_target(ctx, 12, 9);
                                  }},
                      LibraryCase{"swapped_axes_with_window",
                                  16,
                                  12,
                                  {"--grid", "1,2,14,1,2,10,13,11", "--target", "8,8",
                                   "--swap-axes", "--window", "1,2,4,5"},
                                  4,
                                  5,
                                  [](void* ctx) {
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 1, 2, 14, 1, 2, 10, 13, 11);
                                      unwarp_option(ctx, 0, 0, 0, 1, 0, 0);
                                      unwarp_size_target(ctx, 8, 8);
                                      // The window's 4 x 5 is the output size in place of the 8 x
                                      // 8 target, and its width stays the output width although
                                      // the axes are swapped.
                                      unwarp_cut_out(ctx, 1, 2, 4, 5);
                                  }},
                      LibraryCase{"full_frame_is_the_source",
                                  20,
                                  14,
                                  {"--cut-in", "2,1,20,14", "--origin", "16,12", "--grid",
                                   "0,0,16,1,1,12,15,11", "--target", "9,6"},
                                  9,
                                  6,
                                  [](void* ctx) {
                                      // The last two numbers are the full frame, 20 x 14, which is
                                      // also the size of the input file. The tool has to accept a
                                      // file larger than the 16 x 12 origin window.
                                      unwarp_cut_in(ctx, 2, 1, 20, 14);
                                      unwarp_size_origin(ctx, 16, 12);
                                      // The corners at x = 16 and y = 12 lie one past the last
                                      // pixel of the origin window, 15 and 11, and the run must
                                      // still succeed.
                                      unwarp_grid(ctx, 0, 0, 16, 1, 1, 12, 15, 11);
                                      unwarp_size_target(ctx, 9, 6);
                                  }},
                      // As high as the origin window: the full frame is not the source,
                      // the origin window is.
                      LibraryCase{"frame_wider_but_as_high_is_not_the_source",
                                  16,
                                  12,
                                  {"--cut-in", "2,0,20,12", "--origin", "16,12", "--grid",
                                   "1,0,15,1,0,11,14,11", "--target", "9,6"},
                                  9,
                                  6,
                                  [](void* ctx) {
                                      // The input file is 16 x 12 although the frame is 20 wide.
                                      // Its height of 12 equals that of the origin window, which
                                      // is what sets this case apart from the previous one.
                                      unwarp_cut_in(ctx, 2, 0, 20, 12);
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 1, 0, 15, 1, 0, 11, 14, 11);
                                      unwarp_size_target(ctx, 9, 6);
                                  }},
                      // The output frame is the target exchanged: 6 wide, 10 high.
                      LibraryCase{
                          "swapped_axes_non_square_target_without_window",
                          16,
                          12,
                          {"--grid", "1,2,14,1,2,10,13,11", "--target", "10,6", "--swap-axes"},
                          6,
                          10,
                          [](void* ctx) {
                              unwarp_size_origin(ctx, 16, 12);
                              unwarp_grid(ctx, 1, 2, 14, 1, 2, 10, 13, 11);
                              unwarp_option(ctx, 0, 0, 0, 1, 0, 0);
                              // The target is given to the library unexchanged, just as on the
                              // command line; the exchange appears only in the 6 x 10 size of the
                              // result.
                              unwarp_size_target(ctx, 10, 6);
                          }},
                      LibraryCase{"origin_window_is_the_source",
                                  16,
                                  12,
                                  {"--cut-in", "0,0,16,12", "--origin", "16,12", "--grid",
                                   "3,3,12,2,2,11,16,12", "--target", "9,6"},
                                  9,
                                  6,
                                  [](void* ctx) {
                                      unwarp_cut_in(ctx, 0, 0, 16, 12);
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 3, 3, 12, 2, 2, 11, 16, 12);
                                      unwarp_size_target(ctx, 9, 6);
                                  }},
                      LibraryCase{"tone_and_smoothing",
                                  16,
                                  12,
                                  {"--tone", "20", "--filter", "smooth"},
                                  16,
                                  12,
                                  [](void* ctx) {
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 0, 0, 15, 0, 0, 11, 15, 11);
                                      unwarp_linear(ctx, 20);
                                      // The second option selects the filter: 1 for smooth here, 2
                                      // for impulse in the next case.
                                      unwarp_option(ctx, 0, 1, 0, 0, 0, 0);
                                      unwarp_size_target(ctx, 16, 12);
                                  }},
                      LibraryCase{"negative_tone_and_impulse_filter",
                                  16,
                                  12,
                                  {"--tone", "-30", "--filter", "impulse", "--target", "11,13"},
                                  11,
                                  13,
                                  [](void* ctx) {
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 0, 0, 15, 0, 0, 11, 15, 11);
                                      // On the command line -30 is an argument of its own that
                                      // begins with a dash, so this case also checks that the tool
                                      // takes it as the value of --tone and not as an option.
                                      unwarp_linear(ctx, -30);
                                      unwarp_option(ctx, 0, 2, 0, 0, 0, 0);
                                      // 11 x 13 from 16 x 12 shrinks the width and enlarges the
                                      // height in one run.
                                      unwarp_size_target(ctx, 11, 13);
                                  }},
                      LibraryCase{"normalised_against_references",
                                  16,
                                  12,
                                  {"--target", "8,6"},
                                  8,
                                  6,
                                  [](void* ctx) {
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 0, 0, 15, 0, 0, 11, 15, 11);
                                      // The leading 1 turns normalisation on; the references
                                      // themselves are handed over by the test body after this
                                      // function returns.
                                      unwarp_option(ctx, 1, 0, 0, 0, 0, 0);
                                      unwarp_size_target(ctx, 8, 6);
                                  },
                                  false,
                                  true},
                      LibraryCase{"pgm_input",
                                  16,
                                  12,
                                  {"--target", "7,9", "--perspective", "0,20,0,-20"},
                                  7,
                                  9,
                                  [](void* ctx) {
                                      unwarp_size_origin(ctx, 16, 12);
                                      unwarp_grid(ctx, 0, 0, 15, 0, 0, 11, 15, 11);
                                      unwarp_perspective(ctx, 0, 20, 0, -20);
                                      unwarp_size_target(ctx, 7, 9);
                                  },
                                  true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The library returns three separate planes while the PNG holds them pixel by pixel, so this
// checks the interleaving and the channel order as well as the values.
TEST(ColourPath, MatchesTheLibraryPlanesInterleaved) {
    ScratchDir scratch;
    const Image mosaic = ramp_image(16, 12);
    write_png_file(scratch.path("mosaic.png"), mosaic);
    const ToolRun run =
        run_tool(scratch, {"--rgb", "--grid", "1,1,15,2,0,11,14,10", "--target", "7,5", "--invert",
                           scratch.path("mosaic.png"), scratch.path("colour.png")});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    void* ctx = nullptr;
    ASSERT_EQ(unwarp_init(&ctx), UNWARP_OK);
    unwarp_size_origin(ctx, 16, 12);
    unwarp_grid(ctx, 1, 1, 15, 2, 0, 11, 14, 10);
    // Only inversion is set, to match --invert, and it has to reach all three colours.
    unwarp_option(ctx, 0, 0, 1, 0, 0, 0);
    unwarp_size_target(ctx, 7, 5);
    Image frame = mosaic;
    // 35 is the 7 x 5 target, one byte per pixel in each plane. It must follow the --target
    // numbers above, because the library is told no buffer size.
    std::vector<uint8_t> red(35), green(35), blue(35);
    const int32_t status =
        unwarp_image_to_rgb(ctx, frame.samples.data(), red.data(), green.data(), blue.data());
    unwarp_free(ctx);
    ASSERT_EQ(status, UNWARP_OK);

    const Image out = read_png_as_rgb(scratch.path("colour.png"));
    // Both sizes are asserted, not just expected, because the loop below indexes 3 * 35 = 105
    // samples and must not run on a smaller image.
    ASSERT_EQ(out.width, 7);
    ASSERT_EQ(out.height, 5);
    // Pixel i occupies bytes 3 * i to 3 * i + 2, so pixel 8 is compared at 24, 25 and 26.
    for (std::size_t i = 0; i < red.size(); ++i) {
        EXPECT_EQ(out.samples[3 * i], red[i]) << "pixel " << i;
        EXPECT_EQ(out.samples[3 * i + 1], green[i]) << "pixel " << i;
        EXPECT_EQ(out.samples[3 * i + 2], blue[i]) << "pixel " << i;
    }
}

// Checks chosen points instead of a whole stored picture: the four corners, positions along one
// grid line as computed by the library, and four points outside the quadrilateral.
TEST(Overlay, DrawsTheQuadrilateralAndTheSamplingGridOverTheSource) {
    ScratchDir scratch;
    const Image input = ramp_image(64, 48);
    write_png_file(scratch.path("in.png"), input);
    const ToolRun run = run_tool(
        scratch, {"--grid", "6,4,58,8,4,44,60,40", "--target", "48,36", "--overlay",
                  scratch.path("overlay.png"), scratch.path("in.png"), scratch.path("out.png")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Image overlay = read_png_as_rgb(scratch.path("overlay.png"));
    // The overlay has the size of the source, 64 x 48, and not that of the 48 x 36 target, so
    // source coordinates can be used on it directly.
    ASSERT_EQ(overlay.width, 64);
    ASSERT_EQ(overlay.height, 48);

    const auto colour_at = [&](int32_t x, int32_t y) {
        const uint8_t* p = overlay.pixel(x, y);
        return std::vector<uint8_t>{p[0], p[1], p[2]};
    };
    const std::vector<uint8_t> red{255, 48, 48}, yellow{255, 224, 0};
    for (const auto& [x, y] :
         std::vector<std::pair<int32_t, int32_t>>{{6, 4}, {58, 8}, {4, 44}, {60, 40}}) {
        EXPECT_EQ(colour_at(x, y), red) << "corner " << x << "," << y;
    }
    // 48 columns give a grid line every 4 output pixels: output row 12 is
    // one, and its sampling positions are drawn where the library says.
    void* ctx = nullptr;
    ASSERT_EQ(unwarp_init(&ctx), UNWARP_OK);
    unwarp_size_origin(ctx, 64, 48);
    unwarp_grid(ctx, 6, 4, 58, 8, 4, 44, 60, 40);
    unwarp_size_target(ctx, 48, 36);
    // Runs over x = 1, 6, ... 46, leaving out output columns 0 and 47, which lie on the sides of
    // the quadrilateral. Of these only 16 and 36 are multiples of 4, so most points fall between
    // the grid's columns and are yellow only if the row's own line is drawn without gaps.
    for (int32_t x = 1; x < 47; x += 5) {
        int32_t sx = 0, sy = 0;
        // Turns an output pixel into the source position it is sampled from, using the same grid
        // and target as the tool's run.
        ASSERT_EQ(unwarp_get_ori_offset(ctx, x, 12, &sx, &sy), UNWARP_OK);
        EXPECT_EQ(colour_at(sx, sy), yellow) << "output pixel " << x << ",12";
    }
    unwarp_free(ctx);
    // Outside the quadrilateral the source shows through unchanged.
    for (const auto& [x, y] :
         std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {63, 0}, {1, 47}, {62, 46}}) {
        const uint8_t level = *input.pixel(x, y);
        // The source is grey, so an untouched pixel has its level in all three channels. The
        // parentheses around the vector keep the macro from splitting its braces at the commas.
        EXPECT_EQ(colour_at(x, y), (std::vector<uint8_t>{level, level, level})) << x << "," << y;
    }
}

// Expects the exact text, newline included, built from the version macros of the header this test
// is compiled with. No image paths are given, so the option must work on its own.
TEST(Version, NamesTheToolAndTheLibraryVersion) {
    ScratchDir scratch;
    const ToolRun run = run_tool(scratch, {"--version"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "unwarp (libunwarp) " + std::to_string(UNWARP_VERSION_MAJOR) + "." +
                           std::to_string(UNWARP_VERSION_MINOR) + "." +
                           std::to_string(UNWARP_VERSION_PATCH) + "\n");
    EXPECT_EQ(run.err, "");
}

// This list is kept by hand, apart from the option table. An option dropped from both the table
// and the help would still be noticed here, and a new option has to be added by hand to be
// covered.
TEST(Help, ListsEveryOptionAndExitsZero) {
    ScratchDir scratch;
    const ToolRun run = run_tool(scratch, {"--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const char* option :
         {"--cut-in", "--origin", "--grid",   "--target",    "--perspective", "--quality",
          "--tone",   "--filter", "--invert", "--swap-axes", "--mirror-x",    "--mirror-y",
          "--window", "--dark",   "--bright", "--rgb",       "--overlay",     "--calibration",
          "-o DIR",   "--quiet",  "--raw",    "--help",      "--version"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    // Asking for help must leave the folder as empty as it was.
    EXPECT_EQ(scratch.entries(), std::set<std::string>{});
}

}  // namespace
}  // namespace unwarp_tools::testing
