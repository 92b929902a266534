// The statement log "rowfeed.log" in the working directory: the record of what ran.
#pragma once

namespace rowfeed {

// The log's name; fixed.
extern const char StatementLogName[];

// Removes the log of an earlier run. unlink, not remove: a directory of that name is the
// user's, not a log. A failed removal is not reported.
void ResetStatementLog();

// Appends "No%lld\n%s\n\n" to the log, written and closed before the statement runs.
// 0, or -1 when the entry could not be opened, written or closed.
int AppendLogEntry(long long recordNumber, const char* statement, int length);

}  // namespace rowfeed
