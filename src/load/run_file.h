// A file the run writes in the working directory: the statement log and the reject files.
//
// Such a file is the program's own: its name is removed at the start, then created once,
// exclusively, at the first entry, and that one descriptor takes every entry of the run.
// Nothing opens the name in any other way, so a link or a file planted under it by someone
// else is refused instead of written through.
#pragma once

namespace rowfeed {

struct RunFile {
  const char* name;   // fixed for the run
  int fd = -1;        // once created; kept open until the run ends
  long long end = 0;  // bytes written to it so far
};

// How the reset went.
enum class FileReset {
  Done,        // no file of that name is left (there was none, or it was removed)
  IsFolder,    // a directory has that name: it is the user's, not ours
  NotRemoved,  // something of that name stays: it may not be removed (e.g. a sticky folder)
};

// Removes the file of an earlier run. A symlink or FIFO of that name is removed as a name,
// never followed or opened.
FileReset ResetRunFile(const RunFile& f);

// Appends `length` bytes with one write, creating the file at the first entry
// (CreatePrivateFile: mode 0600, never through a link, a regular file of the user's). 0, or -1 when
// it could not be created or the entry not written whole.
int AppendToRunFile(RunFile& f, const char* bytes, int length);

// Closes the file, if it was created; the next entry would create a new one. 0, or -1 when
// the close failed (what was written may not be on disk).
int CloseRunFile(RunFile& f);

// Cuts the file back to `end` bytes, a value f.end had: entries written after it are taken out
// again. 0, or -1 when it could not be cut.
int CutRunFile(RunFile& f, long long end);

}  // namespace rowfeed
