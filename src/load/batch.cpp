#include "load/batch.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "base/limits.h"
#include "base/messages.h"
#include "load/column_note.h"

namespace rowfeed {

namespace {

using Kept = BatchKept;
using Area = BatchArea;

static_assert(BatchKeptCost(0, 0) - 1 >= LogEntryHeadSize + 2, "an entry outgrows its statement");
constexpr int MaxKeptCost = BatchKeptCost(MaxStatementBytes, MaxColumns);

void ClearAreas(Batches& b) {
  for (Area& a : b.areas->area) {
    a.state = BatchState::Empty;
    a.count = a.sent = a.used = a.textUsed = a.valuesUsed = 0;
  }
}

Area& Current(const Batches& b) { return b.areas->area[b.current]; }
bool IsOpen(const Batches& b) { return Current(b).state == BatchState::Open; }

// The open batch, if any, is in the failure path's hands now.
void TakeForFailure(Batches& b) {
  if (IsOpen(b)) Current(b).state = BatchState::Failed;
}

const char* TextOf(const Area& a, const Kept& k) { return a.text + k.text; }

// Kept statement `k`'s values, as its first try bound them.
void ValuesOf(const Area& a, const Kept& k, client::Row& row) {
  row.count = k.count;
  memcpy(row.value, a.value + k.values, static_cast<size_t>(k.count) * sizeof row.value[0]);
}

// The failure is kept statement `k`'s own: the column it points at is named after its text.
void NoteColumn(const Batches& b, const Area& a, const Kept& k, client::ODatabase& database) {
  client::Row row;
  ValuesOf(a, k, row);
  NoteFailedColumn(database, b.columns, TextOf(a, k), k.length, row);
}

void Keep(Area& a, const RecordPlace& place, const char* statement, int length,
          const client::Row& row) {
  Kept& k = a.kept[a.count];
  k.logEnd = 0;
  k.place = place;
  k.text = a.textUsed;
  k.length = length;
  k.values = a.valuesUsed;
  k.count = row.count;
  k.budgetStart = a.used;
  memcpy(a.text + a.textUsed, statement, static_cast<size_t>(length));
  a.text[a.textUsed + length] = '\0';
  a.textUsed += length + 1;
  a.textUsed += client::KeepValues(row.value, row.count, a.value + a.valuesUsed, a.text + k.text,
                                   a.text + a.textUsed);
  a.valuesUsed += row.count;
  a.used += BatchKeptCost(length, row.count);
  ++a.count;
  if (a.state != BatchState::Open) a.state = BatchState::Filling;
}

// Drops the statements from `count` on: they never run.
void KeepFirst(Area& a, int count) {
  if (count >= a.count) return;
  const Kept& k = a.kept[count];
  a.used = k.budgetStart;
  a.textUsed = k.text;
  a.valuesUsed = k.values;
  a.count = count;
  if (a.state == BatchState::Filling && count == 0) a.state = BatchState::Empty;
}

// The area holding statement `number`; the open one when none does (a failure told against a
// statement not yet given).
Area& AreaOf(const Batches& b, long long number) {
  for (int i : {b.current, 1 - b.current}) {
    Area& a = b.areas->area[i];
    if (a.count > 0 && number >= a.firstNumber && number < a.firstNumber + a.count) return a;
  }
  return b.areas->area[b.current];
}

// The index in `a` of the statement a failure names, within [0, count).
int IndexOfFailure(const Area& a, client::ODatabase& database) {
  long long index = database.LastFailure().statement - a.firstNumber;
  if (index < 0) index = 0;
  if (index >= a.count) index = a.count - 1;
  return static_cast<int>(index);
}

// The stop at statement `index` of `a`: the entries after its own go (they never committed).
Ending StopAt(Batches& b, Area& a, int index) {
  const Kept& k = a.kept[index];
  b.stopRecord = k.place.record;
  b.stopLine = k.place.line;
  if (CutRunFile(b.log->file, k.logEnd) != 0) {
    SAY(LogWriteFailed);
    return Ending::StopReport;
  }
  return Ending::ErrorLineCloseAll;
}

// The load ends at the record of statement `index` of `a`, which never ran, after a message of
// its own: the report gives the count and the resume.
Ending StopBefore(Batches& b, const Area& a, int index) {
  b.stopRecord = a.kept[index].place.record;
  b.stopLine = a.kept[index].place.line;
  return Ending::StopReport;
}

// Statements [from, to) of `a`, in a new transaction, committed and waited for.
int RunAgain(Batches& b, Area& a, int from, int to, client::ODatabase& database) {
  if (from >= to) return 0;
  a.firstNumber = b.given + 1 - from;
  if (database.BeginBatch() != 0) return -1;
  client::Row row;
  for (int i = from; i < to; ++i) {
    const Kept& k = a.kept[i];
    ++b.given;
    int ran;
    if (b.rerunBound) {
      ValuesOf(a, k, row);
      ran = database.BatchExecuteSQL(TextOf(a, k), k.length, row);
    } else {
      ran = database.BatchExecuteSQL(TextOf(a, k));
    }
    if (ran != 0) return -1;
  }
  return database.CommitBatch() == 0 && database.SettleBatches() == 0 ? 0 : -1;
}

// The records from statement `from` to `to` of `a` may or may not have committed: their
// entries stay in the log, those after them go (they never committed). `query` tells later
// which ("" when nothing does).
Ending InDoubt(Batches& b, Area& a, int from, int to, const char* query, bool otherServer = false) {
  const Kept& first = a.kept[from];
  const Kept& last = a.kept[to];
  b.stopRecord = first.place.record;
  b.stopLine = first.place.line;
  b.doubtLastRecord = last.place.record;
  b.doubtLastLine = last.place.line;
  snprintf(b.doubtQuery, sizeof b.doubtQuery, "%s", query);
  b.doubtOtherServer = otherServer;
  if (CutRunFile(b.log->file, last.logEnd) != 0) {
    SAY(LogWriteFailed);
    return Ending{false, false, true, Ending::Report::Doubt};
  }
  return Ending::ErrorLineDoubtReport;
}

// Statement `index` of `a` has just failed in autocommit: its record is rejected while the
// limit allows and the failure is its own; otherwise it is the stop (in doubt when the
// connection went with it).
Ending Rejected(Batches& b, Area& a, int index, client::ODatabase& database) {
  const client::Blame blame = database.LastFailure().blame;
  if (blame == client::Blame::Doubt) return InDoubt(b, a, index, index, "");
  if (blame != client::Blame::Record) return StopAt(b, a, index);
  const Kept& k = a.kept[index];
  NoteColumn(b, a, k, database);
  switch (RejectRecord(*b.rejects, k.place, database.GetErrorText())) {
    case RejectResult::Rejected:
      return Ending::Continue;
    case RejectResult::OverLimit:
      return StopAt(b, a, index);
    case RejectResult::WriteFailed:
      break;
  }
  // The statements after it never ran: their entries go, as at a stop. Not written to the
  // reject files, it is where a resume starts.
  if (CutRunFile(b.log->file, k.logEnd) != 0) SAY(LogWriteFailed);
  return StopBefore(b, a, index);
}

// Statement `index` of `a` failed in a batch, the ones before it are committed: it runs alone
// in autocommit, as it would have without batches, and is rejected if it fails there too.
Ending RejectAlone(Batches& b, Area& a, int index, client::ODatabase& database) {
  const Kept& k = a.kept[index];
  if (ExecuteRetrying(database, TextOf(a, k), k.length, nullptr) == 0) return Ending::Continue;
  return Rejected(b, a, index, database);
}

// Statements [from, to) of `a` one at a time in autocommit, each failing record rejected.
Ending OneByOne(Batches& b, Area& a, int from, int to, client::ODatabase& database) {
  for (int i = from; i < to; ++i) {
    const Kept& k = a.kept[i];
    if (ExecuteRetrying(database, TextOf(a, k), k.length, nullptr) == 0) continue;
    const Ending rejected = Rejected(b, a, i, database);
    if (rejected != Ending::Continue) return rejected;
  }
  return Ending::Continue;
}

// Statements [from, to) of `a` ran again as one batch, which failed naming none of them (its
// BEGIN, its COMMIT, the connection): its fate decides, as for any batch, and nothing stored
// runs again. Continue once all of them are stored (committed, or run again one at a time,
// each failing one rejected), else how the load ends.
Ending SettleRerun(Batches& b, Area& a, int from, int to, client::ODatabase& database) {
  const client::ODatabase::Fate fate = database.SettleFate();
  if (fate == client::ODatabase::Fate::Unknown) {
    return InDoubt(b, a, from, to - 1, database.LastFailure().settleQuery,
                   database.LastFailure().otherServer);
  }
  const bool committed = fate == client::ODatabase::Fate::Committed;
  if (database.RollbackBatches() != 0) {
    if (!committed) return StopAt(b, a, from);
    return to < a.count ? StopAt(b, a, to) : Ending::ErrorLineCloseAll;
  }
  return committed ? Ending::Continue : OneByOne(b, a, from, to, database);
}

// How one run of statements as a batch came out, for RunLeavingOut.
struct Attempt {
  bool ended;  // the run is over: `ending` says how (Continue: every one committed)
  Ending ending;
  int failed;            // otherwise the statement that failed on its own
  bool beforeCommitted;  // the statements before `failed` are committed as they ran
};

// Statements [from, to) of `a` as one batch, committed; whatever blames no statement, one at a
// time instead.
Attempt TryBatch(Batches& b, Area& a, int from, int to, client::ODatabase& database) {
  if (RunAgain(b, a, from, to, database) == 0) return {true, Ending::Continue, -1, false};
  if (!database.LastFailure().named)
    return {true, SettleRerun(b, a, from, to, database), -1, false};
  int x = IndexOfFailure(a, database);
  if (x < from) x = from;
  const bool beforeCommitted = database.LastFailure().keptOpen && database.CommitBatch() == 0 &&
                               database.SettleBatches() == 0;
  if (!beforeCommitted && database.RollbackBatches() != 0) {
    return {true, StopAt(b, a, from), -1, false};
  }
  return {false, Ending::Continue, x, beforeCommitted};
}

// Statements [from, failed) of `a` run again as one batch, before the failed one runs alone.
// False when they are stored; true with *ending when the load's course is decided there: by
// their fate, or by one of them failing, which leaves [from, to) to run one at a time.
bool RerunBefore(Batches& b, Area& a, int from, int failed, int to, client::ODatabase& database,
                 Ending* ending) {
  if (RunAgain(b, a, from, failed, database) == 0) return false;
  if (!database.LastFailure().named) {
    *ending = SettleRerun(b, a, from, failed, database);
    return *ending != Ending::Continue;
  }
  *ending =
      database.RollbackBatches() != 0 ? StopAt(b, a, from) : OneByOne(b, a, from, to, database);
  return true;
}

// Commits statements [from, to) of `a`, none of which has run for good, leaving out each that
// fails on its own; `failed` is one already known to (its batch rolled back), or -1. Batches
// as long as they go through; whatever blames no statement, one at a time.
Ending RunLeavingOut(Batches& b, Area& a, int from, int to, int failed,
                     client::ODatabase& database) {
  for (;;) {
    Attempt t{false, Ending::Continue, failed, false};
    failed = -1;
    if (t.failed < 0) {
      if (from >= to) return Ending::Continue;
      t = TryBatch(b, a, from, to, database);
      if (t.ended) return t.ending;
    }
    // The statements before it, without it; the error text stays the failed one's.
    Ending ending = Ending::Continue;
    if (!t.beforeCommitted && RerunBefore(b, a, from, t.failed, to, database, &ending)) {
      return ending;
    }
    const Ending rejected = RejectAlone(b, a, t.failed, database);
    if (rejected != Ending::Continue) return rejected;
    from = t.failed + 1;
  }
}

// A failure that blames no statement of `a` (a BEGIN, a COMMIT that lost a deadlock or a
// serialization check, the connection): the batch's fate decides. `stopIndex` is the earliest
// statement of `a` known to fail on its own (-1: none); `behind` a batch in flight behind the
// failed one, which never had its COMMIT sent.
Ending SettleUnblamed(Batches& b, Area& a, Area* behind, int stopIndex,
                      client::ODatabase& database) {
  const client::ODatabase::Fate fate = database.SettleFate();
  // The connection is gone for good; the close ends what is left of it, and the error line
  // stays the lost connection's.
  if (fate == client::ODatabase::Fate::Unknown) {
    return InDoubt(b, a, 0, (stopIndex >= 0 ? stopIndex : a.count) - 1,
                   database.LastFailure().settleQuery, database.LastFailure().otherServer);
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
    const Ending ran = OneByOne(b, a, 0, stopIndex, database);
    return ran != Ending::Continue ? ran : StopAt(b, a, stopIndex);
  }
  if (!committed) {
    const Ending ran = OneByOne(b, a, 0, a.count, database);
    if (ran != Ending::Continue) return ran;
  }
  return behind != nullptr ? OneByOne(b, *behind, 0, behind->count, database) : Ending::Continue;
}

// Statement `i` of `a` failed on its own: the ones before it are committed (kept by the
// engine, else run again in a new transaction) and it is the stop. True with *ending set;
// false when making them committed failed in turn, which is the failure to look at next.
bool StoppedAtOwn(Batches& b, Area& a, int i, client::ODatabase& database, Ending* ending) {
  // Named now: making the ones before it committed leaves the failure as it is, or is the
  // failure to look at next.
  NoteColumn(b, a, a.kept[i], database);
  if (database.LastFailure().keptOpen) {
    if (database.CommitBatch() != 0 || database.SettleBatches() != 0) return false;
    *ending = StopAt(b, a, i);
    return true;
  }
  if (database.RollbackBatches() != 0) {
    *ending = StopAt(b, a, 0);
    return true;
  }
  if (RunAgain(b, a, 0, i, database) != 0) return false;
  // The error line is the logged text's own, and so is the column it names.
  if (database.LastFailure().askText) {
    database.TakeTextsError(TextOf(a, a.kept[i]));
    NoteColumn(b, a, a.kept[i], database);
  }
  *ending = StopAt(b, a, i);
  return true;
}

// After a failure: leaves what autocommit would have left at the failed statement. The rows
// before it are committed (a failure of making them so moves the stop to its statement). When
// no statement is to blame the engine is asked what became of the batch: one that did not
// commit runs again one statement at a time, each that fails rejected while the limit allows,
// else the stop; when every one runs, so does the batch opened after it and the load goes on.
// A batch whose fate cannot be known is reported in doubt.
Ending Stopped(Batches& b, client::ODatabase& database) {
  Area* const open = IsOpen(b) ? &Current(b) : nullptr;
  TakeForFailure(b);
  int stopIndex = -1;  // the earliest statement known to fail on its own
  for (;;) {
    Area& a = AreaOf(b, database.LastFailure().statement);
    if (a.count == 0) return Ending::ErrorLineCloseAll;  // nothing given, nothing logged
    if (!database.LastFailure().named) {
      return SettleUnblamed(b, a, open != &a ? open : nullptr, stopIndex, database);
    }
    stopIndex = IndexOfFailure(a, database);
    Ending ending = Ending::Continue;
    if (StoppedAtOwn(b, a, stopIndex, database, &ending)) return ending;
  }
}

// After a failure with rejects allowed: every statement given so far is committed but those
// that fail on their own, whose records are rejected; nothing is open afterwards. The failed
// batch and, when it was the one before, the open batch after it run again without them.
Ending Recovered(Batches& b, client::ODatabase& database) {
  // No statement to blame: the batch's fate decides, as without rejects.
  if (!database.LastFailure().named) return Stopped(b, database);
  Area& a = AreaOf(b, database.LastFailure().statement);
  if (a.count == 0) return Ending::ErrorLineCloseAll;
  // Between batches the area `current` still holds the batch before the one that failed.
  Area& after = Current(b);
  const bool openAfter = IsOpen(b) && &a != &after && after.count > 0;
  TakeForFailure(b);
  const int i = IndexOfFailure(a, database);
  Ending ending;
  if (database.LastFailure().keptOpen && !openAfter) {
    // The engine undid the statement alone: the ones before it commit as they are.
    if (database.CommitBatch() != 0 || database.SettleBatches() != 0) return Stopped(b, database);
    // Its own failure came from its text on the statements before it, as alone: run again, it
    // would store twice what FAIL keeps of a failed statement.
    ending = database.LastFailure().blame == client::Blame::Record ? Rejected(b, a, i, database)
                                                                   : RejectAlone(b, a, i, database);
    if (ending == Ending::Continue) ending = RunLeavingOut(b, a, i + 1, a.count, -1, database);
  } else {
    if (database.RollbackBatches() != 0) return StopAt(b, a, 0);
    ending = RunLeavingOut(b, a, 0, a.count, i, database);
  }
  if (ending == Ending::Continue && openAfter) {
    ending = RunLeavingOut(b, after, 0, after.count, -1, database);
  }
  // Both areas are done with: the next statement starts a new batch.
  ClearAreas(b);
  return ending;
}

// A batch run in a form that names no failing statement failed as a whole: nothing of it
// stays. Its statements run again as their texts, as a batch, then those of the batch opened
// after it; a failure among them is then told as ever, its statement's own or the moment's.
Ending Replayed(Batches& b, client::ODatabase& database) {
  Area& a = AreaOf(b, database.LastFailure().statement);
  Area* const open = IsOpen(b) ? &Current(b) : nullptr;
  Area* const behind = open != &a ? open : nullptr;
  TakeForFailure(b);
  if (database.RollbackBatches() != 0) return StopAt(b, a, 0);
  const bool rejecting = b.rejects->limit > b.rejects->count;
  for (Area* x : {&a, behind}) {
    if (x == nullptr || x->count == 0) continue;
    Ending ending = Ending::Continue;
    if (rejecting) {
      ending = RunLeavingOut(b, *x, 0, x->count, -1, database);
    } else if (RunAgain(b, *x, 0, x->count, database) != 0) {
      ending = Stopped(b, database);
    }
    if (ending != Ending::Continue) return ending;
  }
  return Ending::Continue;
}

// Area `x` runs again as it was until it is stored, after a pause each time a conflict took
// it back (`failed`: one has, and its batches are not rolled back yet). A failure of a run
// again is told as any failure: a conflict after ConflictRetries retries too, which then stops
// where autocommit's retries would.
Ending RetryArea(Batches& b, Area& x, bool failed, bool rejecting, client::ODatabase& database) {
  for (int retries = 0;;) {
    if (failed) {
      if (retries == ConflictRetries) return Stopped(b, database);
      if (database.RollbackBatches() != 0) return StopAt(b, x, 0);
      PauseBeforeRetry(retries++);
    }
    if (rejecting) return RunLeavingOut(b, x, 0, x.count, -1, database);
    if (RunAgain(b, x, 0, x.count, database) == 0) return Ending::Continue;
    if (!database.LastFailure().conflict) return Stopped(b, database);
    failed = true;
  }
}

// A conflict: the engine took the failed batch back, and the batch behind it never had its
// COMMIT sent. Each runs again as it was, its records rejected as ever while the limit allows.
Ending Retried(Batches& b, client::ODatabase& database) {
  Area& a = AreaOf(b, database.LastFailure().statement);
  Area* const open = IsOpen(b) ? &Current(b) : nullptr;
  Area* const behind = open != &a ? open : nullptr;
  TakeForFailure(b);
  const bool rejecting = b.rejects->limit > b.rejects->count;
  bool failed = true;
  for (Area* x : {&a, behind}) {
    if (x == nullptr || x->count == 0) continue;
    const Ending ending = RetryArea(b, *x, failed, rejecting, database);
    if (ending != Ending::Continue) return ending;
    failed = false;
  }
  return Ending::Continue;
}

Ending Failed(Batches& b, client::ODatabase& database) {
  const client::Failure& f = database.LastFailure();
  const bool whole = !f.named && f.whole;
  // A named failure in the form the batch was first given: the rest of it has not run, and
  // runs again in that form.
  b.rerunBound = !f.conflict && !whole && b.rejects->limit > b.rejects->count;
  const Ending ending = f.conflict                            ? Retried(b, database)
                        : whole                               ? Replayed(b, database)
                        : b.rejects->limit > b.rejects->count ? Recovered(b, database)
                                                              : Stopped(b, database);
  // The load goes on with nothing open: what was kept is done with.
  if (ending == Ending::Continue) ClearAreas(b);
  return ending;
}

// The log could not take the entry of the record at `place` (kept statement `a.sent`): the
// statements before it stay,
// as in autocommit (a failure among them is the stop), the rest never run.
Ending EntryNotWritten(Batches& b, Area& a, const RecordPlace& place, client::ODatabase& database) {
  KeepFirst(a, a.sent);
  const Ending committed = CommitBatches(b, database);
  if (committed != Ending::Continue) return committed;
  SAY(LogWriteFailed);
  b.stopRecord = place.record;
  b.stopLine = place.line;
  return Ending::StopReport;
}

// Logs the kept statements of `a` not yet logged, with one write. When that write fails, the
// entries go one at a time and the statements from the first that fails are dropped
// (*writeFailed). -2: a piece of the entries stays in the log, and none of their statements
// may run; else 0.
int LogUnsent(StatementLog& log, Area& a, bool* writeFailed) {
  *writeFailed = false;
  bool staged = true;
  for (int i = a.sent; i < a.count && staged; ++i) {
    Kept& k = a.kept[i];
    k.logEnd = StageLogEntry(log, k.place.record, TextOf(a, k), k.length);
    staged = k.logEnd >= 0;
  }
  int written = -1;
  if (staged) {
    written = WriteStagedEntries(log);
  } else {
    log.staged = 0;
  }
  if (written == -2) return -2;
  if (written == 0) return 0;
  int logged = a.sent;
  for (; logged < a.count; ++logged) {
    Kept& k = a.kept[logged];
    if (AppendLogEntry(log, k.place.record, TextOf(a, k), k.length) != 0) break;
    k.logEnd = log.file.end;
  }
  *writeFailed = logged < a.count;
  KeepFirst(a, logged);
  return 0;
}

// Logs the kept statements of the open batch not yet logged and gives them to the engine: the
// stop is where autocommit stops. Continue, or how the load ends, as for RunInBatch.
Ending Send(Batches& b, client::ODatabase& database) {
  Area& a = Current(b);
  if (a.sent == a.count) return Ending::Continue;
  bool writeFailed = false;
  // The record of the first entry not written: where the load stops.
  const RecordPlace first = a.kept[a.sent].place;
  if (LogUnsent(*b.log, a, &writeFailed) != 0) return EntryNotWritten(b, a, first, database);
  const RecordPlace unlogged = writeFailed ? a.kept[a.count].place : first;

  client::Row row;
  while (a.sent < a.count) {
    const Kept& k = a.kept[a.sent];
    if (a.sent == 0) {
      a.firstNumber = b.given + 1;
      if (database.BeginBatch() != 0) return Failed(b, database);
      a.state = BatchState::Open;
    }
    ++b.given;
    ++a.sent;
    ValuesOf(a, k, row);
    if (database.BatchExecuteSQL(TextOf(a, k), k.length, row) != 0) {
      // With rejects the failure may leave the load going: the entry that failed still ends it.
      const Ending failed = Failed(b, database);
      if (failed != Ending::Continue || !writeFailed) return failed;
      return EntryNotWritten(b, Current(b), unlogged, database);
    }
  }
  if (writeFailed) return EntryNotWritten(b, a, unlogged, database);
  return Ending::Continue;
}

// The open batch's COMMIT is sent: the next batch fills the other area.
Ending Commit(Batches& b, client::ODatabase& database) {
  if (database.CommitBatch() != 0) return Failed(b, database);
  Current(b).state = BatchState::Committing;
  b.current = 1 - b.current;
  return Ending::Continue;
}

}  // namespace

void PauseBeforeRetry(int attempt) {
  const long ms = 100L << attempt;
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

int ExecuteRetrying(client::ODatabase& database, const char* sql, int length,
                    const client::Row* row) {
  for (int attempt = 0;; ++attempt) {
    const int ran =
        row != nullptr ? database.ExecuteSQL(sql, length, *row) : database.ExecuteSQL(sql);
    if (ran == 0 || !database.LastFailure().conflict || attempt == ConflictRetries) return ran;
    PauseBeforeRetry(attempt);
  }
}

void StartBatches(Batches& b, long long every, StatementLog& log, RejectFiles& rejects,
                  BatchAreas& areas) {
  b.areas = &areas;
  b.every = every;
  b.current = 0;
  b.log = &log;
  b.rejects = &rejects;
  b.given = 0;
  b.rerunBound = false;
  b.endedEarly = 0;
  ClearAreas(b);
}

Ending ReadyForEntry(Batches& b, client::ODatabase& database) {
  const BatchState state = Current(b).state;
  const bool filling = state == BatchState::Open || state == BatchState::Filling;
  // The area's batch, if any, came before the one whose COMMIT went last, and is committed
  // (CommitBatch): the next batch is read while that one commits.
  const bool free = (state == BatchState::Empty || state == BatchState::Committing) &&
                    b.areas->area[1 - b.current].state == BatchState::Committing;
  if (!filling && !free && database.SettleBatches() != 0) return Failed(b, database);
  return Ending::Continue;
}

Ending RunInBatch(Batches& b, const RecordPlace& place, const char* statement, int length,
                  const client::Row& row, client::ODatabase& database) {
  Area& a = Current(b);
  if (a.state != BatchState::Open && a.state != BatchState::Filling) {
    a.state = BatchState::Empty;
    a.firstNumber = b.given + 1;
    a.count = a.sent = a.used = a.textUsed = a.valuesUsed = 0;
  }
  Keep(a, place, statement, length, row);
  if (a.count >= b.every || a.used + MaxKeptCost > BatchBudgetBytes) {
    if (a.count < b.every && b.endedEarly == 0) b.endedEarly = a.count;
    const Ending sent = Send(b, database);
    if (sent != Ending::Continue) return sent;
    // A failure whose record was rejected left nothing open: the batch is done with.
    if (!IsOpen(b)) return Ending::Continue;
    return Commit(b, database);
  }
  return Ending::Continue;
}

Ending AwaitBatches(Batches& b, client::ODatabase& database) {
  const Ending sent = Send(b, database);
  if (sent != Ending::Continue) return sent;
  return database.AwaitBatches() == 0 ? Ending::Continue : Failed(b, database);
}

Ending CommitBatches(Batches& b, client::ODatabase& database) {
  const Ending sent = Send(b, database);
  if (sent != Ending::Continue) return sent;
  if (IsOpen(b)) {
    const Ending committed = Commit(b, database);
    if (committed != Ending::Continue) return committed;
  }
  if (database.SettleBatches() != 0) return Failed(b, database);
  return Ending::Continue;
}

}  // namespace rowfeed
