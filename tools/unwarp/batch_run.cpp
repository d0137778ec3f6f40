// Many image files through one set-up into an output folder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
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

// What a frame of the batch leaves to tell: a conversion note, a failure.
struct FrameOutcome {
    std::string note;
    std::optional<ToolError> error;
};

// The frames a batch rectifies at once: --threads of them (0: one per
// usable CPU), at most kMaxBatchWorkers and at most the frames.
constexpr std::size_t kMaxBatchWorkers = 32;

std::size_t batch_workers(int32_t threads, std::size_t frames) {
    std::size_t wanted = static_cast<std::size_t>(threads);
    if (threads == 0) wanted = usable_cpus();
    return std::min({wanted, kMaxBatchWorkers, frames});
}

std::optional<Image> read_batch_frame(const std::string& input, bool mosaic,
                                      FrameOutcome* outcome) {
    try {
        return read_frame(input, mosaic,
                          [outcome](const std::string& note) { outcome->note = note; });
    } catch (const ToolError& error) {
        outcome->error = error;
        return std::nullopt;
    }
}

// Rectifies `frame` into `output`, on `rectifier` (null: the pipeline's
// own).
void rectify_batch_frame(FramePipeline& pipeline, FrameRectifier* rectifier, Image& frame,
                         const std::string& input, const std::string& output,
                         FrameOutcome* outcome) {
    try {
        pipeline.require_source_size(frame, input);
        StagedOutput staged;
        staged.stage_png(
            output, rectifier != nullptr ? rectifier->rectify(frame) : pipeline.rectify(frame));
        staged.commit();
    } catch (const ImageError& error) {
        outcome->error = ToolError(ExitCode::failed, error.what());
    } catch (const ToolError& error) {
        outcome->error = error;
    }
}

// Frames [first, inputs.size()) on `count` threads (this one among them),
// each with buffers of its own on the pipeline's one context (frame calls
// on a context may overlap). Outcomes are told in input order as they
// become complete; an exception other than a frame's failure ends the run
// once the workers have stopped.
void run_workers(FramePipeline& pipeline, bool mosaic, const std::vector<std::string>& inputs,
                 const std::vector<std::string>& outputs, std::size_t first, std::size_t count,
                 const std::function<void(const FrameOutcome&)>& tell) {
    std::mutex mutex;  // guards everything below but `next`
    std::vector<std::optional<FrameOutcome>> done(inputs.size());
    std::size_t told = first;
    std::exception_ptr failure;
    std::atomic<std::size_t> next{first};
    std::atomic<bool> stop{false};
    const auto work = [&] {
        try {
            FrameRectifier rectifier(pipeline.context(), pipeline.pool(), pipeline.window(),
                                     mosaic);
            while (!stop.load()) {
                const std::size_t i = next.fetch_add(1);
                if (i >= inputs.size()) break;
                FrameOutcome outcome;
                std::optional<Image> frame = read_batch_frame(inputs[i], mosaic, &outcome);
                if (frame) {
                    rectify_batch_frame(pipeline, &rectifier, *frame, inputs[i], outputs[i],
                                        &outcome);
                }
                const std::lock_guard<std::mutex> lock(mutex);
                done[i] = std::move(outcome);
                for (; told < done.size() && done[told]; ++told) tell(*done[told]);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            stop.store(true);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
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
    // The first conversion note is printed; the others are counted, so that
    // a folder of colour photos doesn't print a line each.
    std::size_t converted = 0;
    const Notify notify = [&](const std::string& note) {
        if (converted++ == 0) progress.message("unwarp: " + note + " (and alike for the others)");
    };
    // What one frame leaves to say, told in input order whichever worker
    // did it, so that messages and the exit status don't depend on timing.
    const auto tell = [&](const FrameOutcome& outcome) {
        if (!outcome.note.empty()) notify(outcome.note);
        if (outcome.error) {
            progress.message("unwarp: " + std::string(outcome.error->what()));
            if (status == 0) status = static_cast<int>(outcome.error->code());
        }
        progress.frame_done();
    };

    // Set up from the first frame that can be read; a failure there ends
    // the run, as it would hit every frame. With several frames and
    // --threads other than 1, the frames after it go to workers, one frame
    // each at a time, making plain library calls (reading and writing PNG
    // costs far more than rectifying, and only workers spread that);
    // otherwise each frame is spread over the pool of --threads.
    const std::size_t workers = batch_workers(options.threads, inputs.size());
    std::optional<FramePipeline> pipeline;
    std::size_t next = 0;
    while (next < inputs.size() && !pipeline) {
        const std::size_t i = next++;
        FrameOutcome outcome;
        std::optional<Image> frame = read_batch_frame(inputs[i], options.rgb, &outcome);
        if (frame) {
            apply_defaults(options, {frame->width, frame->height});
            CliOptions pipeline_options = options;
            if (workers > 1) pipeline_options.threads = 1;
            pipeline.emplace(pipeline_options, notify);
            rectify_batch_frame(*pipeline, nullptr, *frame, inputs[i], outputs[i], &outcome);
        }
        tell(outcome);
    }
    if (pipeline && next < inputs.size()) {
        run_workers(*pipeline, options.rgb, inputs, outputs, next, workers, tell);
    }
    if (converted > 1) {
        progress.message("unwarp: " + std::to_string(converted) + " images converted to gray");
    }
    progress.finish();
    return status;
}

}  // namespace unwarp_tools
