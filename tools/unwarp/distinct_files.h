// Refusing a run that would write over one of its own inputs, or write two
// outputs into one file.
#ifndef UNWARP_TOOLS_DISTINCT_FILES_H
#define UNWARP_TOOLS_DISTINCT_FILES_H

#include <sys/stat.h>

#include <string>
#include <vector>

namespace unwarp_tools {

// How files are looked up; the tests count the calls.
using StatFunction = int (*)(const char* path, struct stat* status);

// Raises ToolError (ExitCode::usage), "'A' and 'B' are the same file", when
// an output is the same regular file as an input or another output.
// Compared by identity (device and inode, or for a file not yet there its
// folder's identity and its name), so other names, hard links and symbolic
// links for one file are caught. Standard streams and other non-regular
// files are not compared. Each file is looked up once and each folder of a
// new file once, and identities are kept in hash tables, so the work grows
// linearly with the number of files.
void require_distinct_files(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs, StatFunction lookup = &::stat);

}  // namespace unwarp_tools

#endif
