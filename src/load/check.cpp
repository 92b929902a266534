#include "load/check.h"

#include <string.h>

#include "base/limits.h"
#include "base/messages.h"
#include "load/column_note.h"

namespace rowfeed {

namespace {

constexpr long long MaxReportedFailures = 100;

// Plain SQL that both engines take, inside the trial transaction (where a statement that
// ExecuteSQL runs is not committed and a deferred constraint is checked as the statement
// ends). The savepoint goes back to the state before each record, so that one failure
// neither hides the next (PostgreSQL aborts the whole transaction on an error) nor leaves a
// partial effect behind. Where the transaction itself fails, the error line tells why and
// the close takes the transaction back. They run once a record: the engine keeps them
// prepared.
const char MarkRecord[] = "SAVEPOINT rowfeed_check";
const char UndoRecord[] = "ROLLBACK TO SAVEPOINT rowfeed_check";
const char ForgetMark[] = "RELEASE SAVEPOINT rowfeed_check";
const char EndCheckSql[] = "ROLLBACK";

// A record that would fail with `reason`: reported, and rejected while the limit allows.
Ending Failure(Check& c, const RecordPlace& place, const char* reason,
               client::ODatabase& database) {
  if (c.rejects->limit == 0) return Ending::Continue;
  switch (RejectRecord(*c.rejects, place, reason)) {
    case RejectResult::Rejected:
      return Ending::Continue;
    case RejectResult::OverLimit:
      break;
    case RejectResult::WriteFailed:
      AbandonCheck(database);
      return Ending::Stop;
  }
  // As the load would: one more than the limit is the end.
  AbandonCheck(database);
  SAY(CheckOverLimit, c.rejects->limit, place.line, place.record);
  SAY(CheckSummary, c.checked, c.failed);
  SayRejects(*c.rejects);
  return Ending::CloseAll;
}

// The statement of the record at `place`, run alone under its savepoint and judged at once.
Ending RunAlone(Check& c, const RecordPlace& place, const char* statement, int length,
                const client::Row& row, client::ODatabase& database) {
  ++c.checked;
  if (database.ExecuteKeptSQL(MarkRecord) != 0) return Ending::ErrorLineCloseAll;
  Ending ending = Ending::Continue;
  if (database.ExecuteSQL(statement, length, row) != 0) {
    // A failure that any record would meet (the connection, a permission, a read-only
    // transaction) says nothing of this one: one line, and the check ends.
    if (database.LastFailure().blame != client::Blame::Record) {
      SAY(CheckFailure, place.line, place.record, database.GetErrorText());
      AbandonCheck(database);
      return Ending::CloseAll;
    }
    NoteFailedColumn(database, c.columns, statement, length, row);
    if (++c.failed <= MaxReportedFailures) {
      SAY(CheckFailure, place.line, place.record, database.GetErrorText());
    }
    ending = Failure(c, place, database.GetErrorText(), database);
    if (ending != Ending::Continue) return ending;
    // An engine may take the whole transaction back for one statement (SQLite's ON CONFLICT
    // ROLLBACK, RAISE(ROLLBACK), a full disk): a new one goes on with the next record.
    if (!database.InTransaction()) {
      return database.BeginTrial() == 0 ? Ending::Continue : Ending::ErrorLineCloseAll;
    }
    if (database.ExecuteKeptSQL(UndoRecord) != 0) return Ending::ErrorLineCloseAll;
  }
  if (database.ExecuteKeptSQL(ForgetMark) != 0) return Ending::ErrorLineCloseAll;
  return ending;
}

CheckWaiting& WaitingAt(Check& c, int index) {
  return c.window->slot[(c.window->head + index) % CheckWindowSlots];
}

void Drop(Check& c) {
  c.window->head = (c.window->head + 1) % CheckWindowSlots;
  --c.window->kept;
  --c.window->given;
}

// The trial itself failed: the oldest record not judged tells it on one line, and the check
// ends, as for a failure that is not the record's own.
Ending Broken(Check& c, client::ODatabase& database) {
  const CheckWaiting& w = WaitingAt(c, 0);
  ++c.checked;
  SAY(CheckFailure, w.place.line, w.place.record, database.GetErrorText());
  AbandonCheck(database);
  return Ending::CloseAll;
}

// The oldest waiting record, not given, runs alone and leaves the window.
Ending OldestAlone(Check& c, client::ODatabase& database) {
  const CheckWaiting& w = WaitingAt(c, 0);
  const Ending ending = RunAlone(c, w.place, w.statement, w.length, w.row, database);
  ++c.window->given;
  Drop(c);
  return ending;
}

// Gives the waiting records while the engine takes them and judges them in order, until at most
// `keep` wait. Continue, or the ending of a record as for CheckStatement.
Ending Flow(Check& c, client::ODatabase& database, int keep) {
  for (;;) {
    bool alone = false;  // the next record to give runs alone, once those before it are judged
    // The trial failed: the verdicts on what was given before it still come, then Broken.
    bool broken = false;
    while (c.window->given < c.window->kept && c.window->given < c.depth && !alone && !broken) {
      const CheckWaiting& w = WaitingAt(c, c.window->given);
      const int given = database.TrialGiveSQL(w.statement, w.length, w.row);
      if (given == 0) ++c.window->given;
      alone = given > 0;
      broken = given < 0;
    }
    if (c.window->kept <= keep && !alone && !broken) return Ending::Continue;
    if (c.window->given == 0 && broken) return Broken(c, database);
    if (c.window->given == 0) {
      const Ending ending = OldestAlone(c, database);
      if (ending != Ending::Continue) return ending;
      continue;
    }
    switch (database.TrialJudge(true)) {
      case client::ODatabase::Verdict::Passed:
        ++c.checked;
        Drop(c);
        break;
      case client::ODatabase::Verdict::Failed: {
        // Nothing of it stays: it runs again alone, for its own outcome and error text, and
        // the ones given after it are given again.
        c.window->given = 0;
        const Ending ending = OldestAlone(c, database);
        if (ending != Ending::Continue) return ending;
        break;
      }
      // Undone with a record that failed beside it: this one and the ones after it are given
      // again, and judged then.
      case client::ODatabase::Verdict::Void:
        c.window->given = 0;
        break;
      // Pending: the engine lost track of what was given, and the trial cannot be judged.
      case client::ODatabase::Verdict::Broken:
      case client::ODatabase::Verdict::Pending:
        return Broken(c, database);
    }
  }
}

}  // namespace

Ending StartCheck(Check& c, RejectFiles& rejects, CheckWindow& window,
                  client::ODatabase& database) {
  c.window = &window;
  c.checked = 0;
  c.failed = 0;
  c.rejects = &rejects;
  c.window->head = c.window->kept = c.window->given = 0;
  if (database.BeginTrial() != 0) return Ending::ErrorLineCloseAll;
  c.depth = database.TrialDepth();
  if (c.depth > CheckWindowSlots) c.depth = CheckWindowSlots;
  return Ending::Continue;
}

Ending CheckStatement(Check& c, const RecordPlace& place, const char* statement, int length,
                      const client::Row& row, client::ODatabase& database) {
  if (c.depth == 0) return RunAlone(c, place, statement, length, row, database);
  CheckWaiting& w = WaitingAt(c, c.window->kept++);
  w.place = place;
  w.length = length;
  memcpy(w.statement, statement, static_cast<size_t>(length));
  w.statement[length] = '\0';
  w.row.count = row.count;
  client::KeepValues(row.value, row.count, w.row.value, w.statement, w.statement + length + 1);
  return Flow(c, database, CheckWindowSlots - 1);
}

Ending SettleCheck(Check& c, client::ODatabase& database) {
  const Ending judged = c.depth == 0 ? Ending::Continue : Flow(c, database, 0);
  if (judged != Ending::Continue) return judged;
  AbandonCheck(database);
  return Ending::Continue;
}

Ending CheckTooLong(Check& c, const RecordPlace& place, client::ODatabase& database) {
  if (c.depth > 0) {
    const Ending judged = Flow(c, database, 0);
    if (judged != Ending::Continue) return judged;
  }
  ++c.checked;
  if (++c.failed <= MaxReportedFailures) {
    SAY(CheckStatementTooLong, place.line, place.record);
  }
  return Failure(c, place, MessageText(Msg::StatementTooLongReason), database);
}

Ending CheckRefused(Check& c, const RecordPlace& place, const char* reason,
                    client::ODatabase& database) {
  if (c.depth > 0) {
    const Ending judged = Flow(c, database, 0);
    if (judged != Ending::Continue) return judged;
  }
  ++c.checked;
  if (++c.failed <= MaxReportedFailures) SAY(CheckValueRefused, place.line, place.record, reason);
  return Failure(c, place, reason, database);
}

Ending EndCheck(Check& c, bool interrupted, client::ODatabase& database) {
  // The records read so far are judged first, as they would have been one by one.
  if (c.depth > 0) {
    const Ending judged = Flow(c, database, 0);
    if (judged != Ending::Continue) return judged;
  }
  if (interrupted) {
    // Nothing was kept anyway.
    AbandonCheck(database);
    SAY(Interrupted, 0LL);
    return Ending::CloseAll;
  }
  database.EndTrialStatements();
  if (database.ExecuteSQL(EndCheckSql) != 0) return Ending::ErrorLineCloseAll;
  if (c.failed > MaxReportedFailures) SAY(CheckMoreFailures, c.failed - MaxReportedFailures);
  if (c.failed == 0) {
    SAY(CheckAllLoadable, c.checked);
    return Ending::Continue;
  }
  SAY(CheckSummary, c.checked, c.failed);
  if (c.rejects->count == 0) return Ending::CloseAll;
  SayRejects(*c.rejects);
  return Ending::Continue;
}

void AbandonCheck(client::ODatabase& database) {
  database.EndTrialStatements();
  database.ExecuteSQL(EndCheckSql);
}

}  // namespace rowfeed
