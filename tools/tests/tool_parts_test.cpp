// Parts of the tool tested on their own: the same-file check's work grows
// linearly with the number of files, the progress line counts the set-up
// in its frame rate, and the help text and option table agree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "distinct_files.h"
#include "memory_limit.h"
#include "option_table.h"
#include "progress_line.h"
#include "test_images.h"
#include "tool_error.h"

namespace unwarp_tools::testing {
namespace {

int lookups = 0;

int counting_stat(const char* path, struct stat* status) {
    ++lookups;
    return ::stat(path, status);
}

TEST(DistinctFiles, LooksUpEachFileOnceAndEachNewFilesFolderOnce) {
    ScratchDir scratch;
    constexpr int kFiles = 300;
    std::vector<std::string> inputs, outputs;
    for (int i = 0; i < kFiles; ++i) {
        inputs.push_back(scratch.path("in" + std::to_string(i) + ".png"));
        write_text_file(inputs.back(), "x");
        outputs.push_back(scratch.path("out" + std::to_string(i) + ".png"));  // not there yet
    }
    lookups = 0;
    require_distinct_files(inputs, outputs, &counting_stat);
    // Each input once, each output once, and the outputs' folder once.
    EXPECT_EQ(lookups, 2 * kFiles + 1);
}

TEST(DistinctFiles, StillFindsAnOutputThatIsAnInputAmongMany) {
    ScratchDir scratch;
    std::vector<std::string> inputs, outputs;
    for (int i = 0; i < 50; ++i) {
        inputs.push_back(scratch.path("in" + std::to_string(i) + ".png"));
        write_text_file(inputs.back(), "x");
        outputs.push_back(scratch.path("out" + std::to_string(i) + ".png"));
    }
    outputs[37] = scratch.path("./in12.png");
    try {
        require_distinct_files(inputs, outputs);
        ADD_FAILURE() << "not refused";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()), "'" + outputs[37] +
                                                 "' is the same file as the input '" + inputs[12] +
                                                 "': writing it would overwrite the input");
    }
}

// A clock the test moves by hand.
std::chrono::steady_clock::time_point fake_now;

std::string drawn(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
    return text;
}

TEST(ProgressLine, ShowsTheSetUpFromTheStartAndCountsItInTheRate) {
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    fake_now = std::chrono::steady_clock::time_point{};
    {
        ProgressLine line(terminal, [] { return fake_now; });
        line.setting_up("listing inputs");
        EXPECT_NE(drawn(terminal).find("setting up: listing inputs"), std::string::npos);
        fake_now += std::chrono::seconds(8);  // a slow set-up
        line.begin_frames(4);
        EXPECT_NE(drawn(terminal).find("0/4 frames"), std::string::npos);
        fake_now += std::chrono::seconds(2);
        line.frame_done();
        line.frame_done();
        // 2 frames in 10 s since the start: 0.2 frames/s, 2 frames left.
        EXPECT_NE(drawn(terminal).find("2/4 frames, 0.2 frames/s, 0:10 left"), std::string::npos)
            << drawn(terminal);
        line.finish();
    }
    std::fclose(terminal);
}

TEST(OptionTable, HelpShowsEveryOptionAndEveryCalibrationKey) {
    const std::string help = usage_text();
    // The help with its line breaks and indentation folded into spaces.
    std::string flat;
    for (char c : help) {
        const char folded = c == '\n' ? ' ' : c;
        if (!(folded == ' ' && !flat.empty() && flat.back() == ' ')) flat += folded;
    }
    const std::size_t keys = flat.find("without \"--\" (");
    ASSERT_NE(keys, std::string::npos);
    const std::size_t open = flat.find('(', keys) + 1;
    // " cut-in, origin, ..., rgb," so that every key stands between a
    // space and a comma.
    const std::string key_list = " " + flat.substr(open, flat.find(')', open) - open) + ",";
    for (const OptionRow& row : option_table()) {
        const std::string line = "\n  " + (row.alias.empty() ? "" : row.alias + ", ") + row.name +
                                 (row.value_name.empty() ? "" : " ");
        EXPECT_NE(help.find(line + row.value_name), std::string::npos) << row.name;
        if (row.calibration_key) {
            EXPECT_NE(key_list.find(" " + row.key() + ","), std::string::npos) << row.key();
        }
    }
}

// The smallest of the limits wins, and says which it is; "max" and a
// missing cgroup file are no limit.
TEST(MemoryLimit, TheSmallestLimitWinsAndIsNamed) {
    constexpr uint64_t kNone = UINT64_MAX, kGiB = uint64_t{1} << 30;
    struct Case {
        uint64_t physical;
        std::optional<std::string> cgroup;
        uint64_t address_space, data;
        uint64_t bytes;
        const char* source;
    };
    const Case cases[] = {
        {16 * kGiB, std::nullopt, kNone, kNone, 16 * kGiB, "physical memory"},
        {16 * kGiB, std::string("max"), kNone, kNone, 16 * kGiB, "physical memory"},
        {16 * kGiB, std::string("1073741824"), kNone, kNone, kGiB, "the cgroup's memory.max"},
        {16 * kGiB, std::string("34359738368"), kNone, kNone, 16 * kGiB, "physical memory"},
        {16 * kGiB, std::string("max"), 2 * kGiB, kNone, 2 * kGiB, "RLIMIT_AS"},
        {16 * kGiB, std::string("8589934592"), 4 * kGiB, 3 * kGiB, 3 * kGiB, "RLIMIT_DATA"},
        {0, std::nullopt, kNone, kNone, kNone, ""},
        {0, std::string(""), kNone, 5 * kGiB, 5 * kGiB, "RLIMIT_DATA"},
    };
    for (const Case& c : cases) {
        const MemoryLimit limit = smallest_limit(c.physical, c.cgroup, c.address_space, c.data);
        EXPECT_EQ(limit.bytes, c.bytes) << c.source;
        EXPECT_EQ(limit.source, c.source);
    }
    // This process has some physical memory, whatever else limits it.
    EXPECT_LT(process_memory_limit().bytes, kNone);
}

// The short names parse to what their long names give, a value attached
// (-j4) as well as apart (-j 4); a switch takes nothing attached.
struct ShortOptionCase {
    const char* name;
    std::vector<std::string> short_form;
    std::vector<std::string> long_form;
};

class ShortOption : public ::testing::TestWithParam<ShortOptionCase> {};

CliOptions parsed(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "unwarp");
    arguments.push_back("in.png");
    arguments.push_back("out.png");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return parse_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST_P(ShortOption, ParsesAsTheLongName) {
    const ShortOptionCase& c = GetParam();
    const CliOptions by_short = parsed(c.short_form);
    const CliOptions by_long = parsed(c.long_form);
    EXPECT_EQ(by_short.quiet, by_long.quiet);
    EXPECT_EQ(by_short.version, by_long.version);
    EXPECT_EQ(by_short.help, by_long.help);
    EXPECT_EQ(by_short.threads, by_long.threads);
    EXPECT_EQ(by_short.output_dir, by_long.output_dir);
    // Each case sets something the defaults don't.
    const CliOptions defaults = parsed({});
    EXPECT_TRUE(by_long.quiet != defaults.quiet || by_long.version != defaults.version ||
                by_long.help != defaults.help || by_long.threads != defaults.threads)
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ShortOption,
    ::testing::Values(ShortOptionCase{"quiet", {"-q"}, {"--quiet"}},
                      ShortOptionCase{"version", {"-V"}, {"--version"}},
                      ShortOptionCase{"help", {"-h"}, {"--help"}},
                      ShortOptionCase{"threads_apart", {"-j", "3"}, {"--threads", "3"}},
                      ShortOptionCase{"threads_attached", {"-j3"}, {"--threads=3"}},
                      ShortOptionCase{"threads_with_equals", {"-j=5"}, {"--threads", "5"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ShortOptionErrors, AttachedToASwitchOrUnknown) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-qx"}, {"-Vq"}, {"-x4"}, {"-j"}}) {
        try {
            parsed(arguments);
            ADD_FAILURE() << arguments[0] << " was accepted";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code(), ExitCode::usage) << arguments[0];
        }
    }
}

}  // namespace
}  // namespace unwarp_tools::testing
