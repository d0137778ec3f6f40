// Many frames through one set-up: a batch of files and folders into an
// output folder, and a stream of raw frames from standard input to
// standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gray_reader.h"
#include "rgb_reader.h"
#include "test_images.h"
#include "unwarp.h"

// POSIX leaves it to the program to declare this variable. The declaration has to stand outside
// the namespaces, or it would name a different variable.
extern char** environ;

namespace unwarp_tools::testing {
namespace {

// library_result repeats these options as library calls, so the two must change together. The
// points reach x = 15 and y = 11, the last column and row of a 16 x 12 frame.
const std::vector<std::string> kGeometry = {
    "--grid",        "1,1,15,2,0,11,14,10", "--target",  "10,7",
    "--perspective", "8,-6,4,10",           "--quality", "bilinear"};

// The library's result for a 16 x 12 frame with kGeometry.
std::vector<uint8_t> library_result(Image frame) {
    void* ctx = nullptr;
    // The ASSERT macros need a function that returns void, so this helper uses EXPECT and carries
    // on after a failure.
    EXPECT_EQ(unwarp_init(&ctx), UNWARP_OK);
    unwarp_size_origin(ctx, 16, 12);
    unwarp_grid(ctx, 1, 1, 15, 2, 0, 11, 14, 10);
    unwarp_perspective(ctx, 8, -6, 4, 10);
    unwarp_quality(ctx, 1);
    unwarp_size_target(ctx, 10, 7);
    // 10 x 7 target pixels, one byte each; the raw stream tests count on the same 70 bytes per
    // frame.
    std::vector<uint8_t> out(70);
    EXPECT_EQ(unwarp_image(ctx, frame.samples.data(), out.data()), UNWARP_OK);
    unwarp_free(ctx);
    return out;
}

// Frame n: the ramp shifted by 37 n, so every frame differs.
Image numbered_frame(int n) {
    Image frame = ramp_image(16, 12);
    // The sum wraps at 256: a sample of 250 becomes 287 - 256 = 31 in frame 1. As 37 is odd, the
    // shifts repeat only after 256 frames.
    for (uint8_t& sample : frame.samples) sample = static_cast<uint8_t>(sample + 37 * n);
    return frame;
}

std::vector<std::string> with_geometry(std::vector<std::string> arguments) {
    // The options go in front of the caller's arguments. The parameter is a copy, so the caller's
    // own list stays as it was.
    arguments.insert(arguments.begin(), kGeometry.begin(), kGeometry.end());
    return arguments;
}

TEST(Batch, RectifiesFilesAndFoldersAndReportsTheFrameThatFails) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path("frames"));
    write_png_file(scratch.path("frames/a.png"), numbered_frame(0));
    write_pgm_file(scratch.path("frames/b.pgm"), numbered_frame(1));
    // The extension gets this file picked up from the folder, and its content then makes it fail;
    // notes.txt is passed over by its name.
    write_text_file(scratch.path("frames/c.png"), "not an image");
    write_png_file(scratch.path("frames/d.png"), ramp_image(8, 8));  // wrong size
    write_text_file(scratch.path("frames/notes.txt"), "skipped: not .png or .pgm");
    // Named after the folder, so it is handled after the two bad frames and shows that the batch
    // goes on past a failure.
    write_png_file(scratch.path("e.png"), numbered_frame(4));

    const ToolRun run = run_tool(
        scratch,
        with_geometry({scratch.path("frames"), scratch.path("e.png"), "-o", scratch.path("out")}));
    EXPECT_EQ(run.exit_code, 3) << "the status of the first failure (c.png)";
    EXPECT_NE(run.err.find("frames/c.png: not a PNG, JPEG or binary PGM image"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("frames/d.png is 8x8 but the parameters imply a 16x12"),
              std::string::npos)
        << run.err;
    // The first mention of the folder must be the one in c.png's message, so neither a.png nor
    // b.pgm was reported before it.
    EXPECT_EQ(run.err.find("frames/"), run.err.find("frames/c.png")) << "only failures reported";
    // One line for each of the two failures, which leaves no room for a line about notes.txt.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_EQ(run.out, "");

    // Output name and the number of the frame it was made from. b.pgm comes out as b.png, because
    // outputs are written as PNG whatever the input was.
    const std::vector<std::pair<std::string, int>> written = {
        {"a.png", 0}, {"b.png", 1}, {"e.png", 4}};
    std::set<std::string> names;
    for (const auto& [name, number] : written) {
        names.insert(name);
        EXPECT_EQ(read_gray_image(scratch.path("out/" + name)).samples,
                  library_result(numbered_frame(number)))
            << name;
    }
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path("out"))) {
        present.insert(entry.path().filename().string());
    }
    // Comparing the whole listing shows that the failed frames left nothing behind, not even a
    // partial file under another name.
    EXPECT_EQ(present, names);
}

TEST(Batch, RefusesOutputsThatMeetAnInputOrEachOther) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path("x"));
    write_png_file(scratch.path("x/a.png"), numbered_frame(0));
    write_pgm_file(scratch.path("a.pgm"), numbered_frame(1));
    write_png_file(scratch.path("a.png"), numbered_frame(2));
    const std::set<std::string> before = scratch.entries();

    // a.png would go to ./a.png, itself by another name.
    ToolRun run =
        run_tool(scratch, with_geometry({scratch.path("a.png"), "-o", scratch.path(".")}));
    // All three clashes below end with status 2, unlike the 3 that an unreadable frame gives in
    // the test above.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("writing it would overwrite the input"), std::string::npos) << run.err;
    // x/a.png and a.png would both go to ./a.png.
    run = run_tool(scratch, with_geometry({scratch.path("x/a.png"), scratch.path("a.png"), "-o",
                                           scratch.path(".")}));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("would both be written to"), std::string::npos) << run.err;
    // a.pgm and x/a.png both become out/a.png: the message names both.
    run = run_tool(scratch, with_geometry({scratch.path("a.pgm"), scratch.path("x/a.png"), "-o",
                                           scratch.path("out")}));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("'" + scratch.path("a.pgm") + "' and '" + scratch.path("x/a.png") +
                           "' would both be written to '" + scratch.path("out/a.png") + "'"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.path("out"))) << "the folder made is removed";
    // a.png was in the way in the first two runs. Still holding frame 2 in full, it shows that the
    // refusal came before anything was written over it.
    EXPECT_EQ(read_gray_image(scratch.path("a.png")).samples, numbered_frame(2).samples);
}

TEST(Batch, SaysOnceThatColourFramesAreConvertedAndCountsThem) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path("photos"));
    Image colour(16, 12, 3);
    for (std::size_t i = 0; i < colour.samples.size(); ++i) {
        // Neighbouring channels differ by 11, modulo 256, starting with the pixel (0, 11, 22), so
        // no pixel is a gray one.
        colour.samples[i] = static_cast<uint8_t>(i * 11);
    }
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        write_png_file(scratch.path(std::string("photos/") + name), colour);
    }
    write_png_file(scratch.path("photos/d.png"), numbered_frame(0));  // gray: no note
    const ToolRun run =
        run_tool(scratch, with_geometry({scratch.path("photos"), "-o", scratch.path("out")}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The note names the first colour file and speaks for the rest, and the total follows at the
    // end. It says 3 for four inputs because d.png needed no conversion.
    EXPECT_EQ(run.err, "unwarp: " + scratch.path("photos/a.png") +
                           ": RGB PNG converted to gray (0.299 R + 0.587 G + 0.114 B) (and alike "
                           "for the others)\nunwarp: 3 images converted to gray\n");
    EXPECT_EQ(read_gray_image(scratch.path("out/d.png")).samples,
              library_result(numbered_frame(0)));
}

// Runs the tool with stderr on a pseudo-terminal; returns what it printed.
std::string run_on_terminal(const std::vector<std::string>& arguments) {
    int terminal = -1;
    // The child gets the new terminal as standard input, output and error alike, so the text
    // returned mixes whatever it prints on the last two.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // execv takes pointers to non-const char but does not write through them, hence the casts.
        // The pointers lead into the arguments vector, which outlives the call.
        std::vector<char*> argv = {const_cast<char*>(UNWARP_TOOL_PATH)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffered output inherited
        // from the test process, and 127 then fails the status check below.
        _exit(127);
    }
    std::string printed;
    char buffer[4096];
    // Reading to the end has to come before waitpid: a tool that fills the terminal's buffer would
    // block, and the two would wait for each other.
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the tool has ended
        printed.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    return printed;
}

TEST(Batch, ShowsProgressOnlyOnATerminalAndNotWithQuiet) {
    ScratchDir scratch;
    write_png_file(scratch.path("a.png"), numbered_frame(0));
    write_png_file(scratch.path("b.png"), numbered_frame(1));
    const std::vector<std::string> arguments =
        with_geometry({scratch.path("a.png"), scratch.path("b.png"), "-o", scratch.path("out")});

    const std::string shown = run_on_terminal(arguments);
    EXPECT_NE(shown.find("0/2 frames"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2/2 frames, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" frames/s"), std::string::npos) << shown;

    std::vector<std::string> quiet = arguments;
    // The later runs write to the output folder the first one filled, so existing outputs must be
    // replaced without a message as well.
    quiet.insert(quiet.begin(), "--quiet");
    EXPECT_EQ(run_on_terminal(quiet), "");
    // run_tool captures standard error without a terminal, so the same arguments that showed
    // progress above must print nothing.
    EXPECT_EQ(run_tool(scratch, arguments).err, "") << "progress shown off a terminal";
}

// ---- Raw stream --------------------------------------------------------------

TEST(RawStream, RectifiesEveryFrameOfTheStream) {
    ScratchDir scratch;
    std::string stream, expected;
    for (int n = 0; n < 3; ++n) {
        const Image frame = numbered_frame(n);
        // A raw stream has no header and no separators: frames follow each other at 192 bytes, so
        // three make 576 bytes in and 3 x 70 = 210 out.
        stream.append(frame.samples.begin(), frame.samples.end());
        const std::vector<uint8_t> out = library_result(frame);
        expected.append(out.begin(), out.end());
    }
    write_text_file(scratch.path("frames.raw"), stream);
    const ToolRun run = run_tool(scratch, with_geometry({"--raw", "16,12", "-", "-"}),
                                 {scratch.path("frames.raw"), true});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
}

TEST(RawStream, WritesMosaicFramesAsInterleavedRgb) {
    ScratchDir scratch;
    void* ctx = nullptr;
    ASSERT_EQ(unwarp_init(&ctx), UNWARP_OK);
    unwarp_size_origin(ctx, 16, 12);
    unwarp_grid(ctx, 1, 1, 15, 2, 0, 11, 14, 10);
    // Neither perspective nor quality is set here, to match the command below, which leaves both
    // at their defaults.
    unwarp_size_target(ctx, 7, 5);
    std::string stream, expected;
    for (int n = 0; n < 2; ++n) {
        Image frame = numbered_frame(n);
        stream.append(frame.samples.begin(), frame.samples.end());
        // One plane per colour, 7 x 5 = 35 samples each.
        std::vector<uint8_t> red(35), green(35), blue(35);
        ASSERT_EQ(
            unwarp_image_to_rgb(ctx, frame.samples.data(), red.data(), green.data(), blue.data()),
            UNWARP_OK);
        // The library returns separate planes while the tool writes red, green and blue pixel by
        // pixel, so they are woven together here: 105 bytes per frame.
        for (std::size_t i = 0; i < red.size(); ++i) {
            expected += {static_cast<char>(red[i]), static_cast<char>(green[i]),
                         static_cast<char>(blue[i])};
        }
    }
    unwarp_free(ctx);
    write_text_file(scratch.path("mosaic.raw"), stream);
    const ToolRun run = run_tool(
        scratch,
        {"--raw", "16,12", "--rgb", "--grid", "1,1,15,2,0,11,14,10", "--target", "7,5", "-", "-"},
        {scratch.path("mosaic.raw"), true});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

// The frames pass whole through pipes that the tool has enlarged towards
// a frame (256 KiB in and out here; the kernel's default is 64 KiB).
TEST(RawStream, EnlargesItsPipesTowardsAFrame) {
    constexpr int32_t kSide = 512;
    constexpr std::size_t kFrameBytes = std::size_t{kSide} * kSide;
    // Stands if the file cannot be opened, since the extraction then leaves the variable alone.
    std::size_t limit = std::size_t{1} << 20;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> limit;
    // An unprivileged process cannot enlarge a pipe beyond the system's limit, so where that is
    // below 256 KiB the test asks for no more than the limit.
    const std::size_t wanted = std::min(kFrameBytes, limit);

    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The actions run in the order they were added, so the originals are closed after their copies
    // are in place. If the tool kept its own copy of in[1], it would never see the end of its
    // input.
    for (int descriptor : {in[0], in[1], out[0], out[1]}) {
        posix_spawn_file_actions_addclose(&actions, descriptor);
    }
    const std::string side = std::to_string(kSide) + "," + std::to_string(kSide);
    std::vector<std::string> command = {UNWARP_TOOL_PATH, "--raw", side, "-", "-"};
    // The pointers lead into the strings of command, which must stay unchanged until the tool has
    // been started.
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // As long as this process held the writing end, the reader would wait for more output even
    // after the tool had ended.
    close(out[1]);

    std::string received;
    // Output is drained on a thread of its own while the frames are written. Otherwise the tool
    // would block on a full output pipe and stop reading, and the writes below would block in
    // turn.
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    const std::vector<uint8_t> frame(kFrameBytes, 77);
    for (int n = 0; n < 3; ++n) {
        std::size_t done = 0;
        // write may take just part of what it is given, so the loop goes on from where the last
        // call stopped.
        while (done < frame.size()) {
            const ssize_t put = write(in[1], frame.data() + done, frame.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
    }
    // The tool has read frames, so it has set its pipes' size by now.
    const int in_size = fcntl(in[1], F_GETPIPE_SZ);
    // Closing the pipe ends the stream, which lets the tool finish and the reader meet its end.
    // Joining first would wait forever.
    close(in[1]);
    reader.join();
    // The pipe lives on while this end is open, so its size can still be asked for after the tool
    // has exited.
    const int out_size = fcntl(out[0], F_GETPIPE_SZ);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // No target size is given and the output frames are as large as the input ones. received is
    // read after the join, so the thread is no longer writing to it.
    EXPECT_EQ(received.size(), 3 * kFrameBytes);
    // At least, not exactly: the kernel may round the requested size up.
    EXPECT_GE(static_cast<std::size_t>(in_size), wanted);
    EXPECT_GE(static_cast<std::size_t>(out_size), wanted);
}

// A stream that ends inside a frame: the whole frames before it are
// written, the part is refused by number, from one byte to one byte short.
struct ShortFrameCase {
    const char* name;
    int whole_frames;
    std::size_t last_part;  // bytes of the frame the stream ends in (of 192)
};

void PrintTo(const ShortFrameCase& c, std::ostream* os) { *os << c.name; }

class RawStreamEndingInAFrame : public ::testing::TestWithParam<ShortFrameCase> {};

TEST_P(RawStreamEndingInAFrame, ReportsTheShortFrameByNumberAfterWritingTheWholeOnes) {
    const ShortFrameCase& c = GetParam();
    ScratchDir scratch;
    const Image frame = numbered_frame(0);
    const std::string whole(frame.samples.begin(), frame.samples.end());
    // A part of 192 bytes would be a whole frame, and the stream would not end inside one.
    ASSERT_LT(c.last_part, whole.size());
    std::string stream;
    for (int n = 0; n < c.whole_frames; ++n) stream += whole;
    stream += whole.substr(0, c.last_part);
    write_text_file(scratch.path("cut.raw"), stream);
    const ToolRun run = run_tool(scratch, with_geometry({"--raw", "16,12", "-", "-"}),
                                 {scratch.path("cut.raw"), true});
    EXPECT_EQ(run.exit_code, 3);
    // Frames are counted from 1, so two whole frames and 100 bytes give "frame 3 is short: 100 of
    // 192 bytes".
    EXPECT_EQ(run.err, "unwarp: standard input: frame " + std::to_string(c.whole_frames + 1) +
                           " is short: " + std::to_string(c.last_part) + " of 192 bytes\n");
    // Two whole frames leave 140 bytes of output and none leave 0; nothing is written for the
    // part.
    EXPECT_EQ(run.out.size(), static_cast<std::size_t>(c.whole_frames) * 70u);
}

// The cases stand at both edges of a frame: 192 + 1 = 193 bytes just starts the second, 2 x 192 +
// 191 = 575 just misses the end of the third. With no whole frame, the first one is already the
// short one.
INSTANTIATE_TEST_SUITE_P(Cuts, RawStreamEndingInAFrame,
                         ::testing::Values(ShortFrameCase{"third_frame_at_100_bytes", 2, 100},
                                           ShortFrameCase{"third_frame_one_byte_short", 2, 191},
                                           ShortFrameCase{"second_frame_of_one_byte", 1, 1},
                                           ShortFrameCase{"only_frame_one_byte_short", 0, 191}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace unwarp_tools::testing
