#include "load/batch.h"

#include <stdio.h>
#include <string.h>

#include "base/limits.h"
#include "base/messages.h"
#include "load/statement_log.h"

namespace rowfeed {

namespace {

// A batch also ends when its statements fill this much, so memory stays the same whatever N.
constexpr int BatchBudgetBytes = 1 << 20;

// Ahead of each kept statement text (and its NUL) in an area.
struct Kept {
  long long logEnd;  // the log's length after this statement's entry
  long long record;  // its record number
  long long line;    // the file line of the record
  int length;        // the text's bytes
  int size;          // this header, the text, its NUL and the padding to the next header
};

// The statements of one batch, kept until the batch is known committed: a stop may have to run
// them again.
struct Area {
  long long firstNumber;  // the connection's number of the first statement (see BatchExecuteSQL)
  int count;              // statements kept
  int used;               // bytes of `bytes` in use
  alignas(Kept) char bytes[BatchBudgetBytes];
};

// The open batch and the one before it, whose commit may still be on its way. Not zero-filled:
// only the pages a load uses become resident.
Area areas[2];
long long given = 0;  // statements given to BatchExecuteSQL: the number of the last one

constexpr int MaxKeptSize =
    static_cast<int>((sizeof(Kept) + MaxStatementBytes + 1 + alignof(Kept) - 1) /
                     alignof(Kept) * alignof(Kept));

Kept* KeptAt(Area& a, int index) {
  int offset = 0;
  for (int i = 0; i < index; ++i) offset += reinterpret_cast<Kept*>(a.bytes + offset)->size;
  return reinterpret_cast<Kept*>(a.bytes + offset);
}

const char* TextOf(Kept* k) { return reinterpret_cast<const char*>(k + 1); }

void Keep(Area& a, long long logEnd, long long record, long long line, const char* statement,
          int length) {
  Kept* k = reinterpret_cast<Kept*>(a.bytes + a.used);
  k->logEnd = logEnd;
  k->record = record;
  k->line = line;
  k->length = length;
  k->size = static_cast<int>((sizeof(Kept) + static_cast<size_t>(length) + 1 + alignof(Kept) - 1) /
                             alignof(Kept) * alignof(Kept));
  memcpy(k + 1, statement, static_cast<size_t>(length));
  reinterpret_cast<char*>(k + 1)[length] = '\0';
  a.used += k->size;
  ++a.count;
}

// The area holding statement `number`; the open one when none does (a failure told against a
// statement not yet given).
Area& AreaOf(const Batches& b, long long number) {
  for (int i : {b.current, 1 - b.current}) {
    Area& a = areas[i];
    if (a.count > 0 && number >= a.firstNumber && number < a.firstNumber + a.count) return a;
  }
  return areas[b.current];
}

// The stop at statement `index` of `a`: the entries after its own go (they never committed).
Ending StopAt(Batches& b, Area& a, int index) {
  Kept* k = KeptAt(a, index);
  b.stopRecord = k->record;
  b.stopLine = k->line;
  if (CutStatementLog(k->logEnd) != 0) {
    SAY(LogWriteFailed);
    return Ending::Stop;
  }
  return Ending::ErrorLineCloseAll;
}

// Runs the first `count` statements of `a` again, in a new transaction, and commits them.
int RunAgain(Area& a, int count, client::ODatabase& database) {
  a.firstNumber = given + 1;
  if (database.BeginBatch() != 0) return -1;
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    Kept* k = reinterpret_cast<Kept*>(a.bytes + offset);
    offset += k->size;
    ++given;
    if (database.BatchExecuteSQL(TextOf(k)) != 0) return -1;
  }
  return database.CommitBatch() == 0 && database.SettleBatches() == 0 ? 0 : -1;
}

// The records from statement `from` to `to` of `a` may or may not have committed: their
// entries stay in the log, those after them go (they never committed). `query` tells later
// which ("" when nothing does).
Ending InDoubt(Batches& b, Area& a, int from, int to, const char* query) {
  const Kept* first = KeptAt(a, from);
  const Kept* last = KeptAt(a, to);
  b.stopRecord = first->record;
  b.stopLine = first->line;
  b.doubtLastRecord = last->record;
  b.doubtLastLine = last->line;
  snprintf(b.doubtQuery, sizeof b.doubtQuery, "%s", query);
  if (CutStatementLog(last->logEnd) != 0) {
    SAY(LogWriteFailed);
    return Ending::Stop;
  }
  return Ending::ErrorLineDoubtReport;
}

// Runs statements `from` to `to` - 1 of `a` one at a time in autocommit. Continue, or the stop
// at the first that fails (in doubt when the connection went with it).
Ending RunAlone(Batches& b, Area& a, int from, int to, client::ODatabase& database) {
  for (int n = from; n < to; ++n) {
    if (database.ExecuteSQL(TextOf(KeptAt(a, n))) == 0) continue;
    return database.FailureInDoubt() ? InDoubt(b, a, n, n, "") : StopAt(b, a, n);
  }
  return Ending::Continue;
}

// After a failure: leaves what autocommit would have left at the failed statement. The rows
// before it are committed (kept by the engine, else run again in a new transaction; a failure
// of that run moves the stop to its statement). When no statement is to blame (a BEGIN, a
// COMMIT that lost a deadlock or a serialization check, the connection) the engine is asked
// what became of the batch: one that did not commit runs again one statement at a time, and
// the first that fails is the stop; when every one runs, so does the batch opened after it
// and the load goes on. A batch whose fate cannot be known is reported in doubt.
Ending Stopped(Batches& b, client::ODatabase& database) {
  Area* const open = b.open ? &areas[b.current] : nullptr;
  b.open = false;
  int stopIndex = -1;  // the earliest statement known to fail on its own
  for (;;) {
    const long long at = database.BatchFailedAt();
    Area& a = AreaOf(b, at);
    long long index = at - a.firstNumber;
    if (index < 0) index = 0;
    if (index >= a.count) index = a.count - 1;
    if (a.count == 0) return Ending::ErrorLineCloseAll;  // nothing given, nothing logged
    const int i = static_cast<int>(index);

    if (database.BatchFailedItself()) {
      stopIndex = i;
      if (database.BatchKeptOpen()) {
        if (database.CommitBatch() == 0 && database.SettleBatches() == 0) return StopAt(b, a, i);
        continue;
      }
      if (database.RollbackBatches() != 0) return StopAt(b, a, 0);
      if (i == 0 || RunAgain(a, i, database) == 0) return StopAt(b, a, i);
      continue;
    }

    // A batch that is in flight behind the failed one never had its COMMIT sent.
    Area* const behind = open != &a ? open : nullptr;
    const client::ODatabase::Fate fate = database.BatchFailedFate();
    // The connection is gone for good; the close ends what is left of it, and the error line
    // stays the lost connection's.
    if (fate == client::ODatabase::Fate::Unknown) {
      return InDoubt(b, a, 0, (stopIndex >= 0 ? stopIndex : a.count) - 1,
                     database.BatchFateQuery());
    }
    const bool committed = fate == client::ODatabase::Fate::Committed;
    if (database.RollbackBatches() != 0) {
      if (!committed) return StopAt(b, a, 0);
      if (stopIndex >= 0) return StopAt(b, a, stopIndex);
      return behind != nullptr && behind->count > 0 ? StopAt(b, *behind, 0)
                                                    : Ending::ErrorLineCloseAll;
    }
    if (stopIndex >= 0) {
      if (committed) return StopAt(b, a, stopIndex);
      const Ending ran = RunAlone(b, a, 0, stopIndex, database);
      return ran != Ending::Continue ? ran : StopAt(b, a, stopIndex);
    }
    if (!committed) {
      const Ending ran = RunAlone(b, a, 0, a.count, database);
      if (ran != Ending::Continue) return ran;
    }
    return behind != nullptr ? RunAlone(b, *behind, 0, behind->count, database)
                             : Ending::Continue;
  }
}

}  // namespace

void StartBatches(Batches& b, long long every) {
  b.every = every;
  b.open = false;
  b.current = 0;
}

Ending LogAndRun(Batches& b, long long record, long long line, const char* statement, int length,
                 client::ODatabase& database) {
  if (b.every == 1) {
    if (AppendLogEntry(record, statement, length) != 0) {
      SAY(LogWriteFailed);
      return Ending::Stop;
    }
    if (database.ExecuteSQL(statement) == 0) return Ending::Continue;
    b.stopRecord = record;
    b.stopLine = line;
    if (!database.FailureInDoubt()) return Ending::ErrorLineCloseAll;
    b.doubtLastRecord = record;
    b.doubtLastLine = line;
    b.doubtQuery[0] = '\0';
    return Ending::ErrorLineDoubtReport;
  }

  // The log runs at most one batch ahead of the rows: the batch before is committed before
  // the first entry of the next is written, so that a crash leaves at most N entries unrun.
  if (!b.open && database.SettleBatches() != 0) {
    const Ending settled = Stopped(b, database);
    if (settled != Ending::Continue) return settled;
  }

  if (AppendLogEntry(record, statement, length) != 0) {
    // The statements before it stay, as in autocommit; a failure among them is the stop.
    const Ending committed = CommitBatches(b, database);
    if (committed != Ending::Continue) return committed;
    SAY(LogWriteFailed);
    return Ending::Stop;
  }
  Area& a = areas[b.current];
  if (!b.open) {
    a.firstNumber = given + 1;
    a.count = 0;
    a.used = 0;
  }
  Keep(a, StatementLogEnd(), record, line, statement, length);
  if (!b.open) {
    if (database.BeginBatch() != 0) return Stopped(b, database);
    b.open = true;
  }
  ++given;
  if (database.BatchExecuteSQL(statement) != 0) {
    return Stopped(b, database);
  }
  if (a.count >= b.every || a.used + MaxKeptSize > BatchBudgetBytes) {
    if (database.CommitBatch() != 0) return Stopped(b, database);
    b.open = false;
    b.current = 1 - b.current;
  }
  return Ending::Continue;
}

Ending AwaitBatches(Batches& b, client::ODatabase& database) {
  if (b.every == 1) return Ending::Continue;
  return database.AwaitBatches() == 0 ? Ending::Continue : Stopped(b, database);
}

Ending CommitBatches(Batches& b, client::ODatabase& database) {
  if (b.every == 1) return Ending::Continue;
  if (b.open) {
    if (database.CommitBatch() != 0) return Stopped(b, database);
    b.open = false;
    b.current = 1 - b.current;
  }
  if (database.SettleBatches() != 0) return Stopped(b, database);
  return Ending::Continue;
}

}  // namespace rowfeed
