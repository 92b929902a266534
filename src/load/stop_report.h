// What the operator needs after a load stopped at a record: where, what is kept, how to go on.
#pragma once

#include "base/run_storage.h"
#include "csv/record_reader.h"

namespace rowfeed {

// Ends the line of progress blocks, if one is open, so that the next message starts a line.
// Reads and writes progressOpen.
void EndProgressLine(RunStorage& s);

// The stop report: the record in hand did not load; every record after the skipped ones and
// before it is committed but the `rejected` ones (in the reject file), so the resume skips
// everything before it. Reads stopLine, stopRecord, the reader's skipRecords.
void PrintStopReport(const RunStorage& s, const RecordReader& reader, long long rejected);

// The report in doubt: records stopRecord to doubtLastRecord may or may not have committed
// (the connection was lost with their commit on the way); those before are committed. Both
// resumes, and how to tell which is due; `rejected` records before them are in the reject
// file. Reads stopLine, stopRecord, doubtLastLine,
// doubtLastRecord, doubtQuery, the reader's skipRecords.
void PrintDoubtReport(const RunStorage& s, const RecordReader& reader, long long rejected);

// After a stop request between statements: the interruption message with the rows this run
// committed and, when it loaded any, the last record that ran and how to go on after it;
// `rejected` records of those are in the reject file.
// Reads stopLine, stopRecord, the reader's skipRecords and recordNumber.
void PrintInterruptReport(const RunStorage& s, const RecordReader& reader, long long rejected);

}  // namespace rowfeed
