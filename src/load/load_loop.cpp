#include "load/load_loop.h"

#include "base/interrupt.h"
#include "base/messages.h"
#include "csv/csv_reader.h"
#include "load/insert_builder.h"
#include "load/statement_log.h"

namespace rowfeed {

namespace {

void ShowProgress(Msg id) { SayNow(id); }

// The load proper, on an open stream.
Ending LoadRecords(RunStorage& s, CsvStream& stream, const char* tableName,
                   client::ODatabase& database) {
  if (s.lineCount > 10) s.progressStep = s.lineCount / 10;

  InsertPlan plan;
  PrepareInsert(s, tableName, plan);

  long long lineNumber = 0;
  do {
    // A stop request is taken between statements: every logged statement has then run.
    if (StopRequested()) {
      Say(Msg::Interrupted, s.recordNumber);
      return Ending::CloseAll;
    }
    int length = 0;
    ++lineNumber;
    LineStatus status = CsvReadLine(stream, s.LineBuffer, &length);

    if (s.recordNumber == 0) {
      ShowProgress(Msg::ProgressHeader);
    } else if (s.lineCount > 10 && s.recordNumber % s.progressStep == 0 && s.blockCount < 10) {
      ShowProgress(Msg::ProgressBlock);
      ++s.blockCount;
    }

    // The file may have changed since the pre-scan.
    if (status == LineStatus::TooLong) {
      Say(Msg::CsvLineTooLong, lineNumber);
      return Ending::Stop;
    }
    if (status == LineStatus::ReadError) {
      Say(Msg::CsvReadFailed);
      return Ending::Stop;
    }

    if (s.LineBuffer[0] == '\n' || s.LineBuffer[0] == '\0') continue;

    ++s.recordNumber;
    SplitRecord(s);
    int statementLength = 0;
    if (BuildInsert(s, plan, &statementLength) != 0) {
      Say(Msg::StatementTooLong, s.recordNumber);
      return Ending::CloseAll;
    }
    if (AppendLogEntry(s.recordNumber, s.StatementBuffer, statementLength) != 0) {
      Say(Msg::LogWriteFailed);
      return Ending::Stop;
    }
    if (database.ExecuteSQL(s.StatementBuffer) != 0) return Ending::ErrorLineCloseAll;
  } while (!stream.eof);

  if (s.lineCount > 10) {
    Say(Msg::SummaryAfterBlocks, s.recordNumber);
  } else {
    Say(Msg::ProgressFull);
    Say(Msg::Summary, s.recordNumber);
  }
  return Ending::Continue;
}

}  // namespace

Ending LoadFile(RunStorage& s, CsvStream& stream, const char* tableName,
                client::ODatabase& database) {
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) {
    Say(Msg::CsvNameInvalid);
    return Ending::Stop;
  }
  Ending ending = LoadRecords(s, stream, tableName, database);
  CsvClose(stream);
  return ending;
}

}  // namespace rowfeed
