// Many image files through one set-up into an output folder.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "distinct_files.h"
#include "frame_pipeline.h"
#include "progress_line.h"
#include "run_modes.h"
#include "staged_output.h"
#include "tool_error.h"

namespace unwarp_tools {
namespace {

namespace fs = std::filesystem;

bool is_image_name(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png" || extension == ".pgm" || extension == ".jpg" ||
           extension == ".jpeg";
}

// The files named, with a folder standing for its image files in name
// order.
std::vector<std::string> expand_inputs(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (!fs::is_directory(argument, error)) {
            files.push_back(argument);
            continue;
        }
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(argument, error)) {
            if (entry.is_regular_file(error) && is_image_name(entry.path())) {
                found.push_back(entry.path().string());
            }
        }
        if (error) {
            throw ToolError(ExitCode::bad_image,
                            argument + ": cannot list (" + error.message() + ")");
        }
        if (found.empty()) {
            throw ToolError(ExitCode::usage, argument + ": holds no .png, .pgm or .jpg file");
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

std::string output_path(const std::string& folder, const std::string& input) {
    return (fs::path(folder) / fs::path(input).filename().replace_extension(".png")).string();
}

// Two inputs whose outputs would have the same name: both are named.
void require_distinct_output_names(const std::vector<std::string>& inputs,
                                   const std::vector<std::string>& outputs) {
    std::unordered_map<std::string, std::size_t> first_input;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto [found, fresh] = first_input.emplace(outputs[i], i);
        if (!fresh) {
            throw ToolError(ExitCode::usage, "'" + inputs[found->second] + "' and '" + inputs[i] +
                                                 "' would both be written to '" + outputs[i] + "'");
        }
    }
}

// Creates the folder when it is missing; returns whether it did.
bool require_output_folder(const std::string& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (fs::exists(status)) {
        if (fs::is_directory(status)) return false;
        throw ToolError(ExitCode::usage, "-o " + folder + ": is not a folder");
    }
    if (!fs::create_directory(folder, error)) {
        throw ToolError(ExitCode::failed,
                        folder + ": cannot create folder (" + error.message() + ")");
    }
    return true;
}

}  // namespace

int run_batch(CliOptions& options) {
    const bool show_progress = !options.quiet && isatty(STDERR_FILENO) == 1;
    ProgressLine progress(show_progress ? stderr : nullptr);
    progress.setting_up("listing inputs");
    const std::vector<std::string> inputs = expand_inputs(options.inputs);
    std::vector<std::string> outputs;
    outputs.reserve(inputs.size());
    for (const std::string& input : inputs)
        outputs.push_back(output_path(options.output_dir, input));
    require_distinct_output_names(inputs, outputs);

    progress.setting_up("checking " + std::to_string(inputs.size()) + " inputs");
    std::vector<std::string> read = inputs;
    read.insert(read.end(), {options.dark, options.bright, options.calibration});
    // The folder must exist for outputs to be told apart by identity.
    const bool created = require_output_folder(options.output_dir);
    try {
        require_distinct_files(read, outputs);
    } catch (const ToolError&) {
        std::error_code ignored;
        if (created) fs::remove(options.output_dir, ignored);
        throw;
    }

    progress.begin_frames(inputs.size());
    int status = 0;
    const auto report = [&](const ToolError& error) {
        progress.message("unwarp: " + std::string(error.what()));
        if (status == 0) status = static_cast<int>(error.code());
    };
    // The first conversion note is printed; the others are counted, so that
    // a folder of colour photos doesn't print a line each.
    std::size_t converted = 0;
    const Notify notify = [&](const std::string& note) {
        if (converted++ == 0) progress.message("unwarp: " + note + " (and alike for the others)");
    };

    // Set up from the first frame that can be read; a failure there ends
    // the run, as it would hit every frame.
    std::optional<FramePipeline> pipeline;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Image frame;
        try {
            frame = read_frame(inputs[i], options.rgb, notify);
        } catch (const ToolError& error) {
            report(error);
            progress.frame_done();
            continue;
        }
        if (!pipeline) {
            apply_defaults(options, {frame.width, frame.height});
            pipeline.emplace(options, notify);
        }
        try {
            pipeline->require_source_size(frame, inputs[i]);
            StagedOutput output;
            output.stage_png(outputs[i], pipeline->rectify(frame));
            output.commit();
        } catch (const ImageError& error) {
            report(ToolError(ExitCode::failed, error.what()));
        } catch (const ToolError& error) {
            report(error);
        }
        progress.frame_done();
    }
    if (converted > 1) {
        progress.message("unwarp: " + std::to_string(converted) + " images converted to gray");
    }
    progress.finish();
    return status;
}

}  // namespace unwarp_tools
