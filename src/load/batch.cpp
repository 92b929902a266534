#include "load/batch.h"

#include <string.h>

#include "base/limits.h"
#include "base/messages.h"
#include "load/statement_log.h"

namespace rowfeed {

namespace {

// A batch also ends when its statements fill this much, so memory stays the same whatever N.
constexpr int BatchBudgetBytes = 1 << 20;

// Ahead of each kept statement text (its NUL, then where its values stand) in an area.
struct Kept {
  long long logEnd;  // the log's length after this statement's entry, once it is written
  long long record;  // its record number
  long long line;    // the file line of the record
  int length;        // the text's bytes
  int values;        // the spans after the text
  int size;          // this header, the text, its NUL, the spans and the padding
};

// The statements of one batch, kept until the batch is known committed: a stop may have to run
// them again. The batch's entries are logged and its statements given to the engine together:
// when the batch is full, or when what was read so far must have run (a progress block, a stop).
struct Area {
  long long firstNumber;  // the connection's number of the first statement (see BatchExecuteSQL)
  int count;              // statements kept
  int used;               // bytes of `bytes` in use
  int sent;               // statements logged and given to the engine
  int sentBytes;          // the bytes those take
  alignas(Kept) char bytes[BatchBudgetBytes];
};

// The open batch and the one before it, whose commit may still be on its way. Not zero-filled:
// only the pages a load uses become resident.
Area areas[2];
long long given = 0;  // statements given to BatchExecuteSQL: the number of the last one

constexpr size_t Align(size_t n) { return (n + alignof(Kept) - 1) / alignof(Kept) * alignof(Kept); }

// A statement's size in an area: also more than its log entry, so that the entries of a batch
// always fit the log's staging area.
constexpr size_t KeptSize(int length, int values) {
  return Align(Align(sizeof(Kept) + static_cast<size_t>(length) + 1) +
               static_cast<size_t>(values) * sizeof(client::ValueSpan));
}
constexpr int MaxKeptSize = static_cast<int>(KeptSize(MaxStatementBytes, MaxColumns));

Kept* KeptAt(Area& a, int index) {
  int offset = 0;
  for (int i = 0; i < index; ++i) offset += reinterpret_cast<Kept*>(a.bytes + offset)->size;
  return reinterpret_cast<Kept*>(a.bytes + offset);
}

const char* TextOf(Kept* k) { return reinterpret_cast<const char*>(k + 1); }

client::ValueSpan* SpansOf(Kept* k) {
  return reinterpret_cast<client::ValueSpan*>(reinterpret_cast<char*>(k) +
                                              Align(sizeof(Kept) + static_cast<size_t>(k->length) + 1));
}

void Keep(Area& a, long long record, long long line, const char* statement, int length,
          const client::StatementValues& values) {
  Kept* k = reinterpret_cast<Kept*>(a.bytes + a.used);
  k->logEnd = 0;
  k->record = record;
  k->line = line;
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

// After a failure: leaves what autocommit would have left at the failed statement. The rows
// before it are committed (kept by the engine, else run again in a new transaction; a failure
// of that run moves the stop to its statement); when no statement is to blame (a BEGIN, a
// COMMIT, the connection) the batch runs again one statement at a time and the first that
// fails is the stop.
Ending Stopped(Batches& b, client::ODatabase& database) {
  b.open = false;
  int stopIndex = -1;  // the earliest statement known to fail on its own
  for (;;) {
    const long long at = database.BatchFailedAt();
    Area& a = AreaOf(b, at);
    long long index = at - a.firstNumber;
    if (index >= a.sent) index = a.sent - 1;
    if (index < 0) index = 0;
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

    if (database.RollbackBatches() != 0) return StopAt(b, a, 0);
    const int last = stopIndex >= 0 ? stopIndex : i;
    int offset = 0;
    for (int n = 0; n <= last; ++n) {
      Kept* k = reinterpret_cast<Kept*>(a.bytes + offset);
      offset += k->size;
      if (database.ExecuteSQL(TextOf(k)) != 0) return StopAt(b, a, n);
    }
    return StopAt(b, a, last);
  }
}

}  // namespace

void StartBatches(Batches& b, long long every) {
  b.every = every;
  b.open = false;
  b.current = 0;
}

namespace {

// Logs the statements of the open batch not yet logged, with one write, and gives them to the
// engine. Continue, or how the load ends, as for LogAndRun.
Ending Send(Batches& b, client::ODatabase& database) {
  Area& a = areas[b.current];
  if (a.sent == a.count) return Ending::Continue;
  // The log runs at most one batch ahead of the rows: the batch before is committed before
  // the first entry of the next is written, so that a crash leaves at most N entries unrun.
  if (a.sent == 0 && database.SettleBatches() != 0) return Stopped(b, database);

  bool staged = true;
  for (int offset = a.sentBytes; offset < a.used && staged;) {
    Kept* k = reinterpret_cast<Kept*>(a.bytes + offset);
    offset += k->size;
    k->logEnd = StageLogEntry(k->record, TextOf(k), k->length);
    staged = k->logEnd >= 0;
  }
  int written = staged ? WriteStagedEntries() : -1;
  if (!staged) DropStagedEntries();
  if (written == -2) {
    // A piece of the batch's entries stays in the log, none of its statements ran.
    a.count = a.sent;
    a.used = a.sentBytes;
    const Ending committed = CommitBatches(b, database);
    if (committed != Ending::Continue) return committed;
    SAY(LogWriteFailed);
    return Ending::Stop;
  }

  while (a.sent < a.count) {
    Kept* k = reinterpret_cast<Kept*>(a.bytes + a.sentBytes);
    // The one write failed: entry by entry then, each before its statement, as in autocommit.
    if (written != 0) {
      if (AppendLogEntry(k->record, TextOf(k), k->length) != 0) {
        // The statements before it stay, as in autocommit; a failure among them is the stop.
        a.count = a.sent;
        a.used = a.sentBytes;
        const Ending committed = CommitBatches(b, database);
        if (committed != Ending::Continue) return committed;
        SAY(LogWriteFailed);
        return Ending::Stop;
      }
      k->logEnd = StatementLogEnd();
    }
    if (a.sent == 0) {
      a.firstNumber = given + 1;
      if (database.BeginBatch() != 0) return Stopped(b, database);
    }
    ++given;
    ++a.sent;
    a.sentBytes += k->size;
    client::StatementValues values;
    values.count = k->values;
    memcpy(values.span, SpansOf(k), static_cast<size_t>(k->values) * sizeof(client::ValueSpan));
    if (database.BatchExecuteSQL(TextOf(k), k->length, values) != 0) return Stopped(b, database);
  }
  return Ending::Continue;
}

}  // namespace

Ending LogAndRun(Batches& b, long long record, long long line, const char* statement, int length,
                 const client::StatementValues& values, client::ODatabase& database) {
  if (b.every == 1) {
    if (AppendLogEntry(record, statement, length) != 0) {
      SAY(LogWriteFailed);
      return Ending::Stop;
    }
    if (database.ExecuteSQL(statement, length, values) == 0) return Ending::Continue;
    b.stopRecord = record;
    b.stopLine = line;
    return Ending::ErrorLineCloseAll;
  }

  Area& a = areas[b.current];
  if (!b.open) {
    a.count = 0;
    a.used = 0;
    a.sent = 0;
    a.sentBytes = 0;
    a.firstNumber = given + 1;
    b.open = true;
  }
  Keep(a, record, line, statement, length, values);
  if (a.count >= b.every || a.used + MaxKeptSize > BatchBudgetBytes) {
    const Ending sent = Send(b, database);
    if (sent != Ending::Continue) return sent;
    if (database.CommitBatch() != 0) return Stopped(b, database);
    b.open = false;
    b.current = 1 - b.current;
  }
  return Ending::Continue;
}

Ending AwaitBatches(Batches& b, client::ODatabase& database) {
  if (b.every == 1) return Ending::Continue;
  if (b.open) {
    const Ending sent = Send(b, database);
    if (sent != Ending::Continue) return sent;
  }
  return database.AwaitBatches() == 0 ? Ending::Continue : Stopped(b, database);
}

Ending CommitBatches(Batches& b, client::ODatabase& database) {
  if (b.every == 1) return Ending::Continue;
  if (b.open) {
    const Ending sent = Send(b, database);
    if (sent != Ending::Continue) return sent;
    // A batch of which nothing was given has nothing to commit.
    if (areas[b.current].sent > 0 && database.CommitBatch() != 0) return Stopped(b, database);
    b.open = false;
    b.current = 1 - b.current;
  }
  if (database.SettleBatches() != 0) return Stopped(b, database);
  return Ending::Continue;
}

}  // namespace rowfeed
