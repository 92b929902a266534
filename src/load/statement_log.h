// The statement log "rowfeed.log" in the working directory: the record of what ran.
#pragma once

#include "base/limits.h"
#include "load/run_file.h"

namespace rowfeed {

// The log's name; fixed.
extern const char StatementLogName[];

// "No", up to 19 digits and a line feed; the statement; two line feeds.
constexpr int LogEntryHeadSize = 24;

// A batch also ends when its statements fill this much, so memory stays the same whatever N;
// its log entries, each shorter than the statement's place in the batch, fit as much.
constexpr int BatchBudgetBytes = ROWFEED_MAX_BATCH_MIB << 20;

struct StatementLog {
  RunFile file{StatementLogName};
  char entry[LogEntryHeadSize + StatementBufferSize + 2];  // the entry being written
  int staged = 0;                                          // bytes of `staging` in use
  char staging[BatchBudgetBytes];                          // a batch's entries, written together
};

// Appends "No%lld\n%s\n\n" to the log with one write, before the statement runs; the first
// entry creates the log (mode 0600). 0, or -1 when the log could not be created
// or the entry not written whole.
int AppendLogEntry(StatementLog& log, long long recordNumber, const char* statement, int length);

// A batch's entries go in one write: each is staged behind the ones before, then all are
// written at once, before any of their statements runs.
// The log's length once this entry and those staged before it are written; -1 when the
// staging area is full (a batch's entries always fit it).
long long StageLogEntry(StatementLog& log, long long recordNumber, const char* statement,
                        int length);
// Writes the staged entries with one write and empties the staging area. 0: written whole.
// -1: nothing of them stays in the log (a short write is cut back), so that the caller may
// write them one at a time. -2: a short write could not be cut back.
int WriteStagedEntries(StatementLog& log);

}  // namespace rowfeed
