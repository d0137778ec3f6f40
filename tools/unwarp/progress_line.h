// The one line a batch keeps up to date on a terminal: from the start, what
// the set-up is doing, then frames done, frames per second and the time
// left.
#ifndef UNWARP_TOOLS_PROGRESS_LINE_H
#define UNWARP_TOOLS_PROGRESS_LINE_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace unwarp_tools {

class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on `terminal`; with null the line stays silent and messages are
    // simply printed to stderr. The run's time, on which the frame rate is
    // based, starts here, so the set-up counts in it. `clock` is for tests.
    explicit ProgressLine(std::FILE* terminal, Clock clock = &std::chrono::steady_clock::now);
    ~ProgressLine();  // ends the line, so a later message starts afresh
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Shows what the set-up is doing, e.g. "listing inputs".
    void setting_up(const std::string& step);
    // The set-up is done and `total` frames follow.
    void begin_frames(std::size_t total);
    // Counts one more frame, done or failed, and redraws.
    void frame_done();
    // Prints a message on its own line to stderr, above the progress line.
    void message(const std::string& text);
    // Leaves the final state on its own line.
    void finish();

private:
    void draw();
    void clear();

    std::FILE* terminal_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::string step_;
    bool counting_ = false;
    std::size_t total_ = 0;
    std::size_t done_ = 0;
};

// The line itself, e.g. "12/300 frames, 8.1 frames/s, 0:35 left".
std::string progress_text(std::size_t done, std::size_t total, double seconds);

}  // namespace unwarp_tools

#endif
