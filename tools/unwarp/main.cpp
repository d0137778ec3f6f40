// unwarp: rectifies image files, or a stream of raw frames, through
// libunwarp. See usage_text() for the command line.
#include <cstdio>
#include <exception>
#include <new>

#include "cli_options.h"
#include "run_modes.h"
#include "tool_error.h"

namespace unwarp_tools {
namespace {

int run(int argc, const char* const* argv) {
    CliOptions options = parse_arguments(argc, argv);
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    if (options.raw) return run_raw_stream(options);
    if (!options.output_dir.empty()) return run_batch(options);
    return run_single_image(options);
}

}  // namespace
}  // namespace unwarp_tools

int main(int argc, char** argv) {
    try {
        return unwarp_tools::run(argc, argv);
    } catch (const unwarp_tools::ToolError& error) {
        std::fprintf(stderr, "unwarp: %s\n", error.what());
        return static_cast<int>(error.code());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "unwarp: out of memory\n");
        return static_cast<int>(unwarp_tools::ExitCode::failed);
    } catch (const std::exception& error) {
        // For example a folder that fails while its entries are listed.
        std::fprintf(stderr, "unwarp: %s\n", error.what());
        return static_cast<int>(unwarp_tools::ExitCode::failed);
    }
}
