#include "staged_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "png_writer.h"

namespace unwarp_tools {
namespace {

std::string system_reason() {
    return std::strerror(errno);
}

// mkstemp creates files readable by their owner only; give the result the
// permissions an ordinary fopen would have.
void apply_default_permissions(int descriptor) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
}

}  // namespace

StagedOutput::~StagedOutput() {
    discard();
}

void StagedOutput::stage_png(const std::string& destination, const Image& image) {
    std::string name_template = destination + ".XXXXXX";
    const int descriptor = mkstemp(name_template.data());
    if (descriptor < 0) {
        throw ImageError(destination + ": cannot create (" + system_reason() + ")");
    }
    entries_.push_back({name_template, destination});
    apply_default_permissions(descriptor);

    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        close(descriptor);
        throw ImageError(destination + ": cannot create (" + system_reason() + ")");
    }
    try {
        write_png(file, image, destination);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    if (std::fclose(file) != 0) {
        throw ImageError(destination + ": cannot write (" + system_reason() + ")");
    }
}

void StagedOutput::commit() {
    while (!entries_.empty()) {
        const Entry& entry = entries_.front();
        if (std::rename(entry.temporary.c_str(), entry.destination.c_str()) != 0) {
            const std::string message =
                entry.destination + ": cannot move into place (" + system_reason() + ")";
            discard();
            throw ImageError(message);
        }
        entries_.erase(entries_.begin());
    }
}

void StagedOutput::discard() {
    for (const Entry& entry : entries_) std::remove(entry.temporary.c_str());
    entries_.clear();
}

}  // namespace unwarp_tools
