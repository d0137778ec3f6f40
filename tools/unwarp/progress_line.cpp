// Drawing the batch's progress line.
#include "progress_line.h"

#include <cmath>
#include <utility>

namespace unwarp_tools {

// Formats the batch's progress and redraws it in place on one terminal line. begin_frames()
// switches draw() from the set-up step to the frame count, and frame_done() advances that count. A
// null terminal turns drawing off, which is also the state finish() leaves behind.
std::string progress_text(std::size_t done, std::size_t total, double seconds) {
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " frames";
    if (done == 0 || seconds <= 0.0) return text;
    const double rate = static_cast<double>(done) / seconds;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, ", %.1f frames/s", rate);
    text += rate_text;
    if (done < total) {
        // With 10 of 235 frames done in 4 seconds the rate is 2.5, so 225 frames need 90 seconds,
        // shown as "1:30 left".
        const auto left =
            static_cast<long long>(std::ceil(static_cast<double>(total - done) / rate));
        char left_text[48];
        std::snprintf(left_text, sizeof left_text, ", %lld:%02lld left", left / 60, left % 60);
        text += left_text;
    }
    return text;
}

// start_ calls clock_, so clock_ must stay declared before it in the class.
ProgressLine::ProgressLine(std::FILE* terminal, Clock clock)
    : terminal_(terminal), clock_(std::move(clock)), start_(clock_()) {}

void ProgressLine::setting_up(const std::string& step) {
    step_ = step;
    draw();
}

void ProgressLine::begin_frames(std::size_t total) {
    counting_ = true;
    total_ = total;
    draw();
}

ProgressLine::~ProgressLine() {
    if (terminal_ != nullptr) std::fputc('\n', terminal_);
}

void ProgressLine::frame_done() {
    ++done_;
    draw();
}

void ProgressLine::message(const std::string& text) {
    // Erasing first keeps the message from being appended to the progress text.
    clear();
    std::fprintf(stderr, "%s\n", text.c_str());
    draw();
}

void ProgressLine::finish() {
    if (terminal_ == nullptr) return;
    draw();
    std::fputc('\n', terminal_);
    std::fflush(terminal_);
    // Keeps the destructor from ending the line a second time.
    terminal_ = nullptr;
}

void ProgressLine::draw() {
    if (terminal_ == nullptr) return;
    const double seconds = std::chrono::duration<double>(clock_() - start_).count();
    clear();
    const std::string text =
        counting_ ? progress_text(done_, total_, seconds) : "setting up: " + step_;
    std::fputs(text.c_str(), terminal_);
    std::fflush(terminal_);
}

void ProgressLine::clear() {
    // Back to the start of the line and erase it.
    if (terminal_ != nullptr) std::fputs("\r\033[K", terminal_);
}

}  // namespace unwarp_tools
