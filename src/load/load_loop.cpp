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
  // The bar covers the records that are loaded: blank lines and skipped records move it not.
  if (s.progressTotal > 10) s.progressStep = s.progressTotal / 10;

  InsertPlan plan;
  PrepareInsert(s, tableName, plan);

  ShowProgress(Msg::ProgressHeader);
  long long lineNumber = 0;
  do {
    // A stop request is taken between statements: every logged statement has then run.
    if (StopRequested()) return Ending::Interrupted;
    int length = 0;
    ++lineNumber;
    LineStatus status = CsvReadLine(stream, s.LineBuffer, &length);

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

    // Skipped records keep their numbers, so that the log numbers every record as the file does.
    ++s.recordNumber;
    if (s.recordNumber <= s.skipRecords) continue;
    // The record in hand: what a stop report names until its statement has run. A stop
    // request taken from here on leaves this record and those after it for the resume.
    s.stopLine = lineNumber;
    s.stopRecord = s.recordNumber;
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
    if (database.ExecuteSQL(s.StatementBuffer) != 0) return Ending::ErrorLineStopReport;

    const long long loaded = s.recordNumber - s.skipRecords;
    if (s.progressTotal > 10 && loaded % s.progressStep == 0 && s.blockCount < 10) {
      ShowProgress(Msg::ProgressBlock);
      ++s.blockCount;
      s.progressOpen = 1;
    }
  } while (!stream.eof);

  // The count's type follows the record number's, which the summary's format reads.
  const auto loadedCount = static_cast<decltype(s.recordNumber)>(s.recordNumber - s.skipRecords);
  if (s.progressTotal > 10) {
    Say(Msg::SummaryAfterBlocks, loadedCount);
  } else {
    Say(Msg::ProgressFull);
    Say(Msg::Summary, loadedCount);
  }
  s.progressOpen = 0;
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
