#include "load/load_loop.h"

#include <stdio.h>

#include "base/interrupt.h"
#include "base/messages.h"
#include "csv/csv_reader.h"
#include "load/batch.h"
#include "load/insert_builder.h"

namespace rowfeed {

namespace {

// A statement that failed ends the load with the stop report, which names its record: with
// batches that may be an earlier record than the one in hand.
Ending Reported(RunStorage& s, const Batches& b, Ending ending) {
  if (ending == Ending::ErrorLineDoubtReport) {
    s.stopRecord = b.stopRecord;
    s.stopLine = b.stopLine;
    s.doubtLastRecord = b.doubtLastRecord;
    s.doubtLastLine = b.doubtLastLine;
    snprintf(s.doubtQuery, sizeof s.doubtQuery, "%s", b.doubtQuery);
    return ending;
  }
  if (ending != Ending::ErrorLineCloseAll || b.stopRecord == 0) return ending;
  s.stopRecord = b.stopRecord;
  s.stopLine = b.stopLine;
  return Ending::ErrorLineStopReport;
}

// The load proper, on an open stream.
Ending LoadRecords(RunStorage& s, CsvStream& stream, const char* tableName,
                   client::ODatabase& database, Batches& batches) {
  // The bar covers the records that are loaded: blank lines and skipped records move it not.
  if (s.progressTotal > 10) s.progressStep = s.progressTotal / 10;

  InsertPlan plan;
  PrepareInsert(s, tableName, plan);

  SAY_NOW(ProgressHeader);
  long long lineNumber = 0;
  do {
    // A stop request is taken between statements: what is open is committed first, so that
    // every logged statement has then run.
    if (StopRequested()) {
      const Ending committed = CommitBatches(batches, database);
      return committed != Ending::Continue ? Reported(s, batches, committed) : Ending::Interrupted;
    }
    const RecordRead read = ReadRecord(s, stream, &lineNumber);

    if (read == RecordRead::Passed) continue;
    // The file may have changed since the pre-scan. What is open is committed before any
    // message: a stop leaves what autocommit leaves.
    if (read != RecordRead::Record) {
      const Ending committed = CommitBatches(batches, database);
      if (committed != Ending::Continue) return Reported(s, batches, committed);
      SayRecordFault(s, read);
      return Ending::Stop;
    }

    // The record in hand: what a stop report names until its statement has run. A stop
    // request taken from here on leaves this record and those after it for the resume.
    s.stopLine = s.recordLine;
    s.stopRecord = s.recordNumber;
    int statementLength = 0;
    if (BuildInsert(s, plan, &statementLength) != 0) {
      const Ending committed = CommitBatches(batches, database);
      if (committed != Ending::Continue) return Reported(s, batches, committed);
      SAY(StatementTooLong, s.recordNumber);
      return Ending::StopReport;
    }
    const Ending ran = LogAndRun(batches, s.recordNumber, s.recordLine, s.StatementBuffer,
                                 statementLength, database);
    if (ran != Ending::Continue) return Reported(s, batches, ran);

    const long long loaded = s.recordNumber - s.skipRecords;
    if (s.progressTotal > 10 && loaded % s.progressStep == 0 && s.blockCount < 10) {
      // A block says that the records before it are loaded.
      const Ending awaited = AwaitBatches(batches, database);
      if (awaited != Ending::Continue) return Reported(s, batches, awaited);
      SAY_NOW(ProgressBlock);
      ++s.blockCount;
      s.progressOpen = 1;
    }
  } while (!stream.eof);

  const Ending committed = CommitBatches(batches, database);
  if (committed != Ending::Continue) return Reported(s, batches, committed);

  // The count's type follows the record number's, which the summary's format reads.
  const auto loadedCount = static_cast<decltype(s.recordNumber)>(s.recordNumber - s.skipRecords);
  if (s.progressTotal > 10) {
    SAY(SummaryAfterBlocks, loadedCount);
  } else {
    SAY(ProgressFull);
    SAY(Summary, loadedCount);
  }
  s.progressOpen = 0;
  return Ending::Continue;
}

}  // namespace

Ending LoadFile(RunStorage& s, CsvStream& stream, const char* tableName,
                client::ODatabase& database, long long commitEvery) {
  if (CsvOpen(stream, s.CsvNameBuffer) != 0) {
    SayOpenFailed(s.CsvNameBuffer, stream.openError);
    return Ending::Stop;
  }
  Batches batches;
  StartBatches(batches, commitEvery);
  Ending ending = LoadRecords(s, stream, tableName, database, batches);
  CsvClose(stream);
  return ending;
}

}  // namespace rowfeed
