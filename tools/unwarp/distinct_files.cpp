// Telling files apart by identity, in time linear in their number.
#include "distinct_files.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "stream_names.h"
#include "tool_error.h"

namespace unwarp_tools {
namespace {

// Turns each path into an Identity and looks for two paths that share one. Identifier does the
// lookups and remembers the folders it has seen; require_distinct_files first records the inputs,
// then tests each output against them and against the outputs before it. The first clash ends the
// run with a ToolError. Paths that yield no identity are skipped.
struct Identity {
    dev_t device;
    ino_t inode;
    std::string name;  // empty for an existing file; else its name in the folder

    bool operator==(const Identity& other) const {
        return std::tie(device, inode, name) == std::tie(other.device, other.inode, other.name);
    }
};

// Mixes the same three fields that operator== compares, so equal identities get equal hashes; a
// field added to one must be added to the other.
struct IdentityHash {
    std::size_t operator()(const Identity& id) const {
        std::size_t hash = std::hash<std::string>()(id.name);
        hash = hash * 31 + std::hash<uint64_t>()(static_cast<uint64_t>(id.device));
        return hash * 31 + std::hash<uint64_t>()(static_cast<uint64_t>(id.inode));
    }
};

// The folder cache lives in the object, so one Identifier has to serve a whole check for each
// folder to be looked up once.
class Identifier {
public:
    explicit Identifier(StatFunction lookup) : lookup_(lookup) {}

    std::optional<Identity> of(const std::string& path) {
        if (path.empty() || is_standard_stream(path)) return std::nullopt;
        struct stat status {};
        if (lookup_(path.c_str(), &status) == 0) {
            if (!S_ISREG(status.st_mode)) return std::nullopt;
            // The name stays empty so that two hard links with different names compare equal.
            return Identity{status.st_dev, status.st_ino, ""};
        }
        const std::filesystem::path file(path);
        // A bare name such as out.png has no parent path and is taken to lie in the current
        // folder. The new files a/out.png and a/../a/out.png reach the same folder inode with the
        // same name, so they match.
        const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
        auto found = folders_.find(folder);
        if (found == folders_.end()) {
            std::optional<Identity> id;
            if (lookup_(folder.c_str(), &status) == 0)
                id = Identity{status.st_dev, status.st_ino, ""};
            // A failed lookup is stored too, as nullopt, so a folder that can't be looked up isn't
            // tried again for its next file.
            found = folders_.emplace(folder, id).first;
        }
        if (!found->second) return std::nullopt;
        return Identity{found->second->device, found->second->inode, file.filename().string()};
    }

private:
    StatFunction lookup_;
    std::unordered_map<std::string, std::optional<Identity>> folders_;
};

[[noreturn]] void overwrites_input(const std::string& output, const std::string& input) {
    throw ToolError(ExitCode::usage, "'" + output + "' is the same file as the input '" + input +
                                         "': writing it would overwrite the input");
}

[[noreturn]] void same_output(const std::string& output, const std::string& other) {
    throw ToolError(ExitCode::usage,
                    "'" + output + "' and '" + other +
                        "' are the same file: both outputs would be written to it");
}

}  // namespace

void require_distinct_files(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs, StatFunction lookup) {
    Identifier identify(lookup);
    // The maps point at the caller's strings instead of copying them, which holds because both
    // vectors stay unchanged during the call.
    std::unordered_map<Identity, const std::string*, IdentityHash> read, written;
    for (const std::string& input : inputs) {
        // An input named twice is no error: emplace keeps the first, and that is the name a
        // message shows.
        if (const std::optional<Identity> id = identify.of(input)) read.emplace(*id, &input);
    }
    for (const std::string& output : outputs) {
        const std::optional<Identity> id = identify.of(output);
        if (!id) continue;
        if (const auto found = read.find(*id); found != read.end()) {
            overwrites_input(output, *found->second);
        }
        if (const auto found = written.find(*id); found != written.end()) {
            same_output(output, *found->second);
        }
        // Recorded after both checks, or the output would clash with itself.
        written.emplace(*id, &output);
    }
}

}  // namespace unwarp_tools
