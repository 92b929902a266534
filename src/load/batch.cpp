#include "load/batch.h"

#include <stdio.h>
#include <string.h>

#include "base/limits.h"
#include "base/messages.h"

namespace rowfeed {

namespace {

using Kept = BatchKept;
using Area = BatchArea;

// A statement's place in an area is longer than its log entry: the entries of a batch fit the
// log's staging area.
static_assert(sizeof(Kept) + 1 >= LogEntryHeadSize + 2, "an entry outgrows its statement");

constexpr size_t Align(size_t n) { return (n + alignof(Kept) - 1) / alignof(Kept) * alignof(Kept); }

constexpr size_t KeptSize(int length, int values) {
  return Align(Align(sizeof(Kept) + static_cast<size_t>(length) + 1) +
               static_cast<size_t>(values) * sizeof(client::ValueSpan));
}
constexpr int MaxKeptSize = static_cast<int>(KeptSize(MaxStatementBytes, MaxColumns));

void ClearAreas(Batches& b) {
  for (Area& a : b.areas->area) a.count = a.used = a.sent = a.sentBytes = 0;
}

Kept* KeptAt(Area& a, int index) {
  int offset = 0;
  for (int i = 0; i < index; ++i) offset += reinterpret_cast<Kept*>(a.bytes + offset)->size;
  return reinterpret_cast<Kept*>(a.bytes + offset);
}

Kept* NextKept(Kept* k) { return reinterpret_cast<Kept*>(reinterpret_cast<char*>(k) + k->size); }

const char* TextOf(Kept* k) { return reinterpret_cast<const char*>(k + 1); }

client::ValueSpan* SpansOf(Kept* k) {
  return reinterpret_cast<client::ValueSpan*>(
      reinterpret_cast<char*>(k) + Align(sizeof(Kept) + static_cast<size_t>(k->length) + 1));
}

void Keep(Area& a, const RecordPlace& place, const char* statement, int length,
          const client::StatementValues& values) {
  Kept* k = reinterpret_cast<Kept*>(a.bytes + a.used);
  k->logEnd = 0;
  k->place = place;
  k->length = length;
  k->values = values.count;
  k->size = static_cast<int>(KeptSize(length, values.count));
  memcpy(k + 1, statement, static_cast<size_t>(length));
  reinterpret_cast<char*>(k + 1)[length] = '\0';
  memcpy(SpansOf(k), values.span, static_cast<size_t>(values.count) * sizeof(client::ValueSpan));
  a.used += k->size;
  ++a.count;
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
  long long index = database.BatchFailedAt() - a.firstNumber;
  if (index < 0) index = 0;
  if (index >= a.count) index = a.count - 1;
  return static_cast<int>(index);
}

// The stop at statement `index` of `a`: the entries after its own go (they never committed).
Ending StopAt(Batches& b, Area& a, int index) {
  Kept* k = KeptAt(a, index);
  b.stopRecord = k->place.record;
  b.stopLine = k->place.line;
  if (CutRunFile(b.log->file, k->logEnd) != 0) {
    SAY(LogWriteFailed);
    return Ending::Stop;
  }
  return Ending::ErrorLineCloseAll;
}

// Statements [from, to) of `a`, in a new transaction, committed and waited for.
int RunAgain(Batches& b, Area& a, int from, int to, client::ODatabase& database) {
  if (from >= to) return 0;
  a.firstNumber = b.given + 1 - from;
  if (database.BeginBatch() != 0) return -1;
  Kept* k = KeptAt(a, from);
  for (int i = from; i < to; ++i, k = NextKept(k)) {
    ++b.given;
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
  b.stopRecord = first->place.record;
  b.stopLine = first->place.line;
  b.doubtLastRecord = last->place.record;
  b.doubtLastLine = last->place.line;
  snprintf(b.doubtQuery, sizeof b.doubtQuery, "%s", query);
  if (CutRunFile(b.log->file, last->logEnd) != 0) {
    SAY(LogWriteFailed);
    return Ending::Stop;
  }
  return Ending::ErrorLineDoubtReport;
}

// Statement `index` of `a` has just failed in autocommit: its record is rejected while the
// limit allows and the failure is its own; otherwise it is the stop (in doubt when the
// connection went with it).
Ending Rejected(Batches& b, Area& a, int index, client::ODatabase& database) {
  if (database.FailureInDoubt()) return InDoubt(b, a, index, index, "");
  if (!database.FailureIsOwn()) return StopAt(b, a, index);
  Kept* k = KeptAt(a, index);
  switch (RejectRecord(*b.rejects, k->place, database.GetErrorText())) {
    case RejectResult::Rejected:
      return Ending::Continue;
    case RejectResult::OverLimit:
      return StopAt(b, a, index);
    case RejectResult::WriteFailed:
      break;
  }
  // The statements after it never ran: their entries go, as at a stop.
  if (CutRunFile(b.log->file, k->logEnd) != 0) SAY(LogWriteFailed);
  return Ending::Stop;
}

// Statement `index` of `a` failed in a batch, the ones before it are committed: it runs alone
// in autocommit, as it would have without batches, and is rejected if it fails there too.
Ending RejectAlone(Batches& b, Area& a, int index, client::ODatabase& database) {
  if (database.ExecuteSQL(TextOf(KeptAt(a, index))) == 0) return Ending::Continue;
  return Rejected(b, a, index, database);
}

// Statements [from, to) of `a` one at a time in autocommit, each failing record rejected.
Ending OneByOne(Batches& b, Area& a, int from, int to, client::ODatabase& database) {
  Kept* k = KeptAt(a, from);
  for (int i = from; i < to; ++i, k = NextKept(k)) {
    if (database.ExecuteSQL(TextOf(k)) == 0) continue;
    const Ending rejected = Rejected(b, a, i, database);
    if (rejected != Ending::Continue) return rejected;
  }
  return Ending::Continue;
}

// Commits statements [from, to) of `a`, none of which has run for good, leaving out each that
// fails on its own; `failed` is one already known to (its batch rolled back), or -1. Batches
// as long as they go through; whatever blames no statement, one at a time.
Ending RunLeavingOut(Batches& b, Area& a, int from, int to, int failed,
                     client::ODatabase& database) {
  for (;;) {
    int x = failed;
    bool beforeCommitted = false;  // the statements before x are committed as they ran
    failed = -1;
    if (x < 0) {
      if (from >= to) return Ending::Continue;
      if (RunAgain(b, a, from, to, database) == 0) return Ending::Continue;
      if (!database.BatchFailedItself()) {
        if (database.RollbackBatches() != 0) return StopAt(b, a, from);
        return OneByOne(b, a, from, to, database);
      }
      x = IndexOfFailure(a, database);
      if (x < from) x = from;
      beforeCommitted =
          database.BatchKeptOpen() && database.CommitBatch() == 0 && database.SettleBatches() == 0;
      if (!beforeCommitted && database.RollbackBatches() != 0) return StopAt(b, a, from);
    }
    // The statements before it, without it; the error text stays the failed one's.
    if (!beforeCommitted && RunAgain(b, a, from, x, database) != 0) {
      if (database.RollbackBatches() != 0) return StopAt(b, a, from);
      return OneByOne(b, a, from, to, database);
    }
    const Ending rejected = RejectAlone(b, a, x, database);
    if (rejected != Ending::Continue) return rejected;
    from = x + 1;
  }
}

// After a failure: leaves what autocommit would have left at the failed statement. The rows
// before it are committed (kept by the engine, else run again in a new transaction; a failure
// of that run moves the stop to its statement). When no statement is to blame (a BEGIN, a
// COMMIT that lost a deadlock or a serialization check, the connection) the engine is asked
// what became of the batch: one that did not commit runs again one statement at a time, each
// that fails rejected while the limit allows, else the stop; when every one runs, so does the
// batch opened after it and the load goes on. A batch whose fate cannot be known is reported
// in doubt.
Ending Stopped(Batches& b, client::ODatabase& database) {
  Area* const open = b.open ? &b.areas->area[b.current] : nullptr;
  b.open = false;
  int stopIndex = -1;  // the earliest statement known to fail on its own
  for (;;) {
    Area& a = AreaOf(b, database.BatchFailedAt());
    if (a.count == 0) return Ending::ErrorLineCloseAll;  // nothing given, nothing logged
    const int i = IndexOfFailure(a, database);

    if (database.BatchFailedItself()) {
      stopIndex = i;
      if (database.BatchKeptOpen()) {
        if (database.CommitBatch() == 0 && database.SettleBatches() == 0) return StopAt(b, a, i);
        continue;
      }
      if (database.RollbackBatches() != 0) return StopAt(b, a, 0);
      if (RunAgain(b, a, 0, i, database) == 0) return StopAt(b, a, i);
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
      const Ending ran = OneByOne(b, a, 0, stopIndex, database);
      return ran != Ending::Continue ? ran : StopAt(b, a, stopIndex);
    }
    if (!committed) {
      const Ending ran = OneByOne(b, a, 0, a.count, database);
      if (ran != Ending::Continue) return ran;
    }
    return behind != nullptr ? OneByOne(b, *behind, 0, behind->count, database) : Ending::Continue;
  }
}

// After a failure with rejects allowed: every statement given so far is committed but those
// that fail on their own, whose records are rejected; nothing is open afterwards. The failed
// batch and, when it was the one before, the open batch after it run again without them.
Ending Recovered(Batches& b, client::ODatabase& database) {
  // No statement to blame: the batch's fate decides, as without rejects.
  if (!database.BatchFailedItself()) return Stopped(b, database);
  Area& a = AreaOf(b, database.BatchFailedAt());
  if (a.count == 0) return Ending::ErrorLineCloseAll;
  // Between batches the area `current` still holds the batch before the one that failed.
  Area& after = b.areas->area[b.current];
  const bool openAfter = b.open && &a != &after && after.count > 0;
  b.open = false;
  const int i = IndexOfFailure(a, database);
  Ending ending;
  if (database.BatchKeptOpen() && !openAfter) {
    // The engine undid the statement alone: the ones before it commit as they are.
    if (database.CommitBatch() != 0 || database.SettleBatches() != 0) return Stopped(b, database);
    ending = RejectAlone(b, a, i, database);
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
  Area& a = AreaOf(b, database.BatchFailedAt());
  Area* const open = b.open ? &b.areas->area[b.current] : nullptr;
  Area* const behind = open != &a ? open : nullptr;
  b.open = false;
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

Ending Failed(Batches& b, client::ODatabase& database) {
  const bool whole = !database.BatchFailedItself() && database.BatchFailedAsWhole();
  const Ending ending = whole                                 ? Replayed(b, database)
                        : b.rejects->limit > b.rejects->count ? Recovered(b, database)
                                                              : Stopped(b, database);
  // The load goes on with nothing open: what was kept is done with.
  if (ending == Ending::Continue) ClearAreas(b);
  return ending;
}

// The log could not take the entry of kept statement `a.sent`: the statements before it stay,
// as in autocommit (a failure among them is the stop), the rest never run.
Ending EntryNotWritten(Batches& b, Area& a, client::ODatabase& database) {
  a.count = a.sent;
  a.used = a.sentBytes;
  const Ending committed = CommitBatches(b, database);
  if (committed != Ending::Continue) return committed;
  SAY(LogWriteFailed);
  return Ending::Stop;
}

// Logs the kept statements of the open batch not yet logged, with one write, and gives them
// to the engine. When that write fails, the entries go one at a time and the statements of
// those written run: the stop is where autocommit stops. Continue, or how the load ends, as
// for RunInBatch.
Ending Send(Batches& b, client::ODatabase& database) {
  Area& a = b.areas->area[b.current];
  if (a.sent == a.count) return Ending::Continue;
  StatementLog& log = *b.log;
  bool staged = true;
  for (int offset = a.sentBytes; offset < a.used && staged;) {
    Kept* k = reinterpret_cast<Kept*>(a.bytes + offset);
    offset += k->size;
    k->logEnd = StageLogEntry(log, k->place.record, TextOf(k), k->length);
    staged = k->logEnd >= 0;
  }
  int written = -1;
  if (staged) {
    written = WriteStagedEntries(log);
  } else {
    log.staged = 0;
  }
  // A piece of the entries stays in the log; none of their statements ran.
  if (written == -2) return EntryNotWritten(b, a, database);
  bool writeFailed = false;
  if (written != 0) {
    int logged = a.sent;
    int offset = a.sentBytes;
    while (logged < a.count) {
      Kept* k = reinterpret_cast<Kept*>(a.bytes + offset);
      if (AppendLogEntry(log, k->place.record, TextOf(k), k->length) != 0) break;
      k->logEnd = log.file.end;
      offset += k->size;
      ++logged;
    }
    // The statements after the entry that failed never run.
    writeFailed = logged < a.count;
    a.count = logged;
    a.used = offset;
  }

  client::StatementValues values;
  while (a.sent < a.count) {
    Kept* k = reinterpret_cast<Kept*>(a.bytes + a.sentBytes);
    if (a.sent == 0) {
      a.firstNumber = b.given + 1;
      if (database.BeginBatch() != 0) return Failed(b, database);
      b.open = true;
    }
    ++b.given;
    ++a.sent;
    a.sentBytes += k->size;
    values.count = k->values;
    memcpy(values.span, SpansOf(k), static_cast<size_t>(k->values) * sizeof(client::ValueSpan));
    if (database.BatchExecuteSQL(TextOf(k), k->length, values) != 0) {
      // With rejects the failure may leave the load going: the entry that failed still ends it.
      const Ending failed = Failed(b, database);
      if (failed != Ending::Continue || !writeFailed) return failed;
      return EntryNotWritten(b, b.areas->area[b.current], database);
    }
  }
  if (writeFailed) return EntryNotWritten(b, a, database);
  return Ending::Continue;
}

}  // namespace

void StartBatches(Batches& b, long long every, StatementLog& log, RejectFiles& rejects,
                  BatchAreas& areas) {
  b.areas = &areas;
  b.every = every;
  b.open = false;
  b.current = 0;
  b.log = &log;
  b.rejects = &rejects;
  b.given = 0;
  ClearAreas(b);
}

Ending ReadyForEntry(Batches& b, client::ODatabase& database) {
  const Area& a = b.areas->area[b.current];
  const bool filling = b.open || a.sent < a.count;
  if (!filling && database.SettleBatches() != 0) return Failed(b, database);
  return Ending::Continue;
}

Ending RunInBatch(Batches& b, const RecordPlace& place, const char* statement, int length,
                  const client::StatementValues& values, client::ODatabase& database) {
  Area& a = b.areas->area[b.current];
  if (!b.open && a.sent == a.count) {
    a.firstNumber = b.given + 1;
    a.count = 0;
    a.used = 0;
    a.sent = 0;
    a.sentBytes = 0;
  }
  Keep(a, place, statement, length, values);
  if (a.count >= b.every || a.used + MaxKeptSize > BatchBudgetBytes) {
    const Ending sent = Send(b, database);
    if (sent != Ending::Continue) return sent;
    // A failure whose record was rejected left nothing open: the batch is done with.
    if (!b.open) return Ending::Continue;
    if (database.CommitBatch() != 0) return Failed(b, database);
    b.open = false;
    b.current = 1 - b.current;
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
  if (b.open) {
    if (database.CommitBatch() != 0) return Failed(b, database);
    b.open = false;
    b.current = 1 - b.current;
  }
  if (database.SettleBatches() != 0) return Failed(b, database);
  return Ending::Continue;
}

}  // namespace rowfeed
