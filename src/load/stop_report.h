// What the operator needs after a load stopped at a record: where, what is kept, how to go on.
// `skipped`: the records the run passed over (--skip); `rejects`: the records in the reject
// file, whose closing lines end each report.
#pragma once

#include "load/load_outcome.h"
#include "load/rejects.h"

namespace rowfeed {

// Ends the line of progress blocks, if one is open, so that the next message starts a line.
void EndProgressLine(LoadOutcome& o);

// The stop report: the record in hand did not load; every record after the skipped ones and
// before it is committed but the rejected ones, so the resume skips everything before it.
void PrintStopReport(const LoadOutcome& o, long long skipped, const RejectFiles& rejects);

// The report in doubt: records stopRecord to doubtLastRecord may or may not have committed
// (the connection was lost with their commit on the way); those before are committed. Both
// resumes, and how to tell which is due.
void PrintDoubtReport(const LoadOutcome& o, long long skipped, const RejectFiles& rejects);

// After a stop request between statements: the interruption message with the rows this run
// committed and, when it loaded any, the last record that ran and how to go on after it;
// `recordsRead` is the number of the last record read.
void PrintInterruptReport(const LoadOutcome& o, long long skipped, long long recordsRead,
                          const RejectFiles& rejects);

}  // namespace rowfeed
