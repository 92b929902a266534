#include "load/load_loop.h"

#include "base/interrupt.h"
#include "base/messages.h"
#include "csv/csv_reader.h"
#include "load/batch.h"
#include "load/insert_builder.h"

namespace rowfeed {

namespace {

void ShowProgress(Msg id) { SayNow(id); }

// The load proper, on an open stream.
Ending LoadRecords(RunStorage& s, CsvStream& stream, const char* tableName,
                   client::ODatabase& database, Batches& batches) {
  if (s.lineCount > 10) s.progressStep = s.lineCount / 10;

  InsertPlan plan;
  PrepareInsert(s, tableName, plan);

  int lineNumber = 0;
  do {
    int length = 0;
    ++lineNumber;
    LineStatus status = CsvReadLine(stream, s.LineBuffer, &length);

    if (s.recordNumber == 0) {
      ShowProgress(Msg::ProgressHeader);
    } else if (s.lineCount > 10 && s.recordNumber % s.progressStep == 0 && s.blockCount < 10) {
      // A block says that the records before it are loaded.
      const Ending ran = AwaitBatches(batches, database);
      if (ran != Ending::Continue) return ran;
      ShowProgress(Msg::ProgressBlock);
      ++s.blockCount;
    }

    // What is open is committed before any message: a stop leaves what autocommit leaves.
    if (status != LineStatus::Ok || StopRequested()) {
      const Ending committed = CommitBatches(batches, database);
      if (committed != Ending::Continue) return committed;
      if (StopRequested()) return Ending::Stop;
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
      const Ending committed = CommitBatches(batches, database);
      if (committed != Ending::Continue) return committed;
      Say(Msg::StatementTooLong, s.recordNumber);
      return Ending::CloseAll;
    }
    const Ending ran = LogAndRun(batches, s.recordNumber, s.StatementBuffer, statementLength,
                                 database);
    if (ran != Ending::Continue) return ran;
  } while (!stream.eof);

  const Ending committed = CommitBatches(batches, database);
  if (committed != Ending::Continue) return committed;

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
                client::ODatabase& database, long long commitEvery) {
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) {
    Say(Msg::CsvNameInvalid);
    return Ending::Stop;
  }
  Batches batches;
  StartBatches(batches, commitEvery);
  Ending ending = LoadRecords(s, stream, tableName, database, batches);
  CsvClose(stream);
  return ending;
}

}  // namespace rowfeed
