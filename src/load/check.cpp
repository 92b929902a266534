#include "load/check.h"

#include "base/messages.h"

namespace rowfeed {

namespace {

constexpr long long MaxReportedFailures = 100;

// Plain SQL that both engines take, inside the trial transaction (where a statement that
// ExecuteSQL runs is not committed and a deferred constraint is checked as the statement
// ends). The savepoint goes back to the state before each record, so that one failure
// neither hides the next (PostgreSQL aborts the whole transaction on an error) nor leaves a
// partial effect behind. Where the transaction itself fails, the error line tells why and
// the close takes the transaction back.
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
  SAY(RejectSummary, c.rejects->count);
  return Ending::CloseAll;
}

}  // namespace

Ending StartCheck(Check& c, RejectFiles& rejects, client::ODatabase& database) {
  c.checked = 0;
  c.failed = 0;
  c.rejects = &rejects;
  return database.BeginTrial() == 0 ? Ending::Continue : Ending::ErrorLineCloseAll;
}

Ending CheckStatement(Check& c, const RecordPlace& place, const char* statement, int length,
                      const client::StatementValues& values, client::ODatabase& database) {
  ++c.checked;
  if (database.ExecuteSQL(MarkRecord) != 0) return Ending::ErrorLineCloseAll;
  Ending ending = Ending::Continue;
  if (database.ExecuteSQL(statement, length, values) != 0) {
    // A failure that any record would meet (the connection, a permission, a read-only
    // transaction) says nothing of this one: one line, and the check ends.
    if (!database.FailureIsOwn()) {
      SAY(CheckFailure, place.line, place.record, database.GetErrorText());
      AbandonCheck(database);
      return Ending::CloseAll;
    }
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
    if (database.ExecuteSQL(UndoRecord) != 0) return Ending::ErrorLineCloseAll;
  }
  if (database.ExecuteSQL(ForgetMark) != 0) return Ending::ErrorLineCloseAll;
  return ending;
}

Ending CheckTooLong(Check& c, const RecordPlace& place, client::ODatabase& database) {
  ++c.checked;
  if (++c.failed <= MaxReportedFailures) {
    SAY(CheckStatementTooLong, place.line, place.record);
  }
  return Failure(c, place, MessageText(Msg::StatementTooLongReason), database);
}

Ending EndCheck(Check& c, bool interrupted, client::ODatabase& database) {
  if (interrupted) {
    // Nothing was kept anyway.
    AbandonCheck(database);
    SAY(Interrupted, 0LL);
    return Ending::CloseAll;
  }
  if (database.ExecuteSQL(EndCheckSql) != 0) return Ending::ErrorLineCloseAll;
  if (c.failed > MaxReportedFailures) SAY(CheckMoreFailures, c.failed - MaxReportedFailures);
  if (c.failed == 0) {
    SAY(CheckAllLoadable, c.checked);
    return Ending::Continue;
  }
  SAY(CheckSummary, c.checked, c.failed);
  if (c.rejects->count == 0) return Ending::CloseAll;
  SAY(RejectSummary, c.rejects->count);
  return Ending::Continue;
}

void AbandonCheck(client::ODatabase& database) { database.ExecuteSQL(EndCheckSql); }

}  // namespace rowfeed
