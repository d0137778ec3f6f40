// Reading input: through pipes and standard input as well as from files,
// interlaced PNGs, and memory that stays bounded by what a file holds
// rather than by the size its header claims.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gray_reader.h"
#include "test_images.h"

namespace unwarp_tools::testing {
namespace {

const std::vector<std::string> kGeometry = {"--grid", "1,1,12,2,0,10,11,9", "--target", "9,7",
                                            "--quality", "bilinear"};

struct StreamCase {
    const char* name;
    std::function<void(const std::string&, const Image&)> write;
    std::string input_argument;  // empty: the file itself
    bool through_pipe;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class InputStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InputStream, GivesTheSameResultAsTheFile) {
    const StreamCase& c = GetParam();
    ScratchDir scratch;
    const Image input = ramp_image(13, 11);
    write_png_file(scratch.path("plain.png"), input);
    std::vector<std::string> arguments = kGeometry;
    arguments.insert(arguments.end(), {scratch.path("plain.png"), scratch.path("expected.png")});
    ASSERT_EQ(run_tool(scratch, arguments).exit_code, 0);

    c.write(scratch.path("in"), input);
    arguments = kGeometry;
    arguments.insert(arguments.end(), {c.input_argument.empty() ? scratch.path("in")
                                                                 : c.input_argument,
                                       scratch.path("out.png")});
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

INSTANTIATE_TEST_SUITE_P(
    Sources, InputStream,
    ::testing::Values(StreamCase{"interlaced_png_file", kInterlacedPng, "", false},
                      StreamCase{"png_through_dev_stdin_pipe", kPng, "/dev/stdin", true},
                      StreamCase{"png_through_dash_pipe", kPng, "-", true},
                      StreamCase{"interlaced_png_through_pipe", kInterlacedPng, "-", true},
                      StreamCase{"pgm_through_pipe", kPgm, "-", true},
                      StreamCase{"pgm_on_redirected_stdin", kPgm, "-", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Headers that claim 46340 x 46340 (2.1 GB, just within the library's limit)
// over a few bytes of data: reading fails as truncated within a memory cap
// far below the claimed size.
struct ClaimCase {
    const char* name;
    std::function<void(const std::string&)> write;
    bool through_pipe;
    bool as_reference;  // given as --dark instead of the input
    std::string message;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class HugeClaim : public ::testing::TestWithParam<ClaimCase> {};

constexpr uint32_t kClaimedSide = 46340;
constexpr int kMemoryCapMb = 512;

TEST_P(HugeClaim, FailsAsTruncatedWithinTheMemoryCap) {
    const ClaimCase& c = GetParam();
    ScratchDir scratch;
    c.write(scratch.path("claim"));
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    std::vector<std::string> arguments;
    if (c.as_reference) arguments = {"--dark", scratch.path("claim"), scratch.path("in.png")};
    else arguments = {c.through_pipe ? "-" : scratch.path("claim")};
    arguments.push_back(scratch.path("out.png"));

    RunOptions options;
    options.stdin_file = scratch.path("claim");
    options.stdin_through_pipe = c.through_pipe;
    options.memory_limit_mb = kMemoryCapMb;
    const ToolRun run = run_tool(scratch, arguments, options);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
}

const auto kClaimingPgm = [](const std::string& p) {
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
    ASSERT_NE(frame, std::string::npos);
    // Marker, length (2), precision (1), then height and width (2 each).
    for (std::size_t at : {frame + 5, frame + 7}) {
        bytes[at] = static_cast<char>(kClaimedSide >> 8);
        bytes[at + 1] = static_cast<char>(kClaimedSide & 0xFF);
    }
    write_text_file(p, bytes);
};

INSTANTIATE_TEST_SUITE_P(
    Readers, HugeClaim,
    ::testing::Values(
        ClaimCase{"pgm_file", kClaimingPgm, false, false, "truncated PGM data (100 of "},
        ClaimCase{"pgm_pipe", kClaimingPgm, true, false, "standard input: truncated PGM data"},
        ClaimCase{"pgm_reference", kClaimingPgm, false, true, "truncated PGM data (100 of "},
        ClaimCase{"png_file", kClaimingPng, false, false, "truncated PNG data"},
        ClaimCase{"png_pipe", kClaimingPng, true, false,
                  "standard input: truncated PNG (the data ends after "},
        ClaimCase{"jpeg_file", kClaimingJpeg, false, false, "truncated JPEG data ("},
        ClaimCase{"jpeg_pipe", kClaimingJpeg, true, false, "standard input: truncated JPEG data ("},
        ClaimCase{"jpeg_reference", kClaimingJpeg, false, true, "truncated JPEG data ("},
        ClaimCase{"png_reference", kClaimingPng, false, true, "truncated PNG data"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace unwarp_tools::testing
