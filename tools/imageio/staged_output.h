// Output files that appear all together or not at all.
#ifndef UNWARP_TOOLS_STAGED_OUTPUT_H
#define UNWARP_TOOLS_STAGED_OUTPUT_H

#include <string>
#include <vector>

#include "image.h"

namespace unwarp_tools {

// Each staged image is written in full under a temporary name beside its
// destination; commit() then renames them into place. Whatever is still
// staged when the object goes away (a failed run) is deleted, so a
// destination never holds a half-written file.
class StagedOutput {
 public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();

    // Raises ImageError when the temporary file can't be created or written.
    void stage_png(const std::string& destination, const Image& image);
    // Raises ImageError when a rename fails; the files not yet renamed are
    // removed.
    void commit();

 private:
    struct Entry {
        std::string temporary;
        std::string destination;
    };
    void discard();

    std::vector<Entry> entries_;
};

}  // namespace unwarp_tools

#endif
