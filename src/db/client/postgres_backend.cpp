// What the batches, the COPY form and the trial share: failures, the fate of a batch whose
// connection was lost, and the rollback that ends every batch.
#include "db/client/postgres_backend.h"

#include <libpq-fe.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "db/client/backend.h"
#include "db/client/failed_column.h"
#include "db/client/postgres_libpq.h"

namespace rowfeed::client {
namespace pg {

Backend::Fate PostgresBackend::SettleFate() {
  failure_.settleQuery[0] = '\0';
  failure_.otherServer = false;
  if (!inDoubt_.lost) return Fate::RolledBack;  // a failed BEGIN or COMMIT ends its transaction
  inDoubt_.lost = false;
  if (inDoubt_.txid[0] != '\0') {
    // Qualified and typed: a person runs it, with their own search path, maybe as a superuser;
    // another role's txid_status(integer) must not answer.
    snprintf(failure_.settleQuery, sizeof failure_.settleQuery,
             "SELECT pg_catalog.txid_status(%s::pg_catalog.int8);", inDoubt_.txid);
  }
  // Connected again even when nothing is to be asked: the load may go on.
  pipeline_ = false;
  const bool back = Reconnect();
  if (!inDoubt_.committing) return Fate::RolledBack;
  if (!back || inDoubt_.txid[0] == '\0') return Fate::Unknown;
  // On another server the id names the batch's transaction only if that reached it; else the
  // server may have given the id to a transaction of its own. Not committed there ("aborted",
  // "in the future") holds either way; "committed" or "in progress" may be that other's.
  failure_.otherServer = otherServer_;
  // The server ends a session whose client is gone when it next reads from it; until then
  // the transaction shows as in progress.
  const std::string query =
      std::string("SELECT pg_catalog.txid_status(") + inDoubt_.txid + "::pg_catalog.int8)";
  for (int tries = 0; tries < 100; ++tries) {
    ResultPtr result(pq->PQexec(conn_.get(), query.c_str()));
    // "In the future": the server reached never had a record of it, so nothing of it is
    // there. So it is for a promoted standby that the transaction never reached.
    if (result && pq->PQresultStatus(result.get()) == PGRES_FATAL_ERROR &&
        pq->PQstatus(conn_.get()) == CONNECTION_OK) {
      const char* state = pq->PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      if (state != nullptr && strcmp(state, "22023") == 0) return Fate::RolledBack;
    }
    if (!result || pq->PQresultStatus(result.get()) != PGRES_TUPLES_OK ||
        pq->PQntuples(result.get()) != 1 || pq->PQgetisnull(result.get(), 0, 0)) {
      return Fate::Unknown;
    }
    const char* status = pq->PQgetvalue(result.get(), 0, 0);
    if (strcmp(status, "aborted") == 0) return Fate::RolledBack;
    if (otherServer_) return Fate::Unknown;
    if (strcmp(status, "committed") == 0) return Fate::Committed;
    usleep(50 * 1000);
  }
  return Fate::Unknown;
}

int PostgresBackend::RollbackBatches() {
  const Failure before = failure_;
  bool reachable = conn_ != nullptr;
  if (reachable && copyPending_) {
    failed_ = true;  // results after the failure are not told again
    DrainCopy(segments_[0]);
  }
  copyPending_ = false;
  ClearPiece();
  if (reachable && pipeline_) {
    if (segmentCount_ > 0 && !segments_[segmentCount_ - 1].synced) {
      segments_[segmentCount_ - 1].synced = true;
      reachable = pq->PQpipelineSync(conn_.get()) == 1;
    }
    failed_ = true;  // results after the failure are not told again
    reachable = reachable && Pump(true, 0) && LeavePipeline();
  }
  segmentCount_ = 0;
  failed_ = false;
  // A prepare may have failed with the batch: the next ones get new names.
  templates_.clear();
  if (reachable && Execute("ROLLBACK") == 0) return 0;
  // A lost connection ends every batch as the ROLLBACK would: the load goes on over a new one.
  // Whatever failed the batch is still the failure.
  pipeline_ = false;
  if (conn_ && pq->PQstatus(conn_.get()) != CONNECTION_OK) {
    failure_ = before;
    if (Reconnect()) return 0;
  }
  failure_.Restart(Blame::Every);
  SetError(conn_ ? pq->PQerrorMessage(conn_.get()) : "not connected to the database", false);
  return -1;
}

void PostgresBackend::FailAt(Blame blame, long long at, bool named) {
  failed_ = true;
  failure_.RestartAt(blame, at, named);
  inDoubt_.lost = false;
}

void PostgresBackend::NoteLoss() {
  inDoubt_.lost = true;
  const Segment& s = segments_[0];
  inDoubt_.committing = segmentCount_ > 0 && s.committed;
  snprintf(inDoubt_.txid, sizeof inDoubt_.txid, "%s", segmentCount_ > 0 ? s.txid : "");
  // Before its COMMIT was sent nothing of the batch can have committed.
  failure_.blame = inDoubt_.committing ? Blame::Doubt : Blame::Every;
  failure_.conflict = false;
}

bool PostgresBackend::EndsSession(const PGresult* result) const {
  if (pq->PQstatus(conn_.get()) != CONNECTION_OK) return true;
  const char* severity = pq->PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity != nullptr && (strcmp(severity, "FATAL") == 0 || strcmp(severity, "PANIC") == 0)) {
    return true;
  }
  const char* state = pq->PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state != nullptr && (strncmp(state, "08", 2) == 0 || strncmp(state, "57P0", 4) == 0);
}

void PostgresBackend::LoseWith(const PGresult* result) {
  const Segment& s = segments_[0];
  FailAt(Blame::Every, s.first + (s.count > 0 ? s.count - 1 : 0), false);
  KeepState(result);
  if (pq->PQresultErrorMessage(result)[0] != '\0' || pq->PQstatus(conn_.get()) == CONNECTION_OK) {
    SetResultError(result);
  } else {
    SetError(pq->PQerrorMessage(conn_.get()), false);
  }
  NoteLoss();
}

void PostgresBackend::SetResultError(const PGresult* result) {
  SetError(pq->PQresultErrorMessage(result), true);
  AddDetailAndHint(result);
  NoteWhere(result);
  if (failure_.text.empty()) {
    failure_.text = "unexpected result: ";
    failure_.text += pq->PQresStatus(pq->PQresultStatus(result));
  }
}

bool PostgresBackend::Send(const char* sql) {
  return pq->PQsendQueryParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

bool PostgresBackend::SendPrepared(const char* name) {
  return pq->PQsendQueryPrepared(conn_.get(), name, 0, nullptr, nullptr, nullptr, 0) == 1;
}

bool PostgresBackend::ConnectionLost() {
  if (!failed_) {
    const Segment& s = segments_[0];
    FailAt(Blame::Every, segmentCount_ == 0 ? given_ : s.first + (s.count > 0 ? s.count - 1 : 0),
           false);
    SetError(pq->PQerrorMessage(conn_.get()), false);
    NoteLoss();
  }
  segmentCount_ = 0;
  return false;
}

int PostgresBackend::FailConnection(long long at) {
  if (failed_) return -1;
  FailAt(Blame::Every, at, false);
  SetError(pq->PQerrorMessage(conn_.get()), false);
  if (failure_.text.empty()) failure_.text = "the connection failed";
  if (pq->PQstatus(conn_.get()) != CONNECTION_OK) {
    NoteLoss();
    // The batch whose COMMIT may have gone is the one to ask about, not the one being sent.
    const Segment& s = segments_[0];
    if (inDoubt_.committing) failure_.statement = s.first + (s.count > 0 ? s.count - 1 : 0);
  }
  return -1;
}

int PostgresBackend::FailBatch(const char* text, long long at) {
  FailAt(Blame::Every, at, false);
  failure_.text = text;
  return -1;
}

void PostgresBackend::KeepCopyFailure(const PGresult* result) {
  copyFailure_.column = -1;
  std::string name;
  if (!ColumnOfCopyContext(pq->PQresultErrorField(result, PG_DIAG_CONTEXT), &name,
                           &copyFailure_.value)) {
    return;
  }
  // The COPY statement's columns are the statements' values, in their order.
  for (int i = 0; i < copyColumnCount_; ++i) {
    if (copyNames_[i] == name) copyFailure_.column = i;
  }
  memcpy(copyFailure_.code, failure_.code, sizeof copyFailure_.code);
  copyFailure_.text = failure_.text;
}

int PostgresBackend::FailedColumn(const BoundStatement& b) const {
  const Failure& f = failure_;
  if (f.position > 0) return ValueAtPosition(b, f.position);
  if (f.parameter > 0) return ValueOfParameter(b, f.parameter);
  const int i = copyFailure_.column;
  if (i < 0 || i >= b.count || !f.columnName.empty() || strcmp(f.code, copyFailure_.code) != 0 ||
      f.text != copyFailure_.text) {
    return -1;
  }
  // The server shows the first 100 characters of a longer value, then "...".
  const BoundValue& v = b.value[i];
  const std::string& shown = copyFailure_.value;
  const size_t n = static_cast<size_t>(v.textLength);
  const bool cut = shown.size() > 3 && shown.compare(shown.size() - 3, 3, "...") == 0 &&
                   n > shown.size() - 3 && memcmp(v.text, shown.data(), shown.size() - 3) == 0;
  const bool same = n == shown.size() && memcmp(v.text, shown.data(), n) == 0;
  return v.kind != BoundValue::Null && (same || cut) ? i : -1;
}

}  // namespace pg

std::unique_ptr<Backend> MakePostgresBackend() { return std::make_unique<pg::PostgresBackend>(); }

}  // namespace rowfeed::client