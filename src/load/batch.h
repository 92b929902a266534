// How the load's statements are run: each in autocommit, or in transactions of N statements
// (--commit-every) that stop exactly where autocommit would.
#pragma once

#include "base/ending.h"
#include "base/limits.h"
#include "db/client/client.h"

namespace rowfeed {

// The state of the batches of one load.
struct Batches {
  long long every = 1;  // statements per transaction; 1: each on its own in autocommit
  bool open = false;    // a batch is open: its statements are kept in the area `current`
  int current = 0;      // which of the two areas holds the open (or next) batch
  long long stopRecord = 0;  // the record whose statement failed (0: none to blame)
  long long stopLine = 0;    // the file line of that record
  // When the load ends in doubt: stopRecord to this record (lines stopLine to this line) may
  // or may not have committed.
  long long doubtLastRecord = 0;
  long long doubtLastLine = 0;
  char doubtQuery[DoubtQuerySize] = "";  // the engine's query that tells their fate later
};

// Starts the load's batches: transactions of `every` statements (1: autocommit).
void StartBatches(Batches& b, long long every);

// Logs the statement of record `record`, on file line `line` (`length` bytes, NUL-terminated),
// and runs it, or sends it to be run. Continue, or how the load ends: a statement failed (the rows before it are
// committed, the log's last entry is its own; the error line and CloseAll are due), or the log
// could not be written (its message printed; the rows before it are committed).
// When a statement failed, stopRecord and stopLine name its record. A failure that no
// statement is to blame for and that leaves nothing in doubt is taken back (the statements run
// again) and the load goes on; one that leaves a batch's outcome unknown (the connection lost
// with its COMMIT on the way) ends as ErrorLineDoubtReport, with the doubt fields set and the
// log holding every entry that may have committed.
Ending LogAndRun(Batches& b, long long record, long long line, const char* statement, int length,
                 client::ODatabase& database);

// Waits until every statement given so far has run, before the load prints anything that
// autocommit would print only after them. Continue, or the ending of the statement that
// failed, as for LogAndRun. Nothing to do in autocommit.
Ending AwaitBatches(Batches& b, client::ODatabase& database);

// Commits the open batch and waits until every statement given is committed. Continue, or the
// ending of the statement that failed, as for LogAndRun. Nothing to do in autocommit.
Ending CommitBatches(Batches& b, client::ODatabase& database);

}  // namespace rowfeed
