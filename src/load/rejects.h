// The reject files: "rowfeed.bad" holds each rejected record exactly as the CSV file holds
// it, in file order, so that it loads with the same command once fixed; "rowfeed.err" says
// for each its file line, its record number and why it failed.
#pragma once

#include "base/limits.h"
#include "load/run_file.h"

namespace rowfeed {

extern const char RejectFileName[];
extern const char RejectReasonFileName[];

// One record as the load has it: where it is in the file and how it reads there.
struct RecordPlace {
  long long record;    // its record number
  long long line;      // the file line it starts on
  long long rawStart;  // the file offset of its first byte
  int rawLength;       // its bytes in the file, the line end included
};

// The longest record in the file's bytes: every line end may be a CR LF.
constexpr int MaxRawRecordBytes = 2 * MaxLineBytes;
// A reason line: the place and the engine's text, which may run to several lines.
constexpr int ReasonEntrySize = 16384;

struct RejectFiles {
  long long limit = 0;  // records that may be rejected; 0: none, the first failure stops
  long long count = 0;  // records rejected so far
  int sourceFd = -1;    // the CSV file, read again at the record's offset
  RunFile bad{RejectFileName};
  RunFile err{RejectReasonFileName};
  char record[MaxRawRecordBytes + 1];
  char reason[ReasonEntrySize];
};

// What rejecting a record came to.
enum class RejectResult {
  Rejected,     // both entries are written: the load goes on
  OverLimit,    // the limit is reached: this failure stops as without rejects
  WriteFailed,  // an entry could not be written (its message printed)
};

// Rejects the record at `place`, which failed with `reason` (in the console's encoding; the
// engine's text may run to several lines): its bytes are appended to the reject file and its
// reason to the other, each with one write, before anything else runs.
RejectResult RejectRecord(RejectFiles& r, const RecordPlace& place, const char* reason);

// Closes both files. 0, or -1 when a close failed (its message printed).
int CloseRejectFiles(RejectFiles& r);

}  // namespace rowfeed
