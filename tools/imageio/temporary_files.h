// Temporary files that an interrupted run removes: while one is registered,
// SIGINT, SIGTERM, SIGHUP and SIGPIPE delete it before the process ends as
// the signal would have ended it.
#ifndef UNWARP_TOOLS_TEMPORARY_FILES_H
#define UNWARP_TOOLS_TEMPORARY_FILES_H

#include <string>

namespace unwarp_tools {

// Creates a file from `name_template` (ending in XXXXXX, as mkstemp) and
// registers it, with the signals held off in between. Returns the open
// descriptor and replaces the X's with the name chosen, or returns -1 with
// errno set. At most 64 files are registered at a time (-1, EMFILE).
int create_registered_temporary(std::string* name_template);

// Forgets a file once it has been renamed or removed.
void unregister_temporary(const std::string& name);

}  // namespace unwarp_tools

#endif
