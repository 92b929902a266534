// The reject files: "rowfeed.bad" holds each rejected record exactly as the CSV file holds
// it, in file order, so that it loads once fixed; "rowfeed.err" has one entry for each: its
// line in rowfeed.bad, its line and record number in the file, and why it failed. A previous
// run's pair is set aside under a number, never removed while it holds anything.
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
// A reason entry: the places and the engine's text, which may run to several lines.
constexpr int ReasonEntrySize = 16384;
// "rowfeed.bad." or "rowfeed.err." and a number.
constexpr int SetAsideNameSize = 32;

// The command that loads the fixed rowfeed.bad: the run's own, its file replaced by
// rowfeed.bad, without --skip and without the password; --commit-every changes no row, so it
// is left out. Every text is the argument as it stands in argv (a service name with its
// secrets cut out), valid for the whole run.
struct ReloadCommand {
  const char* program = nullptr;  // nullptr: no command is shown (a check loads nothing)
  const char* encoding = "";      // the file's encoding as it was read
  bool csv = false;
  bool header = false;
  char delimiter = ',';
  const char* dateFormat = nullptr;  // --date-format's mask; nullptr: none
  long long maxErrors = 0;           // kept: a record still failing is rejected again, not a stop
  const char* userId = "";
  bool passwordEmpty = false;         // "" rather than "-" (read from the terminal)
  const char* serviceName = nullptr;  // nullptr: the form without one
  const char* tableName = "";
  const char* columnSpec = "";
};

struct RejectFiles {
  long long limit = 0;     // records that may be rejected; 0: none, the first failure stops
  long long count = 0;     // records rejected so far
  long long badLines = 0;  // lines written to rowfeed.bad so far
  int sourceFd = -1;       // the CSV file, read again at the record's offset
  RunFile bad{RejectFileName};
  RunFile err{RejectReasonFileName};
  ReloadCommand reload;
  long long headerStart = 0;  // with --header: the header's bytes in the file, which begin
  int headerLength = 0;       //   rowfeed.bad so that it loads with the same command
  bool headerWritten = false;
  long long setAside = 0;  // the number the previous pair was given at the start; 0: none
  char setAsideBad[SetAsideNameSize];
  char setAsideErr[SetAsideNameSize];
  char record[MaxRawRecordBytes + 1];
  char reason[ReasonEntrySize];
  char indented[ReasonEntrySize];  // the engine's text, its continuation lines indented
};

// Makes room for this run's pair. When rowfeed.bad or rowfeed.err is a non-empty regular file,
// the pair is renamed to rowfeed.bad.N and rowfeed.err.N, N one more than the highest number
// such a name in the working folder has (so the numbers follow the runs), never over an
// existing name, and one line says so. Otherwise each name is removed as ResetRunFile does
// (an empty file, a link or FIFO as a name). When *csvName is the file moved from rowfeed.bad
// (the fixed rejects loaded again), it is pointed at the new name, which `r` holds.
// 0, or -1 with the refusal printed and the pair where it was (another user's file named with
// its owner). A run that may reject nothing (`mayReject` false) never writes the pair and is
// never refused for it: what cannot be moved or removed stays, without a word.
int SetAsidePreviousRejects(RejectFiles& r, const char** csvName, bool mayReject);

// What rejecting a record came to.
enum class RejectResult {
  Rejected,     // both entries are written: the load goes on
  OverLimit,    // the limit is reached: this failure stops as without rejects
  WriteFailed,  // an entry could not be written (its message printed)
};

// Rejects the record at `place`, which failed with `reason` (in the console's encoding; the
// engine's text may run to several lines, which the entry indents after its first): its bytes
// are appended to the reject file and its entry to the other, each with one write, before
// anything else runs.
RejectResult RejectRecord(RejectFiles& r, const RecordPlace& place, const char* reason);

// The closing lines about rejects: how many records rowfeed.bad holds and, for a load, the
// command that loads it once fixed, quoted for a POSIX shell. Nothing when none was rejected.
void SayRejects(const RejectFiles& r);

// Closes both files. 0, or -1 when a close failed (its message printed).
int CloseRejectFiles(RejectFiles& r);

}  // namespace rowfeed
