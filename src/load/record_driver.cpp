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

enum class PolicyKind { Autocommit, Batches, Check };

// How the statements run, and the state of that way.
struct Policy {
  PolicyKind kind;
  Batches batches;
  Check check;
  RunFiles* files;
  PolicyAreas* areas;
};

// A statement that failed ends the load with the stop report, which names its record: with
// batches that may be an earlier record than the one in hand.
Ending Reported(RunStorage& s, const Policy& p, Ending ending) {
  if (p.kind != PolicyKind::Batches) return ending;
  if (ending == Ending::ErrorLineDoubtReport) {
    const Batches& b = p.batches;
    s.stopRecord = b.stopRecord;
    s.stopLine = b.stopLine;
    s.doubtLastRecord = b.doubtLastRecord;
    s.doubtLastLine = b.doubtLastLine;
    snprintf(s.doubtQuery, sizeof s.doubtQuery, "%s", b.doubtQuery);
    return ending;
  }
  if (ending != Ending::ErrorLineCloseAll || p.batches.stopRecord == 0) return ending;
  s.stopRecord = p.batches.stopRecord;
  s.stopLine = p.batches.stopLine;
  return Ending::ErrorLineStopReport;
}

// Everything given so far has run for good (or, in a check, is taken back), before a message
// that ends the load: a stop leaves what autocommit leaves.
Ending Settle(RunStorage& s, Policy& p, client::ODatabase& database) {
  switch (p.kind) {
    case PolicyKind::Autocommit:
      break;
    case PolicyKind::Batches:
      return Reported(s, p, CommitBatches(p.batches, database));
    case PolicyKind::Check:
      return SettleCheck(p.check, database);
  }
  return Ending::Continue;
}

// The failure of a statement in autocommit, which changed nothing: its record is rejected
// while the limit allows and the failure is its own, else it is the stop (in doubt when the
// connection went while it ran).
Ending FailedAlone(RunStorage& s, const RecordPlace& place, client::ODatabase& database,
                   RejectFiles& rejects) {
  if (database.FailureInDoubt()) {
    s.doubtLastRecord = place.record;
    s.doubtLastLine = place.line;
    s.doubtQuery[0] = '\0';
    return Ending::ErrorLineDoubtReport;
  }
  if (database.FailureIsOwn()) {
    switch (RejectRecord(rejects, place, database.GetErrorText())) {
      case RejectResult::Rejected:
        return Ending::Continue;
      case RejectResult::OverLimit:
        break;
      case RejectResult::WriteFailed:
        return Ending::Stop;
    }
  }
  return Ending::ErrorLineStopReport;
}

Ending LogWriteFailed(RunStorage& s, Policy& p, client::ODatabase& database) {
  // The statements before it stay, as in autocommit; a failure among them is the stop.
  const Ending settled = Settle(s, p, database);
  if (settled != Ending::Continue) return settled;
  SAY(LogWriteFailed);
  return Ending::Stop;
}

// Logs and runs the statement of the record at `place`, as the policy runs it.
Ending RunStatement(RunStorage& s, Policy& p, const RecordPlace& place, int length,
                    const client::StatementValues& values, client::ODatabase& database) {
  const char* statement = s.StatementBuffer;
  switch (p.kind) {
    case PolicyKind::Check:
      return CheckStatement(p.check, place, statement, length, values, database);
    case PolicyKind::Autocommit:
      if (AppendLogEntry(p.files->log, place.record, statement, length) != 0) {
        return LogWriteFailed(s, p, database);
      }
      if (database.ExecuteSQL(statement, length, values) == 0) return Ending::Continue;
      return FailedAlone(s, place, database, p.files->rejects);
    case PolicyKind::Batches: {
      // Its entry is written with the batch's, before the batch's first statement runs.
      const Ending ready = ReadyForEntry(p.batches, database);
      if (ready != Ending::Continue) return Reported(s, p, ready);
      return Reported(s, p, RunInBatch(p.batches, place, statement, length, values, database));
    }
  }
  return Ending::Stop;
}

// A record whose statement would not fit StatementBuffer: it never runs. Rejected while the
// limit allows, after the records before it are settled (the reject file keeps file order).
Ending StatementTooLong(RunStorage& s, Policy& p, const RecordPlace& place,
                        client::ODatabase& database) {
  if (p.kind == PolicyKind::Check) return CheckTooLong(p.check, place, database);
  if (p.kind == PolicyKind::Batches) {
    const Ending committed = Reported(s, p, CommitBatches(p.batches, database));
    if (committed != Ending::Continue) return committed;
  }
  switch (RejectRecord(p.files->rejects, place, MessageText(Msg::StatementTooLongReason))) {
    case RejectResult::Rejected:
      return Ending::Continue;
    case RejectResult::OverLimit:
      break;
    case RejectResult::WriteFailed:
      return Ending::Stop;
  }
  SAY(StatementTooLong, place.record);
  return Ending::StopReport;
}

// After the last record: everything committed and the summary.
Ending Finish(RunStorage& s, const RecordReader& reader, Policy& p, client::ODatabase& database) {
  if (p.kind == PolicyKind::Check) return EndCheck(p.check, false, database);
  if (p.kind == PolicyKind::Batches) {
    const Ending committed = Reported(s, p, CommitBatches(p.batches, database));
    if (committed != Ending::Continue) return committed;
  }
  const long long rejected = p.files->rejects.count;
  // The count's type follows the record number's, which the summary's format reads.
  const auto inserted = static_cast<decltype(reader.recordNumber)>(
      reader.recordNumber - reader.settings.skipRecords - rejected);
  if (reader.shape.progressTotal > 10) {
    SAY(SummaryAfterBlocks, inserted);
  } else {
    SAY(ProgressFull);
    SAY(Summary, inserted);
  }
  s.progressOpen = 0;
  if (rejected > 0) SAY(RejectSummary, rejected);
  return Ending::Continue;
}

// The walk, on an open stream.
Ending Walk(RunStorage& s, RecordReader& reader, const char* tableName, client::ODatabase& database,
            Policy& p) {
  const bool check = p.kind == PolicyKind::Check;
  InsertPlan plan;
  PrepareInsert(s, reader.shape.csvColumnCount, tableName, plan);
  client::StatementValues values;  // where each value stands in the statement
  if (check) {
    const Ending started = StartCheck(p.check, p.files->rejects, p.areas->check, database);
    if (started != Ending::Continue) return started;
  } else {
    // The bar covers the records that are loaded: blank lines and skipped records move it not.
    if (reader.shape.progressTotal > 10) s.progressStep = reader.shape.progressTotal / 10;
    SAY_NOW(ProgressHeader);
  }

  long long lineNumber = 0;
  do {
    // A stop request is taken between statements: what is open is committed first, so that
    // every logged statement has then run.
    if (StopRequested()) {
      if (check) return EndCheck(p.check, true, database);
      const Ending settled = Settle(s, p, database);
      return settled != Ending::Continue ? settled : Ending::Interrupted;
    }
    const long long rawStart = CsvOffset(reader.stream);
    const RecordRead read = ReadRecord(reader, &lineNumber);
    if (read == RecordRead::Passed) continue;

    // The file may have changed since the pre-scan. What is open is settled before any
    // message: a stop leaves what autocommit leaves.
    if (read != RecordRead::Record) {
      const Ending settled = Settle(s, p, database);
      if (settled != Ending::Continue) return settled;
      SayRecordFault(reader, read);
      return check ? Ending::CloseAll : Ending::Stop;
    }

    // The record in hand: what a stop report names until its statement has run. A stop
    // request taken from here on leaves this record and those after it for the resume.
    const RecordPlace place{reader.recordNumber, reader.recordLine, rawStart,
                            static_cast<int>(CsvOffset(reader.stream) - rawStart)};
    s.stopLine = place.line;
    s.stopRecord = place.record;
    int statementLength = 0;
    const Ending ran = BuildInsert(s, reader, plan, &statementLength, &values) != 0
                           ? StatementTooLong(s, p, place, database)
                           : RunStatement(s, p, place, statementLength, values, database);
    if (ran != Ending::Continue) return ran;

    const long long done = reader.recordNumber - reader.settings.skipRecords;
    if (!check && reader.shape.progressTotal > 10 && done % s.progressStep == 0 &&
        s.blockCount < 10) {
      // A block says that the records before it are loaded.
      if (p.kind == PolicyKind::Batches) {
        const Ending awaited = Reported(s, p, AwaitBatches(p.batches, database));
        if (awaited != Ending::Continue) return awaited;
      }
      SAY_NOW(ProgressBlock);
      ++s.blockCount;
      s.progressOpen = 1;
    }
  } while (!reader.stream.eof);

  return Finish(s, reader, p, database);
}

}  // namespace

Ending DriveRecords(RunStorage& s, RecordReader& reader, const char* tableName,
                    client::ODatabase& database, const DriveSettings& settings, RunFiles& files,
                    PolicyAreas& areas) {
  if (CsvOpen(reader.stream, reader.CsvNameBuffer) != 0) {
    SayOpenFailed(reader.CsvNameBuffer, reader.stream.openError);
    return Ending::Stop;
  }
  Policy p;
  p.kind = settings.check             ? PolicyKind::Check
           : settings.commitEvery > 1 ? PolicyKind::Batches
                                      : PolicyKind::Autocommit;
  p.files = &files;
  p.areas = &areas;
  files.rejects.limit = settings.maxErrors;
  files.rejects.sourceFd = reader.stream.fd;
  if (p.kind == PolicyKind::Batches) {
    StartBatches(p.batches, settings.commitEvery, files.log, files.rejects, areas.batches);
  }
  const Ending ending = Walk(s, reader, tableName, database, p);
  files.rejects.sourceFd = -1;
  CsvClose(reader.stream);
  return ending;
}

}  // namespace rowfeed
