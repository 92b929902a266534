// Trial statements in the pipeline: they go in groups of up to TrialSyncEvery, each as
// SAVEPOINT, its statements (a prepared one per pattern, as in a batch, else the text) and
// RELEASE, without waiting, with a sync after each group and before waiting for a verdict; the
// results are read as they come. After a failure the server skips everything up to the next
// sync and the transaction stays aborted, so the statements sent after the failed one are
// skipped or fail (in failed transaction): void. The failed group's savepoint is then the
// newest: rolling back to it and releasing it leaves the transaction as before the group.
// When the failed statement was not the group's first, the ones before it are undone too:
// all are void, and the group's statements up to the failed one go again one a savepoint, so
// that the failed one is judged on the effects of those before it alone. The savepoint and its
// release are prepared statements too (the server's per-statement work is most of their
// cost). The prepared statements live inside the trial's transaction, and each failure and
// the trial's end deallocate them (a session's prepared statements outlive a ROLLBACK).
#include <errno.h>
#include <libpq-fe.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/limits.h"
#include "db/client/backend.h"
#include "db/client/postgres_backend.h"
#include "db/client/postgres_lexer.h"
#include "db/client/postgres_libpq.h"

namespace rowfeed::client::pg {

int PostgresBackend::TrialGiveBound(const BoundStatement& b) {
  if (b.count > MaxColumns || b.length < 0 || b.length >= EngineTextSize) {
    return TrialSend(nullptr, b.sql);
  }
  // Asked while nothing is in flight; the check's statements go to one table.
  if (trial_.count == 0 && !trial_.pipeline && conn_ && !BindsAsItsText(b) && !KnowsColumnsOf(b)) {
    LearnColumns(b);
  }
  return TrialSend(&b, b.sql);
}

Backend::Verdict PostgresBackend::TrialJudge(bool wait) {
  if (trial_.count == 0) return Verdict::Pending;
  if (trial_.done == 0) TrialRead(wait, 1);
  if (trial_.done == 0 && !trial_.lost) return Verdict::Pending;
  // The oldest group failed: the results of the void ones after it are read and dropped.
  if (trial_.done > 0 && trial_.failed == 0) TrialRead(true, trial_.groups);
  if (trial_.lost && (trial_.done == 0 || trial_.failed == 0)) {
    // After a lost connection the outcomes read before it still stand: a statement whose own
    // result came, and was no failure, ran (nothing after it will).
    const TrialGroup& g = TrialGroupAt(0);
    const int at = trial_.slot[trial_.head].statementAt;
    const bool ran = g.answered > at && (trial_.failed != 0 || g.failedAt > at);
    return ran ? TrialPass() : TrialBroken();
  }
  if (trial_.failed != 0) return TrialPass();
  const TrialGroup g = TrialGroupAt(0);
  const int first = TrialStatementOf(0, g.failedAt);
  const TrialSlot failed = trial_.slot[(trial_.head + first) % TrialWindow];
  TrialClear();
  if (!LeaveTrialPipeline() || pq->PQstatus(conn_.get()) != CONNECTION_OK) return TrialBroken();
  // Its savepoint or its release failed: there is nothing to go back to.
  if (g.failedAt <= g.markAt || g.failedAt == g.results - 1) {
    failure_.Restart(Blame::Every);
    return Verdict::Broken;
  }
  std::string undo = "ROLLBACK TO SAVEPOINT rowfeed_trial; RELEASE SAVEPOINT rowfeed_trial";
  AppendDeallocations(TemplatesMade(failed, g.failedAt), &undo);
  ResultPtr result(pq->PQexec(conn_.get(), undo.c_str()));
  if (!result || pq->PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    failure_.Restart(Blame::Every);
    SetStatementError(result.get());
    return Verdict::Broken;
  }
  if (first == 0) return Verdict::Failed;
  trial_.alone = first + 1;
  return Verdict::Void;
}

void PostgresBackend::EndTrialStatements() {
  size_t made = templates_.size();
  bool deallocate = true;
  if (trial_.pipeline && TrialRead(true, trial_.groups) && trial_.failed >= 0) {
    const TrialGroup& g = TrialGroupAt(trial_.failed);
    const int first = TrialStatementOf(trial_.failed, g.failedAt);
    made = TemplatesMade(trial_.slot[(trial_.head + first) % TrialWindow], g.failedAt);
    // Deallocating needs a transaction that is not aborted: back to the savepoint first.
    deallocate = g.failedAt > g.markAt && g.failedAt < g.results - 1;
  }
  const bool aborted = trial_.failed >= 0;
  TrialClear();
  if (!LeaveTrialPipeline() || pq->PQstatus(conn_.get()) != CONNECTION_OK) deallocate = false;
  std::string end = aborted ? "ROLLBACK TO SAVEPOINT rowfeed_trial" : "";
  if (!deallocate) trial_.marked = false;
  AppendDeallocations(deallocate ? made : 0, &end);
  // The error text stays the one the trial's end reports.
  if (end.find("DEALLOCATE") != std::string::npos) ResultPtr(pq->PQexec(conn_.get(), end.c_str()));
}

int PostgresBackend::TrialStatementOf(int group, int at) {
  int k = 0;
  for (int i = 0; i < group; ++i) k += TrialGroupAt(i).statements;
  for (int n = TrialGroupAt(group).statements;
       n > 1 && trial_.slot[(trial_.head + k) % TrialWindow].statementAt < at; --n) {
    ++k;
  }
  return k;
}

size_t PostgresBackend::TemplatesMade(const TrialSlot& failed, int at) {
  return failed.templatesBefore + (failed.prepareAt >= 0 && at != failed.prepareAt);
}

void PostgresBackend::TrialClear() {
  trial_.head = trial_.count = trial_.groupHead = trial_.groups = trial_.done = 0;
  trial_.unsynced = trial_.unsyncedGroups = trial_.alone = trial_.syncs = 0;
  trial_.failed = -1;
  trial_.lost = false;
}

Backend::Verdict PostgresBackend::TrialPass() {
  trial_.head = (trial_.head + 1) % TrialWindow;
  --trial_.count;
  if (--TrialGroupAt(0).statements == 0) {
    trial_.groupHead = (trial_.groupHead + 1) % TrialWindow;
    --trial_.groups;
    if (trial_.done > 0) --trial_.done;
    if (trial_.failed > 0) --trial_.failed;
  }
  // Nothing left to judge: the connection is ready for Execute.
  if (trial_.count == 0 && !trial_.lost && (!TrialRead(true, 0) || !LeaveTrialPipeline())) {
    return TrialBroken();
  }
  return Verdict::Passed;
}

int PostgresBackend::TrialSend(const BoundStatement* b, const char* sql) {
  if (strchr(sql, ';') != nullptr && !HoldsOneStatement(sql)) return 1;
  if (TrialReady() != 0) return -1;
  const bool alone = trial_.alone > 0;
  bool sent = true;
  if (alone) {
    --trial_.alone;
    sent = CloseTrialGroup();
  }
  TrialSlot& slot = trial_.slot[(trial_.head + trial_.count) % TrialWindow];
  slot = TrialSlot{};
  slot.templatesBefore = templates_.size();
  if (trial_.groups == 0 || TrialGroupAt(trial_.groups - 1).closed) sent = OpenTrialGroup(sent);
  TrialGroup& g = TrialGroupAt(trial_.groups - 1);
  sent = sent && SendTrialStatement(b, sql, g, slot);
  slot.statementAt = g.results++;
  ++g.statements;
  ++trial_.count;
  if (alone) sent = sent && CloseTrialGroup();
  if (sent && ++trial_.unsynced == TrialSyncEvery) sent = TrialSync();
  return sent ? 0 : TrialLost();
}

int PostgresBackend::TrialReady() {
  if (trial_.lost) return -1;
  if (!conn_) {
    failure_.Restart(Blame::Every);
    failure_.text = "not connected to the database";
    return -1;
  }
  if (trial_.count == TrialWindow) {
    failure_.Restart(Blame::Every);
    failure_.text = "too many trial statements in flight";
    return -1;
  }
  if (!trial_.pipeline) {
    if (pq->PQenterPipelineMode(conn_.get()) != 1 || pq->PQsetnonblocking(conn_.get(), 1) != 0) {
      return TrialLost();
    }
    trial_.pipeline = true;
  }
  return 0;
}

bool PostgresBackend::OpenTrialGroup(bool sending) {
  TrialGroup& begun = TrialGroupAt(trial_.groups++);
  begun = TrialGroup{};
  ++trial_.unsyncedGroups;
  bool sent = sending;
  if (!trial_.marked) {
    snprintf(trial_.mark, sizeof trial_.mark, "rowfeed_%llu_%lld_mark", runId_, generation_);
    snprintf(trial_.release, sizeof trial_.release, "rowfeed_%llu_%lld_release", runId_,
             generation_);
    sent =
        sent &&
        pq->PQsendPrepare(conn_.get(), trial_.mark, "SAVEPOINT rowfeed_trial", 0, nullptr) == 1 &&
        pq->PQsendPrepare(conn_.get(), trial_.release, "RELEASE SAVEPOINT rowfeed_trial", 0,
                          nullptr) == 1;
    trial_.marked = true;
    begun.results = 2;
  }
  begun.markAt = begun.results++;
  return sent && SendPrepared(trial_.mark);
}

bool PostgresBackend::SendTrialStatement(const BoundStatement* b, const char* sql, TrialGroup& g,
                                         TrialSlot& slot) {
  const Template* t = nullptr;
  if (b != nullptr) {
    Segment scratch;  // a trial has no batch: the prepare's place is the group's
    t = TemplateFor(*b, scratch);
    if (templates_.size() > slot.templatesBefore) slot.prepareAt = g.results++;
  }
  if (t == nullptr) return Send(sql);
  const char* values[MaxColumns];
  const int n = ParameterValues(*b, values);
  return pq->PQsendQueryPrepared(conn_.get(), t->name.c_str(), n, values, nullptr, nullptr, 0) == 1;
}

bool PostgresBackend::CloseTrialGroup() {
  if (trial_.groups == 0) return true;
  TrialGroup& g = TrialGroupAt(trial_.groups - 1);
  if (g.closed) return true;
  g.closed = true;
  ++g.results;
  return SendPrepared(trial_.release);
}

bool PostgresBackend::TrialSync() {
  if (trial_.unsynced == 0) return true;
  trial_.unsynced = trial_.unsyncedGroups = 0;
  ++trial_.syncs;
  return CloseTrialGroup() && pq->PQpipelineSync(conn_.get()) == 1;
}

bool PostgresBackend::TrialRead(bool wait, int groups) {
  if (trial_.lost) return false;
  // The server sends what it has at a sync: one must follow the groups waited for.
  if (wait && groups > trial_.groups - trial_.unsyncedGroups && !TrialSync()) {
    return TrialLost() == 0;
  }
  for (;;) {
    const int flushed = pq->PQflush(conn_.get());
    const bool lost = flushed < 0 || pq->PQconsumeInput(conn_.get()) != 1;
    TrialTakeReady();
    if (lost) return TrialLost() == 0;
    if (!wait || (trial_.done >= groups && (groups < trial_.groups || trial_.syncs == 0))) {
      return true;
    }
    pollfd fd{pq->PQsocket(conn_.get()), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)),
              0};
    if (fd.fd < 0 || (poll(&fd, 1, -1) < 0 && errno != EINTR)) return TrialLost() == 0;
  }
}

void PostgresBackend::TrialTake(PGresult* result) {
  const ExecStatusType status = pq->PQresultStatus(result);
  if (status == PGRES_PIPELINE_SYNC) {
    --trial_.syncs;
    return;
  }
  if (trial_.done == trial_.groups) return;
  TrialGroup& g = TrialGroupAt(trial_.done);
  const int index = trial_.done;
  const int answer = g.answered++;
  if (g.closed && g.answered == g.results) ++trial_.done;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_PIPELINE_ABORTED ||
      trial_.failed >= 0) {
    return;
  }
  trial_.failed = index;
  g.failedAt = answer;
  SetResultError(result);
}

void PostgresBackend::AppendDeallocations(size_t made, std::string* sql) {
  for (size_t i = 0; i < made && i < templates_.size(); ++i) {
    if (!sql->empty()) *sql += "; ";
    *sql += "DEALLOCATE " + templates_[i].name;
  }
  for (const char* name : {trial_.mark, trial_.release}) {
    if (!trial_.marked) break;
    if (!sql->empty()) *sql += "; ";
    *sql += "DEALLOCATE ";
    *sql += name;
  }
  trial_.marked = false;
  templates_.clear();
  ++generation_;
}

bool PostgresBackend::LeaveTrialPipeline() {
  if (!trial_.pipeline) return true;
  trial_.pipeline = false;
  return pq->PQexitPipelineMode(conn_.get()) == 1 && pq->PQsetnonblocking(conn_.get(), 0) == 0;
}

void PostgresBackend::TrialTakeReady() {
  int nulls = 0;
  while ((trial_.done < trial_.groups || trial_.syncs > 0) && pq->PQisBusy(conn_.get()) == 0) {
    PGresult* result = pq->PQgetResult(conn_.get());
    if (result == nullptr) {
      if (++nulls > 1) break;
      continue;
    }
    nulls = 0;
    TrialTake(result);
    pq->PQclear(result);
  }
}

int PostgresBackend::TrialLost() {
  failure_.Restart(Blame::Every);
  if (!trial_.lost) TrialTakeReady();
  if (!trial_.lost && trial_.failed < 0) SetError(pq->PQerrorMessage(conn_.get()), true);
  if (failure_.text.empty()) failure_.text = "the connection failed";
  trial_.lost = true;
  return -1;
}

Backend::Verdict PostgresBackend::TrialBroken() {
  failure_.Restart(Blame::Every);
  if (failure_.text.empty()) failure_.text = "the connection failed";
  TrialClear();
  return Verdict::Broken;
}

}  // namespace rowfeed::client::pg
