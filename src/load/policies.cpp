#include <stdio.h>

#include "base/messages.h"
#include "load/policy.h"

namespace rowfeed {

namespace {

// A record that could not run for `reason`, the records before it settled: rejected while the
// limit allows, else `overLimit`.
Ending RejectOr(RejectFiles& rejects, const RecordPlace& place, const char* reason,
                Ending overLimit) {
  switch (RejectRecord(rejects, place, reason)) {
    case RejectResult::Rejected:
      return Ending::Continue;
    case RejectResult::OverLimit:
      return overLimit;
    case RejectResult::WriteFailed:
      break;
  }
  // Not written to the reject files, the record is where a resume starts.
  return Ending::StopReport;
}

}  // namespace

// ---- autocommit

Ending AutocommitPolicy::Run(const RecordPlace& place, const char* statement, int length,
                             const client::Row& row, client::ODatabase& database) {
  // Its statement never runs: the stop is at its record, with the count and the resume.
  if (AppendLogEntry(files_.log, place.record, statement, length) != 0) {
    SAY(LogWriteFailed);
    return Ending::StopReport;
  }
  if (ExecuteRetrying(database, statement, length, &row) == 0) return Ending::Continue;
  // The failure changed nothing: in doubt when the connection went while it ran; else the
  // record is rejected while the limit allows and the failure is its own.
  const client::Blame blame = database.LastFailure().blame;
  if (blame == client::Blame::Doubt) {
    outcome_.doubtLastRecord = place.record;
    outcome_.doubtLastLine = place.line;
    outcome_.doubtQuery[0] = '\0';
    outcome_.doubtOtherServer = false;
    return Ending::ErrorLineDoubtReport;
  }
  if (blame != client::Blame::Record) return Ending::ErrorLineStopReport;
  NoteFailedColumn(database, files_.columns, statement, length, row);
  return RejectOr(files_.rejects, place, database.GetErrorText(), Ending::ErrorLineStopReport);
}

Ending AutocommitPolicy::TooLong(const RecordPlace& place, client::ODatabase&) {
  const Ending ending =
      RejectOr(files_.rejects, place, MessageText(Msg::StatementTooLongReason), Ending::StopReport);
  if (ending == Ending::StopReport) SAY(StatementTooLong, place.record);
  return ending;
}

Ending AutocommitPolicy::Refused(const RecordPlace& place, const char* reason, client::ODatabase&) {
  const Ending ending = RejectOr(files_.rejects, place, reason, Ending::StopReport);
  if (ending == Ending::StopReport) SAY(ValueRefused, place.record, reason);
  return ending;
}

Ending AutocommitPolicy::Interrupt(client::ODatabase& database) {
  const Ending settled = Settle(database);
  return settled != Ending::Continue ? settled : Ending::Interrupted;
}

// ---- batches

BatchPolicy::BatchPolicy(RunFiles& files, LoadOutcome& outcome, BatchAreas& areas, long long every)
    : AutocommitPolicy(files, outcome), outcome_(outcome) {
  StartBatches(batches_, every, files.log, files.rejects, areas);
  batches_.columns = files.columns;
}

Ending BatchPolicy::Reported(Ending ending) {
  const Batches& b = batches_;
  if (ending == Ending::ErrorLineDoubtReport) {
    outcome_.stopRecord = b.stopRecord;
    outcome_.stopLine = b.stopLine;
    outcome_.doubtLastRecord = b.doubtLastRecord;
    outcome_.doubtLastLine = b.doubtLastLine;
    snprintf(outcome_.doubtQuery, sizeof outcome_.doubtQuery, "%s", b.doubtQuery);
    outcome_.doubtOtherServer = b.doubtOtherServer;
    return ending;
  }
  if (b.stopRecord == 0) return ending;
  if (ending == Ending::ErrorLineCloseAll) ending = Ending::ErrorLineStopReport;
  if (ending.report != Ending::Report::Stop) return ending;
  outcome_.stopRecord = b.stopRecord;
  outcome_.stopLine = b.stopLine;
  return ending;
}

Ending BatchPolicy::Run(const RecordPlace& place, const char* statement, int length,
                        const client::Row& row, client::ODatabase& database) {
  // Its entry is written with the batch's, before the batch's first statement runs.
  const Ending ready = ReadyForEntry(batches_, database);
  if (ready != Ending::Continue) return Reported(ready);
  return Reported(RunInBatch(batches_, place, statement, length, row, database));
}

Ending BatchPolicy::TooLong(const RecordPlace& place, client::ODatabase& database) {
  // The reject file keeps file order: the records before it are settled first.
  const Ending settled = Settle(database);
  if (settled != Ending::Continue) return settled;
  return AutocommitPolicy::TooLong(place, database);
}

Ending BatchPolicy::Refused(const RecordPlace& place, const char* reason,
                            client::ODatabase& database) {
  const Ending settled = Settle(database);
  if (settled != Ending::Continue) return settled;
  return AutocommitPolicy::Refused(place, reason, database);
}

Ending BatchPolicy::Settle(client::ODatabase& database) {
  return Reported(CommitBatches(batches_, database));
}

Ending BatchPolicy::BeforeBlock(client::ODatabase& database) {
  return Reported(AwaitBatches(batches_, database));
}

// ---- check

Ending CheckPolicy::Start(client::ODatabase& database) {
  check_.columns = files_.columns;
  return StartCheck(check_, files_.rejects, window_, database);
}

Ending CheckPolicy::Run(const RecordPlace& place, const char* statement, int length,
                        const client::Row& row, client::ODatabase& database) {
  return CheckStatement(check_, place, statement, length, row, database);
}

Ending CheckPolicy::TooLong(const RecordPlace& place, client::ODatabase& database) {
  return CheckTooLong(check_, place, database);
}

Ending CheckPolicy::Refused(const RecordPlace& place, const char* reason,
                            client::ODatabase& database) {
  return CheckRefused(check_, place, reason, database);
}

Ending CheckPolicy::Settle(client::ODatabase& database) { return SettleCheck(check_, database); }

Ending CheckPolicy::Finish(client::ODatabase& database) {
  return EndCheck(check_, false, database);
}

Ending CheckPolicy::Interrupt(client::ODatabase& database) {
  return EndCheck(check_, true, database);
}

}  // namespace rowfeed
