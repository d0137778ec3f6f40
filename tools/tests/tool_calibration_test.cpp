// Parameters from a --calibration JSON file: the same result as the same
// options on the command line, and options given there win over the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gray_reader.h"
#include "test_images.h"

namespace unwarp_tools::testing {
namespace {

// The origin agrees with the 16 x 12 ramp that the tests write as in.png. The window is 9 x 6 at
// (1, 1) inside the 12 x 9 target, so a run with it gives 54 samples. "invert": false must act
// like leaving the option out, since the flags it is compared with have no --invert.
const char* const kCalibration = R"({
  "origin": [16, 12],
  "grid": [1, 1, 15, 2, 0, 11, 14, 10],
  "perspective": [8, -6, 4, 10],
  "target": [12, 9],
  "quality": "bicubic",
  "tone": 12,
  "filter": "smooth",
  "window": [1, 1, 9, 6],
  "mirror-x": true,
  "invert": false
})";

// The caller must have written in.png first. The samples are returned as a copy, so a later run
// may overwrite out.png.
std::vector<uint8_t> rectified(const ScratchDir& scratch, std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {scratch.path("in.png"), scratch.path("out.png")});
    const ToolRun run = run_tool(scratch, arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // A failed run gives an empty vector rather than whatever an earlier run left in out.png. Two
    // failed runs would compare equal, which is why the tests check the size of one result before
    // comparing.
    return run.exit_code == 0 ? read_gray_image(scratch.path("out.png")).samples
                              : std::vector<uint8_t>{};
}

TEST(Calibration, FileActsAsTheSameOptions) {
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    write_text_file(scratch.path("calibration.json"), kCalibration);
    const std::vector<uint8_t> from_flags =
        rectified(scratch, {"--origin", "16,12", "--grid", "1,1,15,2,0,11,14,10", "--perspective",
                            "8,-6,4,10", "--target", "12,9", "--quality", "bicubic", "--tone", "12",
                            "--filter", "smooth", "--window", "1,1,9,6", "--mirror-x"});
    ASSERT_EQ(from_flags.size(), 54u);
    EXPECT_EQ(rectified(scratch, {"--calibration", scratch.path("calibration.json")}), from_flags);
}

TEST(Calibration, StandardInputActsAsTheFile) {
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    write_text_file(scratch.path("calibration.json"), kCalibration);
    const std::vector<uint8_t> from_file =
        rectified(scratch, {"--calibration", scratch.path("calibration.json")});
    ASSERT_EQ(from_file.size(), 54u);
    const ToolRun run =
        run_tool(scratch, {"--calibration", "-", scratch.path("in.png"), scratch.path("out.png")},
                 {scratch.path("calibration.json"), true});
    // The first run left its own result in out.png, so comparing that file after a failed run
    // would prove nothing.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_gray_image(scratch.path("out.png")).samples, from_file);
}

TEST(Calibration, CommandLineOptionsOverrideTheFile) {
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    write_text_file(scratch.path("calibration.json"), kCalibration);
    // There is no --window here: the run below replaces the file's window with 0,0,10,7, which
    // covers the whole 10 x 7 target and so equals no window. Tone, filter and mirror-x are not
    // given again there and must still come from the file, with mirror-y added to them.
    const std::vector<uint8_t> from_flags =
        rectified(scratch, {"--origin", "16,12", "--grid", "1,1,15,2,0,11,14,10", "--perspective",
                            "8,-6,4,10", "--target", "10,7", "--quality", "bilinear", "--tone",
                            "12", "--filter", "smooth", "--mirror-x", "--mirror-y"});
    ASSERT_EQ(from_flags.size(), 70u);
    EXPECT_EQ(
        rectified(scratch, {"--calibration", scratch.path("calibration.json"), "--target", "10,7",
                            "--quality", "bilinear", "--window", "0,0,10,7", "--mirror-y"}),
        from_flags);
}

TEST(Calibration, RefusedValueFromTheFileIsNamedAsSuch) {
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    write_text_file(scratch.path("c.json"), R"({"tone": 64})");
    const ToolRun run = run_tool(scratch, {"--calibration", scratch.path("c.json"),
                                           scratch.path("in.png"), scratch.path("out.png")});
    EXPECT_EQ(run.exit_code, 5);
    // The message writes the JSON value in command-line form, so the part in brackets is what
    // tells the user where it came from.
    EXPECT_NE(run.err.find("--tone 64 (from " + scratch.path("c.json") + "): rejected"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace unwarp_tools::testing
