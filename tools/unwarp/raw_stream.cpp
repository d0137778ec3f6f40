// Raw frames from standard input to standard output, whole frames at a
// time through pipes enlarged towards a frame's size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "frame_pipeline.h"
#include "run_modes.h"
#include "tool_error.h"

namespace unwarp_tools {
namespace {

// The kernel's default limit, for when /proc can't tell.
constexpr std::size_t kDefaultPipeMax = std::size_t{1} << 20;

// The largest pipe buffer an unprivileged process may ask for.
std::size_t pipe_size_limit() {
    std::ifstream file("/proc/sys/fs/pipe-max-size");
    long long limit = 0;
    if (!(file >> limit) || limit <= 0) return kDefaultPipeMax;
    return static_cast<std::size_t>(std::min<long long>(limit, std::numeric_limits<int>::max()));
}

// Grows the buffer of the pipe on `descriptor` (when it is a pipe) towards
// `wanted` bytes, within the system's limit, so that a frame passes in few
// calls. A refusal (the user's pipe memory used up) leaves it as it was.
void enlarge_pipe(int descriptor, std::size_t wanted) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    const std::size_t size = std::min(wanted, pipe_size_limit());
    const int current = fcntl(descriptor, F_GETPIPE_SZ);
    if (current >= 0 && static_cast<std::size_t>(current) >= size) return;
    fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(size));
}

std::string system_reason() { return std::strerror(errno); }

// Reads up to `size` bytes, fewer only where the stream ends; raises
// ToolError when reading fails.
std::size_t read_up_to(uint8_t* data, std::size_t size, long long number) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(STDIN_FILENO, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw ToolError(ExitCode::bad_image, "standard input: cannot read frame " +
                                                     std::to_string(number) + " (" +
                                                     system_reason() + ")");
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void write_whole(const uint8_t* data, std::size_t size, long long number) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(STDOUT_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw ToolError(ExitCode::failed, "standard output: cannot write frame " +
                                                  std::to_string(number) + " (" + system_reason() +
                                                  ")");
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int run_raw_stream(CliOptions& options) {
    const auto& raw = *options.raw;
    apply_defaults(options, {raw[0], raw[1]});
    FramePipeline pipeline(options, [](const std::string& note) {
        std::fprintf(stderr, "unwarp: %s\n", note.c_str());
    });
    Image frame(raw[0], raw[1], 1);
    pipeline.require_source_size(frame, options.shown("--raw") + " frames");

    const std::size_t frame_bytes = frame.samples.size();
    const Size window = pipeline.window();
    const std::size_t result_bytes = static_cast<std::size_t>(window.width) *
                                     static_cast<std::size_t>(window.height) *
                                     (options.rgb ? 3u : 1u);
    enlarge_pipe(STDIN_FILENO, frame_bytes);
    enlarge_pipe(STDOUT_FILENO, result_bytes);
    for (long long number = 1;; ++number) {
        pipeline.pool().expect_frame();
        const std::size_t got = read_up_to(frame.samples.data(), frame_bytes, number);
        if (got == 0 && number == 1) {
            throw ToolError(ExitCode::bad_image,
                            "standard input: no frames (the stream ended before the first " +
                                to_string({raw[0], raw[1]}) + " frame of " +
                                std::to_string(frame_bytes) + " bytes)");
        }
        if (got == 0) break;
        if (got < frame_bytes) {
            throw ToolError(ExitCode::bad_image, "standard input: frame " + std::to_string(number) +
                                                     " is short: " + std::to_string(got) + " of " +
                                                     std::to_string(frame_bytes) + " bytes");
        }
        const Image& result = pipeline.rectify(frame);
        write_whole(result.samples.data(), result.samples.size(), number);
    }
    return 0;
}

}  // namespace unwarp_tools
