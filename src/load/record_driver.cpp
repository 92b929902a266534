#include "load/record_driver.h"

#include <stdio.h>

#include "base/interrupt.h"
#include "base/messages.h"
#include "csv/pre_scan.h"
#include "csv/record_reader.h"
#include "load/batch.h"
#include "load/check.h"
#include "load/insert_builder.h"

namespace rowfeed {

namespace {

// After the last record: everything committed and the summary.
Ending Finish(const RecordReader& reader, RecordPolicy& p, RejectFiles& rejects,
              LoadOutcome& outcome, client::ODatabase& database) {
  const Ending committed = p.Finish(database);
  if (!p.Loads() || committed != Ending::Continue) return committed;
  const long long rejected = rejects.count;
  // The count's type follows the record number's, which the summary's format reads.
  const auto inserted = static_cast<decltype(reader.recordNumber)>(
      reader.recordNumber - reader.settings.skipRecords - rejected);
  if (reader.shape.progressTotal > 10) {
    SAY(SummaryAfterBlocks, inserted);
  } else {
    SAY(ProgressFull);
    SAY(Summary, inserted);
  }
  outcome.progress.open = false;
  if (p.EndedEarly() > 0) SAY(CommitEndedEarly, p.Every(), p.EndedEarly());
  SayRejects(rejects);
  return Ending::Continue;
}

// A block says that the records before it are loaded.
Ending ProgressAfter(const RecordReader& reader, RecordPolicy& p, LoadOutcome::Progress& bar,
                     client::ODatabase& database) {
  const long long done = reader.recordNumber - reader.settings.skipRecords;
  if (!p.Loads() || reader.shape.progressTotal <= 10 || done % bar.step != 0 || bar.blocks >= 10) {
    return Ending::Continue;
  }
  const Ending awaited = p.BeforeBlock(database);
  if (awaited != Ending::Continue) return awaited;
  SAY_NOW(ProgressBlock);
  ++bar.blocks;
  bar.open = true;
  return Ending::Continue;
}

// The statement of the record in hand, built and handed to the policy, or the reason it was not.
Ending RunRecord(const RecordReader& reader, const InsertPlan& plan, const RecordPlace& place,
                 client::Row& row, ValueRefusal& refusal, RecordPolicy& p,
                 client::ODatabase& database) {
  int statementLength = 0;
  switch (BuildInsert(reader, plan, &statementLength, &row, &refusal)) {
    case 0:
      return p.Run(place, plan.StatementBuffer, statementLength, row, database);
    case -2:
      return p.Refused(place, refusal.reason, database);
    default:
      return p.TooLong(place, database);
  }
}

// The walk, on an open stream.
Ending Walk(RecordReader& reader, char* statementBuffer, const ColumnPlan& columns,
            const char* tableName, const char* dateMask, client::ODatabase& database,
            RecordPolicy& p, LoadOutcome& outcome, RejectFiles& rejects) {
  InsertPlan plan;
  PrepareInsert(reader.shape.csvColumnCount, columns, tableName, statementBuffer, plan,
                database.LineBreaks(), dateMask);
  client::Row row;  // the statement's values
  ValueRefusal refusal;
  const Ending started = p.Start(database);
  if (started != Ending::Continue) return started;
  if (p.Loads()) {
    // The bar covers the records that are loaded: blank lines and skipped records move it not.
    if (reader.shape.progressTotal > 10) outcome.progress.step = reader.shape.progressTotal / 10;
    SAY_NOW(ProgressHeader);
  }

  long long lineNumber = 0;
  do {
    // A stop request is taken between statements.
    if (StopRequested()) return p.Interrupt(database);
    const long long rawStart = CsvOffset(reader.stream);
    const RecordRead read = ReadRecord(reader, &lineNumber);
    if (read == RecordRead::Passed) continue;

    // The file may have changed since the pre-scan. What is open is settled before any
    // message: a stop leaves what autocommit leaves.
    if (read != RecordRead::Record) {
      const Ending settled = p.Settle(database);
      if (settled != Ending::Continue) return settled;
      SayRecordFault(reader, read);
      return p.Loads() ? Ending::Stop : Ending::CloseAll;
    }

    // The record in hand: what a stop report names until its statement has run. A stop
    // request taken from here on leaves this record and those after it for the resume.
    const RecordPlace place{reader.recordNumber, reader.recordLine, rawStart,
                            static_cast<int>(CsvOffset(reader.stream) - rawStart)};
    outcome.stopLine = place.line;
    outcome.stopRecord = place.record;
    const Ending ran = RunRecord(reader, plan, place, row, refusal, p, database);
    if (ran != Ending::Continue) return ran;
    const Ending shown = ProgressAfter(reader, p, outcome.progress, database);
    if (shown != Ending::Continue) return shown;
  } while (!reader.stream.eof);

  return Finish(reader, p, rejects, outcome, database);
}

}  // namespace

Ending DriveRecords(RecordReader& reader, char* statementBuffer, const ColumnPlan& columns,
                    const char* tableName, client::ODatabase& database,
                    const DriveSettings& settings, RunFiles& files, PolicyAreas& areas,
                    LoadOutcome& outcome) {
  if (CsvOpen(reader.stream, reader.CsvNameBuffer) != 0) {
    SayOpenFailed(reader.CsvNameBuffer, reader.stream.openError);
    return Ending::Stop;
  }
  files.rejects.limit = settings.maxErrors;
  files.rejects.sourceFd = reader.stream.fd;
  files.columns = &columns;
  AutocommitPolicy autocommit(files, outcome);
  BatchPolicy batches(files, outcome, areas.batches, settings.commitEvery);
  CheckPolicy check(files, areas.check);
  RecordPolicy& p = settings.check             ? static_cast<RecordPolicy&>(check)
                    : settings.commitEvery > 1 ? static_cast<RecordPolicy&>(batches)
                                               : static_cast<RecordPolicy&>(autocommit);
  const Ending ending = Walk(reader, statementBuffer, columns, tableName, settings.dateMask,
                             database, p, outcome, files.rejects);
  files.rejects.sourceFd = -1;
  CsvClose(reader.stream);
  return ending;
}

}  // namespace rowfeed
