// The statement log "rowfeed.log" in the working directory: the record of what ran.
//
// The log is the program's own file: the name is removed at the start, then created once,
// exclusively, at the first entry, and that one descriptor takes every entry of the run.
// Nothing opens the name in any other way, so a link or a file planted under it by someone
// else is refused instead of written through.
#pragma once

namespace rowfeed {

// The log's name; fixed.
extern const char StatementLogName[];

// How the reset went.
enum class LogReset {
  Done,        // no file of that name is left (there was none, or it was removed)
  IsFolder,    // a directory has that name: it is the user's, not a log
  NotRemoved,  // something of that name stays: it may not be removed (e.g. a sticky folder)
};

// Removes the log of an earlier run. A symlink or FIFO of that name is removed as a name, never
// followed or opened.
LogReset ResetStatementLog();

// Appends "No%lld\n%s\n\n" to the log with one write to its descriptor, before the statement
// runs; the first entry creates the log (CreatePrivateFile: mode 0600, never through a link, a
// regular file of the user's). 0, or -1 when the log could not be created or the entry not
// written whole.
int AppendLogEntry(long long recordNumber, const char* statement, int length);

// Closes the log of this run, if it was created; the next entry would create a new one.
// 0, or -1 when the close failed (what was written may not be on disk).
int CloseStatementLog();

// The log's length in bytes after the last entry written (0 before the first).
long long StatementLogEnd();

// Cuts the log back to `end` bytes, a value StatementLogEnd() gave: entries written after it
// are taken out again (they were never committed). 0, or -1 when the log could not be cut.
int CutStatementLog(long long end);

}  // namespace rowfeed
