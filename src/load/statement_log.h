// The statement log "rowfeed.log" in the working directory: the record of what ran.
#pragma once

#include "base/limits.h"
#include "load/run_file.h"

namespace rowfeed {

// The log's name; fixed.
extern const char StatementLogName[];

// "No", up to 19 digits and a line feed; the statement; two line feeds.
constexpr int LogEntryHeadSize = 24;

struct StatementLog {
  RunFile file{StatementLogName};
  char entry[LogEntryHeadSize + StatementBufferSize + 2];  // the entry being written
};

// Appends "No%lld\n%s\n\n" to the log with one write, before the statement runs; the first
// entry creates the log (mode 0600). 0, or -1 when the log could not be created
// or the entry not written whole.
int AppendLogEntry(StatementLog& log, long long recordNumber, const char* statement, int length);

}  // namespace rowfeed
