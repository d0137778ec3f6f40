// An image file read front to back without seeking, so that pipes work:
// the few bytes taken to tell the format apart, then the rest of the file.
#ifndef UNWARP_TOOLS_INPUT_STREAM_H
#define UNWARP_TOOLS_INPUT_STREAM_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace unwarp_tools {

class InputStream {
public:
    // Data from a pipe is taken in pieces of at least this size, and memory
    // grows with what has arrived.
    static constexpr std::size_t kReadPiece = std::size_t{1} << 16;

    // `file_size` is known for regular files.
    InputStream(std::FILE* file, const unsigned char* prefix, std::size_t prefix_size,
                std::optional<uint64_t> file_size)
        : file_(file), prefix_(prefix, prefix + prefix_size), file_size_(file_size) {
        consumed_ = prefix_size;
    }

    std::FILE* file() const { return file_; }

    int get() {
        if (next_ < prefix_.size()) return prefix_[next_++];
        const int c = std::fgetc(file_);
        if (c != EOF) ++consumed_;
        return c;
    }

    // Bytes the file still holds, when it is a regular file.
    std::optional<uint64_t> remaining() const {
        if (!file_size_) return std::nullopt;
        const uint64_t buffered = prefix_.size() - next_;
        return *file_size_ > consumed_ ? *file_size_ - consumed_ + buffered : buffered;
    }

    // Appends up to `count` bytes to `out`, growing it only as data arrives;
    // returns how many were appended.
    std::size_t append(std::vector<uint8_t>* out, std::size_t count) {
        std::size_t got = 0;
        while (got < count && next_ < prefix_.size()) {
            out->push_back(prefix_[next_++]);
            ++got;
        }
        while (got < count) {
            const std::size_t piece = std::min(count - got, std::max(kReadPiece, out->size()));
            const std::size_t start = out->size();
            out->resize(start + piece);
            const std::size_t read = std::fread(out->data() + start, 1, piece, file_);
            consumed_ += read;
            got += read;
            out->resize(start + read);
            if (read < piece) break;
        }
        return got;
    }

    // Appends everything up to the end of the file, growing as it arrives.
    void append_all(std::vector<uint8_t>* out) {
        while (append(out, kReadPiece) == kReadPiece) {
        }
    }

private:
    std::FILE* file_;
    std::vector<unsigned char> prefix_;
    std::size_t next_ = 0;
    uint64_t consumed_ = 0;
    std::optional<uint64_t> file_size_;
};

}  // namespace unwarp_tools

#endif
