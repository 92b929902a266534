// The batches policy of the record driver: the load's statements in transactions of N
// (--commit-every) that stop exactly where autocommit would, or, with rejects allowed, leave
// out each failing record as autocommit would have.
#pragma once

#include "base/ending.h"
#include "base/limits.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "load/rejects.h"
#include "load/statement_log.h"

namespace rowfeed {

// Where a batch stands. An area holds one batch at a time:
//   Empty -> Filling (statements kept) -> Open (BEGIN sent, statements given as they are
//   logged, more may be kept) -> Committing (COMMIT sent; settled before the next batch's first
//   entry is logged) -> its area is reused for the batch after next.
// A failure takes the open batch to Failed: the failure path decides its fate, and the load
// goes on with every area Empty, or stops.
enum class BatchState : unsigned char { Empty, Filling, Open, Committing, Failed };

// A statement kept until its batch is known committed: a stop may have to run it again.
struct BatchKept {
  long long logEnd;   // the log's length after this statement's entry, once it is written
  RecordPlace place;  // its record, and where the file holds it
  int text;           // where its text (NUL-terminated), then its values' bytes, start in the
                      // area's text
  int length;         // the text's bytes
  int values;         // its first value in the area's values
  int count;          // how many
  int budgetStart;    // the area's budget used before it
};

// A statement's share of an area's budget: a fixed 56 bytes, its text and NUL, 12 bytes a value,
// in 8-byte steps. A batch ends when the next statement might not fit, so its log entries (each
// shorter than its share) stay under BatchBudgetBytes whatever N. The shares are fixed: where a
// long batch ends does not follow the size of what a value is kept as.
constexpr int BatchAlign(int n) { return (n + 7) / 8 * 8; }
constexpr int BatchValueShare = 12;
constexpr int BatchKeptCost(int length, int values) {
  return BatchAlign(BatchAlign(56 + length + 1) + values * BatchValueShare);
}
constexpr int BatchMaxKept = BatchBudgetBytes / BatchKeptCost(0, 0);
constexpr int BatchMaxValues = BatchBudgetBytes / BatchValueShare;

// The statements of one batch, in file order. Its entries are logged and its statements given
// to the engine together: when the batch is full, or when what was read so far must have run
// (a progress block, a stop).
struct BatchArea {
  BatchState state;
  long long firstNumber;  // the connection's number of the first statement (see BatchExecuteSQL)
  int count;              // statements kept
  int sent;               // of them, the first ones logged and given to the engine
  int used;               // budget bytes in use
  int textUsed;           // bytes of `text` in use
  int valuesUsed;         // entries of `value` in use
  BatchKept kept[BatchMaxKept];
  char text[2 * BatchBudgetBytes];  // each text, then its values' bytes: never more than the text
  client::RowValue value[BatchMaxValues];
};

// The open batch and the one before it, whose commit may still be on its way: storage the run
// owns. Need not be zero-filled: only the pages a load uses become resident.
struct BatchAreas {
  BatchArea area[2];
};

// The state of the batches of one load.
struct Batches {
  BatchAreas* areas = nullptr;  // where the batches' statements are kept
  long long every = 2;          // statements per transaction
  int current = 0;              // which of the two areas holds the open (or next) batch
  long long stopRecord = 0;     // the record whose statement failed (0: none to blame)
  long long stopLine = 0;       // the file line of that record
  long long given = 0;          // statements given to BatchExecuteSQL on the load's connection: the
                                // number of the last one
  StatementLog* log = nullptr;  // cut back at a stop to what may have run
  RejectFiles* rejects = nullptr;       // where failing records go while the limit allows
  const ColumnPlan* columns = nullptr;  // for the line naming a failure's column
  // Statements run again after a reject go with their values bound, as their first try did;
  // after a failure of a form that names no statement, as their texts.
  bool rerunBound = false;
  // When the load ends in doubt: stopRecord to this record (lines stopLine to this line) may
  // or may not have committed.
  long long doubtLastRecord = 0;
  long long doubtLastLine = 0;
  char doubtQuery[DoubtQuerySize] = "";  // the engine's query that tells their fate later
  bool doubtOtherServer = false;         // its answer there may be another transaction's
  // The records of the first transaction that BatchBudgetBytes ended before `every` (0: none).
  long long endedEarly = 0;
};

// A conflict (a serialization failure, a deadlock: client::Failure::conflict) took its
// transaction back whole: it runs again at most this many times, after pauses of 100, 200 and
// 400 ms; a conflict after that is the stop.
constexpr int ConflictRetries = 3;
// The pause before retry `attempt` (0 .. ConflictRetries - 1).
void PauseBeforeRetry(int attempt);
// ExecuteSQL (with `row` when not null), run again after a conflict as above. Its result.
int ExecuteRetrying(client::ODatabase& database, const char* sql, int length,
                    const client::Row* row);

// Starts the load's batches: transactions of `every` statements (at least 2), kept in `areas`.
void StartBatches(Batches& b, long long every, StatementLog& log, RejectFiles& rejects,
                  BatchAreas& areas);

// Before the next statement is kept: the log runs at most one batch ahead of the rows, so the
// batch before is committed before the first entry of the next is written.
// Continue, or the ending of the statement that failed, as for RunInBatch.
Ending ReadyForEntry(Batches& b, client::ODatabase& database);

// Keeps the statement (`length` bytes, NUL-terminated) of the record at `place` in the open
// batch. A full batch's entries are written to the log with one write, then its statements
// are given to the engine and its COMMIT sent; AwaitBatches and CommitBatches do the same for
// what is kept so far. Continue, or how the load ends: a statement failed and no more may be
// rejected (the rows before it are committed, the log's last entry is its own; the error line
// and CloseAll are due; stopRecord and stopLine name its record), or a file could not be
// written (its message printed; the statements whose entries were written have run, as in
// autocommit).
// `row` holds its values (kept with it): the engine may run it with them bound, which stores
// the same.
Ending RunInBatch(Batches& b, const RecordPlace& place, const char* statement, int length,
                  const client::Row& row, client::ODatabase& database);

// Waits until every statement given so far has run, before the load prints anything that
// autocommit would print only after them. Continue, or the ending as for RunInBatch.
Ending AwaitBatches(Batches& b, client::ODatabase& database);

// Commits the open batch and waits until every statement given is committed. Continue, or the
// ending as for RunInBatch.
Ending CommitBatches(Batches& b, client::ODatabase& database);

}  // namespace rowfeed
