// Output files that appear all together or not at all.
#ifndef UNWARP_TOOLS_STAGED_OUTPUT_H
#define UNWARP_TOOLS_STAGED_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "output_format.h"

namespace unwarp_tools {

// A regular destination (or a new one) is written in full under a short
// temporary name in its folder and renamed into place by commit(); a
// symbolic link is followed, so its target is replaced and the link stays.
// Any other destination (standard output "-", a FIFO, a device) can't be
// replaced: commit() writes it through, after every temporary file is
// complete and before the first rename. Whatever is still staged when the
// object goes away (a failed run), or when the process is interrupted, is
// deleted, so a destination never holds a half-written file.
class StagedOutput {
public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();

    // Raises ImageError when the destination is a folder, or the temporary
    // file can't be created or written.
    void stage_png(const std::string& destination, const Image& image);
    // The same in the format `settings` names.
    void stage(const std::string& destination, const Image& image, const EncodeSettings& settings);
    // Raises ImageError when a write-through or a rename fails; the files
    // not yet renamed are removed.
    void commit();

private:
    struct Staged {
        std::string temporary;
        std::string destination;  // the resolved path
        std::string name;         // as the caller gave it, for messages
    };
    struct WriteThrough {
        std::string destination;
        std::string name;
        std::vector<uint8_t> bytes;
    };
    void discard();

    std::vector<Staged> staged_;
    std::vector<WriteThrough> write_through_;
};

}  // namespace unwarp_tools

#endif
