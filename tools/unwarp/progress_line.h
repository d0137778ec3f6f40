// The one line a batch keeps up to date on a terminal: frames done, frames
// per second and the time left.
#ifndef UNWARP_TOOLS_PROGRESS_LINE_H
#define UNWARP_TOOLS_PROGRESS_LINE_H

#include <chrono>
#include <cstdio>
#include <string>

namespace unwarp_tools {

class ProgressLine {
 public:
    // Draws on `terminal`; with null the line stays silent and messages are
    // simply printed to stderr.
    ProgressLine(std::FILE* terminal, std::size_t total);
    ~ProgressLine();  // ends the line, so a later message starts afresh
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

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
    std::size_t total_;
    std::size_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// The line itself, e.g. "12/300 frames, 8.1 frames/s, 0:35 left".
std::string progress_text(std::size_t done, std::size_t total, double seconds);

}  // namespace unwarp_tools

#endif
