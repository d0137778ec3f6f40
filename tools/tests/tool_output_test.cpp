// Where outputs go: through to FIFOs and standard output, through symbolic
// links to their targets, under names as long as the folder allows; and
// the temporary file of an interrupted run is removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gray_reader.h"
#include "test_images.h"

extern char** environ;

namespace unwarp_tools::testing {
namespace {

pid_t spawn(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Waits up to `seconds` for the process to end, then kills it; returns its
// wait status.
int reap(pid_t pid, int seconds) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

struct DestinationCase {
    const char* name;
    // Prepares the folder and returns the OUTPUT argument.
    std::function<std::string(const ScratchDir&)> prepare;
    // Where the PNG is to be found afterwards ("" for standard output).
    std::string written_to;
    // What must be true of the folder afterwards, besides holding no
    // temporary file.
    std::function<void(const ScratchDir&)> check;
};

void PrintTo(const DestinationCase& c, std::ostream* os) { *os << c.name; }

class Destination : public ::testing::TestWithParam<DestinationCase> {};

bool is_symlink(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

const std::string kLongName = std::string(251, 'n') + ".png";  // 255 characters

TEST_P(Destination, ReceivesThePngAndKeepsItsKind) {
    const DestinationCase& c = GetParam();
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    ASSERT_EQ(
        run_tool(scratch, {"--target", "9,7", scratch.path("in.png"), scratch.path("expected.png")})
            .exit_code,
        0);
    const std::string output = c.prepare(scratch);

    // A FIFO needs a reader while the tool writes.
    const bool fifo = c.written_to == "fifo.copy";
    const pid_t reader = fifo ? spawn({"/bin/sh", "-c", "exec cat \"$0\" > \"$1\"",
                                       scratch.path("out.fifo"), scratch.path("fifo.copy")})
                              : -1;
    const ToolRun run = run_tool(scratch, {"--target", "9,7", scratch.path("in.png"), output});
    if (fifo) reap(reader, 5);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::string written = scratch.path(c.written_to.empty() ? "stdout.png" : c.written_to);
    if (c.written_to.empty()) write_text_file(written, run.out);
    EXPECT_EQ(read_gray_image(written).samples,
              read_gray_image(scratch.path("expected.png")).samples);
    c.check(scratch);
    for (const std::string& entry : scratch.entries()) {
        EXPECT_EQ(entry.find(".unwarp-"), std::string::npos) << entry;
    }
    if (std::filesystem::exists(scratch.path("sub"))) {
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path("sub"))) {
            EXPECT_EQ(entry.path().filename().string().find(".unwarp-"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Destination,
    ::testing::Values(
        DestinationCase{"fifo",
                        [](const ScratchDir& s) {
                            mkfifo(s.path("out.fifo").c_str(), 0600);
                            return s.path("out.fifo");
                        },
                        "fifo.copy",
                        [](const ScratchDir& s) {
                            struct stat status {};
                            ASSERT_EQ(stat(s.path("out.fifo").c_str(), &status), 0);
                            EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
                        }},
        DestinationCase{"standard_output", [](const ScratchDir&) { return std::string("-"); }, "",
                        [](const ScratchDir&) {}},
        DestinationCase{"symlink_to_a_file_elsewhere",
                        [](const ScratchDir& s) {
                            std::filesystem::create_directory(s.path("sub"));
                            write_text_file(s.path("sub/real.png"), "old");
                            symlink("sub/real.png", s.path("link.png").c_str());
                            return s.path("link.png");
                        },
                        "sub/real.png",
                        [](const ScratchDir& s) {
                            EXPECT_TRUE(is_symlink(s.path("link.png"))) << "the link was replaced";
                        }},
        DestinationCase{"symlink_to_a_new_file",
                        [](const ScratchDir& s) {
                            std::filesystem::create_directory(s.path("sub"));
                            symlink("sub/new.png", s.path("link.png").c_str());
                            return s.path("link.png");
                        },
                        "sub/new.png",
                        [](const ScratchDir& s) { EXPECT_TRUE(is_symlink(s.path("link.png"))); }},
        DestinationCase{"name_of_255_characters",
                        [](const ScratchDir& s) { return s.path(kLongName); }, kLongName,
                        [](const ScratchDir&) {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A new output and a new overlay get the permissions an ordinary fopen
// would give them, 0666 less the umask, though their temporary files were
// made readable by their owner only.
class NewOutputUnderUmask : public ::testing::TestWithParam<mode_t> {};

TEST_P(NewOutputUnderUmask, Gets0666LessTheUmask) {
    const mode_t mask = GetParam();
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    RunOptions options;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "umask %03o; ", static_cast<unsigned>(mask));
    options.shell_prefix = prefix;
    const ToolRun run = run_tool(scratch,
                                 {"--target", "9,7", "--overlay", scratch.path("overlay.png"),
                                  scratch.path("in.png"), scratch.path("out.png")},
                                 options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* name : {"out.png", "overlay.png"}) {
        struct stat status {};
        ASSERT_EQ(stat(scratch.path(name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask) << name << " under umask " << prefix;
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, NewOutputUnderUmask,
                         ::testing::Values(mode_t{022}, mode_t{027}, mode_t{002}, mode_t{0},
                                           mode_t{077}),
                         [](const auto& param_info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "umask_%03o",
                                           static_cast<unsigned>(param_info.param));
                             return std::string(name);
                         });

// The tool writes the overlay's temporary file, then blocks opening a FIFO
// that nobody reads; the signal must take the temporary file with it.
class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, RemovesTheTemporaryFile) {
    const int signal_number = GetParam();
    ScratchDir scratch;
    write_png_file(scratch.path("in.png"), ramp_image(16, 12));
    mkfifo(scratch.path("out.fifo").c_str(), 0600);
    const std::set<std::string> before = scratch.entries();
    const pid_t tool = spawn({UNWARP_TOOL_PATH, "--overlay", scratch.path("overlay.png"),
                              scratch.path("in.png"), scratch.path("out.fifo")});
    ASSERT_GT(tool, 0);

    bool staged = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!staged && std::chrono::steady_clock::now() < deadline) {
        staged = scratch.entries().size() > before.size();
        if (!staged) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The temporary file is complete before the FIFO is opened; give the
    // tool a moment to reach the blocking open.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(tool, signal_number);
    const int status = reap(tool, 10);
    EXPECT_TRUE(staged) << "no temporary file appeared";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << "wait status " << status;
    EXPECT_EQ(scratch.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& param_info) {
                             return std::string(param_info.param == SIGINT ? "sigint" : "sigterm");
                         });

// A signal in the middle of a batch whose workers stage outputs side by
// side: no temporary file is left in the output folder, whichever thread
// the signal lands on and whatever the others are doing then. Repeated,
// since the signal has to fall between a worker's creating a file and its
// registering it.
TEST(Interrupted, BatchOnManyThreadsLeavesNoTemporaryFile) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path("in"));
    std::filesystem::create_directory(scratch.path("out"));
    for (int i = 0; i < 300; ++i) {
        write_png_file(scratch.path("in/" + std::to_string(1000 + i) + ".png"), ramp_image(24, 16));
    }
    int left_behind = 0, runs = 0;
    for (const char* threads : {"8", "32"}) {
        for (int run = 0; run < 40; ++run, ++runs) {
            std::filesystem::remove_all(scratch.path("out"));
            std::filesystem::create_directory(scratch.path("out"));
            const pid_t tool = spawn({UNWARP_TOOL_PATH, "--threads", threads, "--target", "20,12",
                                      scratch.path("in"), "-o", scratch.path("out")});
            ASSERT_GT(tool, 0);
            // Until the batch writes, then a signal while it goes on.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::filesystem::is_empty(scratch.path("out")) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            kill(tool, run % 2 == 0 ? SIGTERM : SIGINT);
            reap(tool, 20);
            for (const auto& entry : std::filesystem::directory_iterator(scratch.path("out"))) {
                if (entry.path().filename().string().rfind(".unwarp-", 0) == 0) ++left_behind;
            }
        }
    }
    EXPECT_EQ(left_behind, 0) << "temporary files left by " << runs << " interrupted batches";
}

}  // namespace
}  // namespace unwarp_tools::testing
