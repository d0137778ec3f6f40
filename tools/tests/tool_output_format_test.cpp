// The output's format follows its name: PNG, PGM or JPEG, and any other
// extension is refused before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "gray_reader.h"
#include "test_images.h"

namespace unwarp_tools::testing {
namespace {

// The expected outcome of a run, which decides the checks made on it: the three formats lead to a
// test of the file's first bytes and then of its pixels, while refused takes a separate branch
// that expects no output at all.
enum class Written { png, pgm, jpeg, refused };

struct FormatCase {
    const char* name;
    std::string output;  // the OUTPUT argument, inside the scratch folder
    // Passed to the tool as they stand, ahead of the input and output paths; unlike the output
    // name, they get no scratch folder put in front.
    std::vector<std::string> flags;
    Written written;
    // Searched for anywhere in the error output, so a fragment is enough; left empty where the run
    // should succeed, as it is not looked at then.
    std::string message;  // part of the refusal's message
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class OutputFormat : public ::testing::TestWithParam<FormatCase> {};

// A file shorter than count gives a shorter string, so a truncated output fails the comparison
// instead of throwing.
std::string leading_bytes(const std::string& path, std::size_t count) {
    return read_text_file(path).substr(0, count);
}

// Walks a's samples and indexes b alike, so b must hold at least as many; the caller asserts equal
// width and height first. Samples 10 and 12 differ by 2, and an empty image gives 0.
int largest_difference(const Image& a, const Image& b) {
    int largest = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        largest = std::max(largest, std::abs(int{a.samples[i]} - int{b.samples[i]}));
    }
    return largest;
}

TEST_P(OutputFormat, FollowsTheExtension) {
    const FormatCase& c = GetParam();
    ScratchDir scratch;
    // Blocks of one value: JPEG at quality 100 keeps them.
    write_png_file(scratch.path("in.png"), block_image(32, 24));
    // The reference comes from the same tool without flags, so a later difference is down to the
    // flags or the format rather than to the image processing.
    ASSERT_EQ(run_tool(scratch, {scratch.path("in.png"), scratch.path("expected.png")}).exit_code,
              0);
    const Image expected = read_gray_image(scratch.path("expected.png"));

    std::vector<std::string> arguments = c.flags;
    arguments.push_back(scratch.path("in.png"));
    arguments.push_back(scratch.path(c.output));
    const ToolRun run = run_tool(scratch, arguments);
    const std::string written = scratch.path(c.output);
    if (c.written == Written::refused) {
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(written));
        // The exact listing also catches a stray overlay or temporary file, which the check on the
        // output's own name would miss.
        EXPECT_EQ(scratch.entries(), (std::set<std::string>{"in.png", "expected.png"}));
        return;
    }
    ASSERT_EQ(run.exit_code, 0) << run.err;
    switch (c.written) {
        // The escape \x89 ends at the P, which is no hexadecimal digit, and the signature holds no
        // zero byte, so comparing with a plain literal covers all 8 bytes.
        case Written::png: EXPECT_EQ(leading_bytes(written, 8), "\x89PNG\r\n\x1a\n"); break;
        case Written::pgm: EXPECT_EQ(leading_bytes(written, 3), "P5\n"); break;
        case Written::jpeg: EXPECT_EQ(leading_bytes(written, 3), "\xff\xd8\xff"); break;
        // Refused cases have already returned; the label keeps the switch complete over the
        // enumeration.
        case Written::refused: break;
    }
    const Image image = read_gray_image(written);
    ASSERT_EQ(image.width, expected.width);
    ASSERT_EQ(image.height, expected.height);
    // JPEG is lossy; at quality 100 a block of one value stays within 1.
    EXPECT_LE(largest_difference(image, expected), c.written == Written::jpeg ? 1 : 0);
}

// The tolerance of 1 in the pixel comparison counts on this quality, so the JPEG cases that are to
// succeed pass it.
const std::vector<std::string> kBest = {"--jpeg-quality", "100"};

// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores. The overlay cases pair a valid out.png with a bad overlay name, so only the overlay
// can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Tool, OutputFormat,
    ::testing::Values(
        FormatCase{"png", "out.png", {}, Written::png, ""},
        FormatCase{"png_capitals", "out.PNG", {}, Written::png, ""},
        FormatCase{"pgm", "out.pgm", {}, Written::pgm, ""},
        FormatCase{"jpg", "out.jpg", kBest, Written::jpeg, ""},
        FormatCase{"jpeg", "out.jpeg", kBest, Written::jpeg, ""},
        FormatCase{"jpg_capitals", "out.JPG", kBest, Written::jpeg, ""},
        FormatCase{"two_dots", "out.tar.png", {}, Written::png, ""},
        FormatCase{"tif", "out.tif", {}, Written::refused, "unknown extension '.tif'"},
        FormatCase{"gif", "out.gif", {}, Written::refused, ".png, .pgm, .jpg or .jpeg"},
        FormatCase{"png_backup", "out.png.bak", {}, Written::refused, "unknown extension '.bak'"},
        FormatCase{"no_extension", "out", {}, Written::refused, "no extension"},
        FormatCase{
            "overlay_tif", "out.png", {"--overlay", "overlay.tif"}, Written::refused, "--overlay"},
        FormatCase{
            "rgb_as_pgm", "out.pgm", {"--rgb"}, Written::refused, "PGM holds grayscale only"},
        FormatCase{"overlay_as_pgm",
                   "out.png",
                   {"--overlay", "overlay.pgm"},
                   Written::refused,
                   "PGM holds grayscale only"},
        FormatCase{"quality_zero",
                   "out.jpg",
                   {"--jpeg-quality", "0"},
                   Written::refused,
                   "--jpeg-quality 0: N must lie in 1..100"},
        FormatCase{"quality_above",
                   "out.jpg",
                   {"--jpeg-quality", "101"},
                   Written::refused,
                   "N must lie in 1..100"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The quality reaches the encoder: a detailed image takes fewer bytes at a
// lower quality, and an RGB output (--rgb, --overlay) is written as JPEG too.
TEST(OutputFormatJpeg, QualityAndColour) {
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(64, 48));
    for (const char* quality : {"20", "95"}) {
        const ToolRun run = run_tool(scratch, {"--jpeg-quality", quality, scratch.path("in.png"),
                                               scratch.path(std::string("q") + quality + ".jpg")});
        // Stops here on failure, since file_size below throws for a file that does not exist.
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_LT(std::filesystem::file_size(scratch.path("q20.jpg")),
              std::filesystem::file_size(scratch.path("q95.jpg")));

    const ToolRun colour = run_tool(scratch, {"--rgb", "--overlay", scratch.path("overlay.jpeg"),
                                              scratch.path("in.png"), scratch.path("rgb.jpg")});
    ASSERT_EQ(colour.exit_code, 0) << colour.err;
    for (const char* name : {"rgb.jpg", "overlay.jpeg"}) {
        EXPECT_EQ(leading_bytes(scratch.path(name), 3), "\xff\xd8\xff") << name;
        std::string conversion;
        // The leading bytes are the same for gray and colour JPEGs, so the text the reader stores
        // through the pointer serves as the sign of colour; the pixels themselves are not needed.
        read_gray_image(scratch.path(name), &conversion);
        EXPECT_FALSE(conversion.empty()) << name << " is not a colour JPEG";
    }
}

}  // namespace
}  // namespace unwarp_tools::testing
