#include "load/check.h"

#include "base/interrupt.h"
#include "base/messages.h"
#include "csv/csv_reader.h"
#include "load/insert_builder.h"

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
const char EndCheck[] = "ROLLBACK";

Ending CheckRecords(RunStorage& s, CsvStream& stream, const char* tableName,
                    client::ODatabase& database) {
  InsertPlan plan;
  PrepareInsert(s, tableName, plan);
  if (database.BeginTrial() != 0) return Ending::ErrorLineCloseAll;

  long long checked = 0;
  long long failed = 0;
  long long lineNumber = 0;
  do {
    // A stop request ends the check between statements; nothing was kept anyway.
    if (StopRequested()) {
      database.ExecuteSQL(EndCheck);
      SAY(Interrupted, 0LL);
      return Ending::CloseAll;
    }
    const RecordRead read = ReadRecord(s, stream, &lineNumber);
    if (read == RecordRead::Passed) continue;
    // The file may have changed since the pre-scan.
    if (read != RecordRead::Record) {
      SayRecordFault(s, read);
      database.ExecuteSQL(EndCheck);
      return Ending::CloseAll;
    }

    ++checked;
    const long long record = s.recordNumber;
    const long long line = s.recordLine;
    int statementLength = 0;
    if (BuildInsert(s, plan, &statementLength) != 0) {
      if (++failed <= MaxReportedFailures) SAY(CheckStatementTooLong, line, record);
      continue;
    }
    if (database.ExecuteSQL(MarkRecord) != 0) return Ending::ErrorLineCloseAll;
    if (database.ExecuteSQL(s.StatementBuffer) != 0) {
      // A failure that any record would meet (the connection, a permission, a read-only
      // transaction) says nothing of this one: one line, and the check ends.
      if (!database.FailureIsOwn()) {
        SAY(CheckFailure, lineNumber, record, database.GetErrorText());
        database.ExecuteSQL(EndCheck);
        return Ending::CloseAll;
      }
      if (++failed <= MaxReportedFailures) {
        SAY(CheckFailure, line, record, database.GetErrorText());
      }
      // An engine may take the whole transaction back for one statement (SQLite's ON CONFLICT
      // ROLLBACK, RAISE(ROLLBACK), a full disk): a new one goes on with the next record.
      if (!database.InTransaction()) {
        if (database.BeginTrial() != 0) return Ending::ErrorLineCloseAll;
        continue;
      }
      if (database.ExecuteSQL(UndoRecord) != 0) return Ending::ErrorLineCloseAll;
    }
    if (database.ExecuteSQL(ForgetMark) != 0) return Ending::ErrorLineCloseAll;
  } while (!stream.eof);

  if (database.ExecuteSQL(EndCheck) != 0) return Ending::ErrorLineCloseAll;
  if (failed > MaxReportedFailures) SAY(CheckMoreFailures, failed - MaxReportedFailures);
  if (failed == 0) {
    SAY(CheckAllLoadable, checked);
    return Ending::Continue;
  }
  SAY(CheckSummary, checked, failed);
  return Ending::CloseAll;
}

}  // namespace

Ending CheckFile(RunStorage& s, CsvStream& stream, const char* tableName,
                 client::ODatabase& database) {
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) {
    SayOpenFailed(s.CsvNameBuffer, stream.openError);
    return Ending::Stop;
  }
  Ending ending = CheckRecords(s, stream, tableName, database);
  CsvClose(stream);
  return ending;
}

}  // namespace rowfeed
