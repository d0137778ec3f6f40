// Reading input: through pipes and standard input as well as from files,
// interlaced PNGs, JPEG and colour images converted to gray, and memory
// that stays bounded by what a file holds rather than by the size its
// header claims.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gray_reader.h"
#include "test_images.h"
#include "unwarp.h"

namespace unwarp_tools::testing {
namespace {

// The corner points reach x = 12 and y = 10, the last column and row of the 13 x 11 ramp, so they
// also fit the 16 x 12 images below. An input smaller than 13 x 11 would need other points.
const std::vector<std::string> kGeometry = {"--grid", "1,1,12,2,0,10,11,9", "--target",
                                            "9,7",    "--quality",          "bilinear"};

struct StreamCase {
    const char* name;
    // Writes the image to the given path, which is "in" without an extension, so the name tells
    // the tool nothing about the format.
    std::function<void(const std::string&, const Image&)> write;
    std::string input_argument;  // empty: the file itself
    bool through_pipe;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class InputStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InputStream, GivesTheSameResultAsTheFile) {
    const StreamCase& c = GetParam();
    ScratchDir scratch;
    const Image input = ramp_image(13, 11);
    // The expected result comes from the tool itself, fed the same pixels as an ordinary PNG file.
    // The test therefore shows that the input routes agree, not that the rectification is right.
    write_png_file(scratch.path("plain.png"), input);
    std::vector<std::string> arguments = kGeometry;
    arguments.insert(arguments.end(), {scratch.path("plain.png"), scratch.path("expected.png")});
    ASSERT_EQ(run_tool(scratch, arguments).exit_code, 0);

    c.write(scratch.path("in"), input);
    arguments = kGeometry;
    arguments.insert(arguments.end(),
                     {c.input_argument.empty() ? scratch.path("in") : c.input_argument,
                      scratch.path("out.png")});
    // Standard input is attached in every case, even when the tool is given a path. With
    // through_pipe false it is the file itself, redirected.
    const ToolRun run = run_tool(scratch, arguments, {scratch.path("in"), c.through_pipe});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_gray_image(scratch.path("out.png")).samples,
              read_gray_image(scratch.path("expected.png")).samples);
}

const auto kPng = [](const std::string& p, const Image& i) { write_png_file(p, i); };
const auto kInterlacedPng = [](const std::string& p, const Image& i) {
    write_interlaced_png_file(p, i);
};
const auto kPgm = [](const std::string& p, const Image& i) { write_pgm_file(p, i); };

// The last two cases differ in through_pipe alone: the same PGM and the same "-", once from a pipe
// and once from a redirected file. The case names become part of the test names, so they must be
// unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sources, InputStream,
    ::testing::Values(StreamCase{"interlaced_png_file", kInterlacedPng, "", false},
                      StreamCase{"png_through_dev_stdin_pipe", kPng, "/dev/stdin", true},
                      StreamCase{"png_through_dash_pipe", kPng, "-", true},
                      StreamCase{"interlaced_png_through_pipe", kInterlacedPng, "-", true},
                      StreamCase{"pgm_through_pipe", kPgm, "-", true},
                      StreamCase{"pgm_on_redirected_stdin", kPgm, "-", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Colour and JPEG ----------------------------------------------------------
// Colours and the gray that OpenCV's conversion (which unwarp-calibrate
// uses) gives for them.
struct KnownGray {
    uint8_t red, green, blue, gray;
};
// The grays are rounded, not cut off: {10, 200, 30} gives 2.99 + 117.4 + 3.42 = 123.81, listed as
// 124, and pure green gives 149.685, listed as 150. A reader that truncates would fail on these.
constexpr KnownGray kKnownGrays[] = {
    {255, 0, 0, 76},    {0, 255, 0, 150},   {0, 0, 255, 29},   {255, 255, 255, 255},
    {10, 200, 30, 124}, {200, 30, 90, 88},  {17, 99, 250, 92}, {128, 128, 0, 113},
    {3, 7, 11, 6},      {250, 240, 5, 216},
};

// A 16 x 12 colour image cycling through kKnownGrays, and its gray.
Image known_colour_image() {
    Image image(16, 12, 3);
    for (std::size_t i = 0; i < 16 * 12; ++i) {
        // i / 16 is the row. As 7 and the table's 10 entries share no factor, ten neighbouring
        // pixels in a row visit all of them: entries 0, 7, 4 and so on. The row term moves the
        // pattern on, so pixel 16 takes entry (112 + 1) % 10 = 3.
        const KnownGray& k = kKnownGrays[(i * 7 + i / 16) % std::size(kKnownGrays)];
        image.samples[3 * i] = k.red;
        image.samples[3 * i + 1] = k.green;
        image.samples[3 * i + 2] = k.blue;
    }
    return image;
}

Image known_gray_image() {
    Image image(16, 12, 1);
    for (std::size_t i = 0; i < 16 * 12; ++i) {
        // The index must stay the same expression as in known_colour_image, or the two images no
        // longer match pixel by pixel.
        image.samples[i] = kKnownGrays[(i * 7 + i / 16) % std::size(kKnownGrays)].gray;
    }
    return image;
}

// block_image as RGB with equal channels: a colour JPEG that decodes
// exactly.
Image gray_as_rgb(const Image& gray) {
    Image image(gray.width, gray.height, 3);
    for (std::size_t i = 0; i < gray.samples.size(); ++i) {
        // The three weights add up to 1, so equal channels convert back to the value they came
        // from: 100 gives 29.9 + 58.7 + 11.4 = 100.
        for (std::size_t c = 0; c < 3; ++c) image.samples[3 * i + c] = gray.samples[i];
    }
    return image;
}

struct ColourCase {
    const char* name;
    std::function<void(const std::string&)> write;
    Image gray;        // what the file must read as
    std::string note;  // on standard error, after the file name; empty: none
    bool through_pipe = false;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourAndJpeg : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourAndJpeg, ReadsAsTheGrayImageAndSaysSo) {
    const ColourCase& c = GetParam();
    ScratchDir scratch;
    // The expected gray goes through the tool as a plain gray PNG first, so both outputs have had
    // the same rectification and a difference points to how the input was read.
    write_png_file(scratch.path("gray.png"), c.gray);
    std::vector<std::string> arguments = kGeometry;
    arguments.insert(arguments.end(), {scratch.path("gray.png"), scratch.path("expected.png")});
    ASSERT_EQ(run_tool(scratch, arguments).exit_code, 0);

    c.write(scratch.path("in"));
    arguments = kGeometry;
    arguments.insert(arguments.end(),
                     {c.through_pipe ? "-" : scratch.path("in"), scratch.path("out.png")});
    const ToolRun run = run_tool(scratch, arguments, {scratch.path("in"), c.through_pipe});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string name = c.through_pipe ? "standard input" : scratch.path("in");
    // All of standard error is compared, so an extra line fails as well as a missing one. For the
    // piped RGB case it must read "unwarp: standard input: RGB PNG converted to gray (0.299 R +
    // 0.587 G + 0.114 B)".
    EXPECT_EQ(run.err, c.note.empty() ? "" : "unwarp: " + name + ": " + c.note + "\n");
    EXPECT_EQ(read_gray_image(scratch.path("out.png")).samples,
              read_gray_image(scratch.path("expected.png")).samples);
}

const std::string kConverted = " converted to gray (0.299 R + 0.587 G + 0.114 B)";

// Input that is already gray without alpha, as in the two gray JPEG cases, must produce no note.
// Gray with alpha gets a note of its own, as its samples stay as they are and just the alpha goes.
INSTANTIATE_TEST_SUITE_P(
    Formats, ColourAndJpeg,
    ::testing::Values(
        ColourCase{"rgb_png", [](const std::string& p) { write_png_file(p, known_colour_image()); },
                   known_gray_image(), "RGB PNG" + kConverted},
        ColourCase{"rgba_png",
                   [](const std::string& p) { write_png_with_alpha(p, known_colour_image()); },
                   known_gray_image(), "RGBA PNG" + kConverted},
        ColourCase{"palette_png",
                   [](const std::string& p) { write_palette_png(p, known_colour_image()); },
                   known_gray_image(), "palette PNG" + kConverted},
        ColourCase{"gray_png_with_alpha",
                   [](const std::string& p) { write_png_with_alpha(p, ramp_image(16, 12)); },
                   ramp_image(16, 12), "grayscale PNG with alpha: alpha dropped"},
        ColourCase{"rgb_png_through_pipe",
                   [](const std::string& p) { write_png_file(p, known_colour_image()); },
                   known_gray_image(), "RGB PNG" + kConverted, true},
        ColourCase{"gray_jpeg",
                   [](const std::string& p) { write_jpeg_file(p, block_image(16, 12)); },
                   block_image(16, 12), ""},
        ColourCase{"gray_jpeg_through_pipe",
                   [](const std::string& p) { write_jpeg_file(p, block_image(16, 12)); },
                   block_image(16, 12), "", true},
        ColourCase{
            "colour_jpeg",
            [](const std::string& p) { write_jpeg_file(p, gray_as_rgb(block_image(16, 12))); },
            block_image(16, 12), "colour JPEG" + kConverted}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The photo unwarp-calibrate's README example calibrates, with the options
// it prints for it: the printed command runs as printed.
TEST(CalibrationPhoto, RectifiesWithThePrintedOptions) {
    ScratchDir scratch;
    // The photo is read from the source tree, so the tests need that tree in place when they run,
    // not just when they are built.
    const std::string photo = std::string(UNWARP_SOURCE_DIR) + "/python/tests/data/left01.jpg";
    const ToolRun run =
        run_tool(scratch, {"--origin", "640,480", "--grid", "228,77,534,65,234,269,530,285",
                           "--perspective", "-1,13,-4,13", "--target", "307,205", "--quality",
                           "bilinear", photo, scratch.path("out.png")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // A colour JPEG would leave a conversion note here, so this also shows that the photo is read
    // as gray.
    EXPECT_EQ(run.err, "");

    Image frame = read_gray_image(photo);
    // The library is told 640 x 480 and handed a bare pointer, so the size is settled first.
    // Stopping here also comes before the context exists, so nothing is left to free.
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 480);
    void* ctx = nullptr;
    ASSERT_EQ(unwarp_init(&ctx), UNWARP_OK);
    // These calls repeat the command's options by hand, with quality 1 for "bilinear". A change to
    // either side has to be made on both.
    unwarp_size_origin(ctx, 640, 480);
    unwarp_grid(ctx, 228, 77, 534, 65, 234, 269, 530, 285);
    unwarp_perspective(ctx, -1, 13, -4, 13);
    unwarp_quality(ctx, 1);
    unwarp_size_target(ctx, 307, 205);
    std::vector<uint8_t> expected(307 * 205);
    // EXPECT rather than ASSERT: a failure must not return before unwarp_free.
    EXPECT_EQ(unwarp_image(ctx, frame.samples.data(), expected.data()), UNWARP_OK);
    unwarp_free(ctx);
    const Image out = read_gray_image(scratch.path("out.png"));
    EXPECT_EQ(out.width, 307);
    EXPECT_EQ(out.height, 205);
    EXPECT_EQ(out.samples, expected);
}

// A JPEG file is decoded as it is read: 2 GB of zeros after its end cost
// no memory.
TEST(JpegFile, IsReadNoFurtherThanItsEnd) {
    ScratchDir scratch;
    write_jpeg_file(scratch.path("in.jpg"), block_image(16, 12));
    // Growing a file this way fills it with zeros, which take up little disk space where the file
    // system supports sparse files. The cast comes before the shift because 2 << 30 does not fit a
    // 32-bit int.
    std::filesystem::resize_file(scratch.path("in.jpg"), uint64_t{2} << 30);
    RunOptions options;
    // An eighth of the file's 2048 MB, so a tool that loaded the whole file would run out.
    options.memory_limit_mb = 256;
    const ToolRun run =
        run_tool(scratch, {scratch.path("in.jpg"), scratch.path("out.png")}, options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// Headers that claim 46340 x 46340 (2.1 GB, just within the library's limit)
// over a few bytes of data: reading fails as truncated within a memory cap
// far below the claimed size; a reference, whose size must be the source
// frame's, is refused by the size its header claims (exit 4) before that.
struct ClaimCase {
    const char* name;
    std::function<void(const std::string&)> write;
    bool through_pipe;
    bool as_reference;  // given as --dark instead of the input
    // A part of the message that must appear; the pipe cases include "standard input" so that the
    // name given to the source is checked too.
    std::string message;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class HugeClaim : public ::testing::TestWithParam<ClaimCase> {};

// 46340 squared is 2,147,395,600, just under 2^31; 46341 squared would be over it. kClaimingPgm
// and kClaimedReference spell the number out, so they must change with it.
constexpr uint32_t kClaimedSide = 46340;
constexpr int kMemoryCapMb = 512;
const std::string kClaimedReference =
    "is 46340x46340 but the parameters imply a 16x12 source frame";

TEST_P(HugeClaim, FailsAsTruncatedWithinTheMemoryCap) {
    const ClaimCase& c = GetParam();
    ScratchDir scratch;
    c.write(scratch.path("claim"));
    // This valid frame is what makes the source size 16x12 in kClaimedReference. The cases without
    // a reference do not use it.
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    std::vector<std::string> arguments;
    if (c.as_reference)
        arguments = {"--dark", scratch.path("claim"), scratch.path("in.png")};
    else
        arguments = {c.through_pipe ? "-" : scratch.path("claim")};
    arguments.push_back(scratch.path("out.png"));

    RunOptions options;
    options.stdin_file = scratch.path("claim");
    options.stdin_through_pipe = c.through_pipe;
    options.memory_limit_mb = kMemoryCapMb;
    const ToolRun run = run_tool(scratch, arguments, options);
    EXPECT_EQ(run.exit_code, c.as_reference ? 4 : 3) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
}

const auto kClaimingPgm = [](const std::string& p) {
    // The 100 bytes of data are the "100 of " that the pgm_file case looks for.
    write_text_file(p, "P5\n46340 46340\n255\n" + std::string(100, 'x'));
};
const auto kClaimingPng = [](const std::string& p) {
    write_truncated_png_file(p, kClaimedSide, kClaimedSide);
};

// A small JPEG whose frame header is changed to claim 46340 x 46340.
const auto kClaimingJpeg = [](const std::string& p) {
    write_jpeg_file(p + ".small", ramp_image(16, 16));
    std::string bytes = read_text_file(p + ".small");
    std::remove((p + ".small").c_str());
    const std::size_t frame = bytes.find("\xFF\xC0");  // baseline frame header
    // A failed ASSERT returns from this lambda alone; the test would go on without the claiming
    // file having been written.
    ASSERT_NE(frame, std::string::npos);
    // Marker, length (2), precision (1), then height and width (2 each).
    for (std::size_t at : {frame + 5, frame + 7}) {
        // JPEG stores sizes with the high byte first: 46340 is 0xB504, so the bytes become B5 04.
        // Height and width get the same value.
        bytes[at] = static_cast<char>(kClaimedSide >> 8);
        bytes[at + 1] = static_cast<char>(kClaimedSide & 0xFF);
    }
    write_text_file(p, bytes);
};

// Each of the three formats is tried as a file, through a pipe and as a reference, since the
// expected message differs between those routes.
INSTANTIATE_TEST_SUITE_P(
    Readers, HugeClaim,
    ::testing::Values(
        ClaimCase{"pgm_file", kClaimingPgm, false, false, "truncated PGM data (100 of "},
        ClaimCase{"pgm_pipe", kClaimingPgm, true, false, "standard input: truncated PGM data"},
        ClaimCase{"pgm_reference", kClaimingPgm, false, true, kClaimedReference},
        ClaimCase{"png_file", kClaimingPng, false, false, "truncated PNG data"},
        ClaimCase{"png_pipe", kClaimingPng, true, false,
                  "standard input: truncated PNG (the data ends after "},
        ClaimCase{"jpeg_file", kClaimingJpeg, false, false, "truncated JPEG data ("},
        ClaimCase{"jpeg_pipe", kClaimingJpeg, true, false, "standard input: truncated JPEG data ("},
        ClaimCase{"jpeg_reference", kClaimingJpeg, false, true, kClaimedReference},
        ClaimCase{"png_reference", kClaimingPng, false, true, kClaimedReference}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace unwarp_tools::testing
