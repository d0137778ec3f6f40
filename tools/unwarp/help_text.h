// The prose of the tool's documentation, shared by --help and the man page;
// the options themselves come from the option table.
#ifndef UNWARP_TOOLS_HELP_TEXT_H
#define UNWARP_TOOLS_HELP_TEXT_H

#include <string>
#include <vector>

namespace unwarp_tools {

struct ExitStatus {
    int code;
    std::string meaning;
};

struct Example {
    std::string what;
    std::vector<std::string> command;  // lines, continued with " \"
};

struct HelpText {
    std::vector<std::string> synopsis;     // "unwarp [options] INPUT OUTPUT", ...
    std::vector<std::string> description;  // paragraphs before the options
    std::vector<std::string> details;      // paragraphs after them
    std::vector<ExitStatus> exit_statuses;
    std::string exit_note;  // after the list
    std::vector<Example> examples;
};

const HelpText& help_text();

}  // namespace unwarp_tools

#endif
