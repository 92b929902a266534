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

// A batch's entries go in one write: each is staged behind the ones before, then all are
// written at once, before any of their statements runs.
// The log's length once this entry and those staged before it are written; -1 when the
// staging area is full (a batch's statements always fit it).
long long StageLogEntry(long long recordNumber, const char* statement, int length);
// Writes the staged entries with one write and empties the staging area. 0: written whole.
// -1: nothing of them stays in the log (a short write is cut back), so that the caller may
// write them one at a time. -2: a short write could not be cut back.
int WriteStagedEntries();
// Empties the staging area without writing.
void DropStagedEntries();

// Closes the log of this run, if it was created; the next entry would create a new one.
// 0, or -1 when the close failed (what was written may not be on disk).
int CloseStatementLog();

// The log's length in bytes after the last entry written (0 before the first).
long long StatementLogEnd();

// Cuts the log back to `end` bytes, a value StatementLogEnd() gave: entries written after it
// are taken out again (they were never committed). 0, or -1 when the log could not be cut.
int CutStatementLog(long long end);

}  // namespace rowfeed
