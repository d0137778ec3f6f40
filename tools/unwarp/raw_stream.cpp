#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame_pipeline.h"
#include "run_modes.h"
#include "tool_error.h"

namespace unwarp_tools {
namespace {

// Large buffers: frames are megabytes, and few system calls keep the
// stream's cost close to the library's.
constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;

}  // namespace

int run_raw_stream(CliOptions& options) {
    const auto& raw = *options.raw;
    apply_defaults(options, {raw[0], raw[1]});
    FramePipeline pipeline(options);
    Image frame(raw[0], raw[1], 1);
    pipeline.require_source_size(frame, options.shown("--raw") + " frames");

    std::setvbuf(stdin, nullptr, _IOFBF, kStreamBuffer);
    std::setvbuf(stdout, nullptr, _IOFBF, kStreamBuffer);
    const std::size_t frame_bytes = frame.samples.size();
    for (long long number = 1;; ++number) {
        const std::size_t got = std::fread(frame.samples.data(), 1, frame_bytes, stdin);
        if (got < frame_bytes && std::ferror(stdin)) {
            throw ToolError(ExitCode::bad_image, "standard input: cannot read frame " +
                                                     std::to_string(number) + " (" +
                                                     std::strerror(errno) + ")");
        }
        if (got == 0) break;
        if (got < frame_bytes) {
            throw ToolError(ExitCode::bad_image, "standard input: frame " + std::to_string(number) +
                                                     " is short: " + std::to_string(got) + " of " +
                                                     std::to_string(frame_bytes) + " bytes");
        }
        const Image& result = pipeline.rectify(frame);
        if (std::fwrite(result.samples.data(), 1, result.samples.size(), stdout) !=
            result.samples.size()) {
            throw ToolError(ExitCode::failed, "standard output: cannot write frame " +
                                                  std::to_string(number) + " (" +
                                                  std::strerror(errno) + ")");
        }
    }
    if (std::fflush(stdout) != 0) {
        throw ToolError(ExitCode::failed, std::string("standard output: cannot write (") +
                                              std::strerror(errno) + ")");
    }
    return 0;
}

}  // namespace unwarp_tools
