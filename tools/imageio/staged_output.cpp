// Staging output files next to their destinations and moving them into
// place together.
#include "staged_output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stream_names.h"
#include "temporary_files.h"

namespace unwarp_tools {
namespace {

std::string system_reason() { return std::strerror(errno); }

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

struct Resolved {
    bool write_through;
    std::string path;  // where the bytes go
};

// Follows symbolic links to the file a destination stands for. A link
// whose target doesn't exist yet resolves to that target.
Resolved resolve(const std::string& destination, const std::string& name) {
    if (is_standard_stream(destination)) return {true, destination};
    std::string path = destination;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status {};
        if (stat(path.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) throw ImageError(name + ": is a folder");
            if (!S_ISREG(status.st_mode)) return {true, path};
            char real[PATH_MAX];
            if (realpath(path.c_str(), real) == nullptr) {
                throw ImageError(name + ": cannot resolve (" + system_reason() + ")");
            }
            return {false, real};
        }
        // Missing: a new file, unless a dangling link points on.
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return {false, path};
        const std::string next(target, static_cast<std::size_t>(length));
        path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    }
    throw ImageError(name + ": too many levels of symbolic links");
}

// mkstemp creates files readable by their owner only; give the result the
// permissions an ordinary fopen would have.
void apply_default_permissions(int descriptor) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
}

bool write_all(int descriptor, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void write_through(const std::string& destination, const std::string& name,
                   const std::vector<uint8_t>& bytes) {
    if (is_standard_stream(destination)) {
        std::fflush(stdout);
        if (!write_all(STDOUT_FILENO, bytes)) {
            throw ImageError(name + ": cannot write (" + system_reason() + ")");
        }
        return;
    }
    const int descriptor = open(destination.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) throw ImageError(name + ": cannot open (" + system_reason() + ")");
    const bool written = write_all(descriptor, bytes);
    const int saved = errno;
    close(descriptor);
    errno = saved;
    if (!written) throw ImageError(name + ": cannot write (" + system_reason() + ")");
}

}  // namespace

StagedOutput::~StagedOutput() { discard(); }

void StagedOutput::stage_png(const std::string& destination, const Image& image) {
    stage(destination, image, EncodeSettings{});
}

void StagedOutput::stage(const std::string& destination, const Image& image,
                         const EncodeSettings& settings) {
    const std::string name = output_name(destination);
    const Resolved resolved = resolve(destination, name);
    if (resolved.write_through) {
        write_through_.push_back({resolved.path, name, encode_image(image, settings, name)});
        return;
    }
    // A short name, so that any destination name that fits its folder
    // leaves room for it.
    std::string temporary = folder_of(resolved.path) + "/.unwarp-XXXXXX";
    const int descriptor = create_registered_temporary(&temporary);
    if (descriptor < 0) throw ImageError(name + ": cannot create (" + system_reason() + ")");
    staged_.push_back({temporary, resolved.path, name});
    apply_default_permissions(descriptor);

    // Encoded in memory first, so that a failing write reports the
    // system's reason (a full disk, a file size limit).
    bool written = false;
    try {
        written = write_all(descriptor, encode_image(image, settings, name));
    } catch (...) {
        close(descriptor);
        throw;
    }
    const int saved = errno;
    const bool closed = close(descriptor) == 0;
    if (!written) errno = saved;
    if (!written || !closed) {
        throw ImageError(name + ": cannot write (" + system_reason() + ")");
    }
}

void StagedOutput::commit() {
    try {
        for (const WriteThrough& entry : write_through_) {
            write_through(entry.destination, entry.name, entry.bytes);
        }
    } catch (...) {
        discard();
        throw;
    }
    write_through_.clear();
    while (!staged_.empty()) {
        const Staged& entry = staged_.front();
        if (std::rename(entry.temporary.c_str(), entry.destination.c_str()) != 0) {
            const std::string message =
                entry.name + ": cannot move into place (" + system_reason() + ")";
            discard();
            throw ImageError(message);
        }
        unregister_temporary(entry.temporary);
        staged_.erase(staged_.begin());
    }
}

void StagedOutput::discard() {
    for (const Staged& entry : staged_) {
        std::remove(entry.temporary.c_str());
        unregister_temporary(entry.temporary);
    }
    staged_.clear();
    write_through_.clear();
}

}  // namespace unwarp_tools
