#include "distinct_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <tuple>

#include "stream_names.h"
#include "tool_error.h"

namespace unwarp_tools {
namespace {

struct Identity {
    dev_t device;
    ino_t inode;
    std::string name;  // empty for an existing file; else its name in the folder

    bool operator==(const Identity& other) const {
        return std::tie(device, inode, name) == std::tie(other.device, other.inode, other.name);
    }
};

std::optional<Identity> identity_of(const std::string& path) {
    if (path.empty() || is_standard_stream(path)) return std::nullopt;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) return std::nullopt;
        return Identity{status.st_dev, status.st_ino, ""};
    }
    const std::filesystem::path file(path);
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (stat(folder.c_str(), &status) != 0) return std::nullopt;
    return Identity{status.st_dev, status.st_ino, file.filename().string()};
}

[[noreturn]] void same_file(const std::string& a, const std::string& b) {
    throw ToolError(ExitCode::usage, "'" + a + "' and '" + b + "' are the same file");
}

}  // namespace

void require_distinct_files(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs) {
    std::vector<std::optional<Identity>> output_ids;
    for (const std::string& output : outputs) output_ids.push_back(identity_of(output));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!output_ids[i]) continue;
        for (const std::string& input : inputs) {
            if (identity_of(input) == output_ids[i]) same_file(outputs[i], input);
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (output_ids[j] == output_ids[i]) same_file(outputs[i], outputs[j]);
        }
    }
}

}  // namespace unwarp_tools
