// Files the program makes for its user alone, in the working folder.
#pragma once

namespace rowfeed {

// Creates `name` for writing: exclusively (an existing name, a dangling link included, is
// refused, never followed or opened), mode 0600 whatever the umask allows beyond it, and
// checked to be a regular file of the effective user. Opened O_WRONLY | O_APPEND | O_CLOEXEC.
// The descriptor, or -1 (errno tells why; EEXIST for a name that was there).
int CreatePrivateFile(const char* name);

}  // namespace rowfeed
