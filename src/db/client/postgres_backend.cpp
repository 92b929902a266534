// PostgreSQL batches, in libpq's pipeline mode or as COPY, and the trial statements of a check,
// over the session of postgres_session.h.
#include <errno.h>
#include <libpq-fe.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/limits.h"

#include "db/client/backend.h"
#include "db/client/postgres_copy.h"
#include "db/client/postgres_lexer.h"
#include "db/client/postgres_libpq.h"
#include "db/client/postgres_session.h"

namespace rowfeed::client {
namespace pg {

class PostgresBackend final : public PostgresSession {
 public:
  // ---- Batches in libpq's pipeline mode: BEGIN, the statements and COMMIT are sent without
  // waiting, with one sync per batch, and the results are read as they come while the next
  // batch is sent. A batch's COMMIT is sent only once the batch before it is known committed,
  // so a failure never leaves a later batch committed. After an error the server skips
  // everything up to the batch's sync and the open transaction stays aborted until ROLLBACK.
  // Each batch asks for its transaction id as it begins: when the connection is lost with its
  // COMMIT on the way, a new connection can ask the server whether it committed.

  int BeginBatch() override {
    if (failed_) return -1;
    if (!conn_) return FailBatch("not connected to the database", given_ + 1, false);
    if (segmentCount_ == MaxSegments) return FailBatch("batches out of order", given_ + 1, false);
    Segment& s = segments_[segmentCount_++];
    s = Segment{};
    s.first = given_ + 1;
    // Its first statement tells whether the COPY form can take it.
    s.decided = false;
    return 0;
  }

  int BatchExecute(const char* sql) override {
    const long long number = ++given_;
    if (failed_) return -1;
    if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
      return FailBatch("no batch is open", number, false);
    }
    if (!segments_[segmentCount_ - 1].decided && StartPipelined() != 0) return -1;
    Segment& s = segments_[segmentCount_ - 1];
    if (strchr(sql, ';') != nullptr && !HoldsOneStatement(sql))
      return Refuse(number, MultipleCommands);
    ++s.count;
    if (s.copy) {
      AddToPiece(s, sql);
      return 0;
    }
    if (!Send(sql)) return FailConnection(number);
    // Reading now and then keeps the server from stalling on results nobody reads.
    if ((number & 31) == 0 && (!Pump(false, 0) || failed_)) return -1;
    return 0;
  }

  // A bound statement is a named prepared statement, one per pattern of value kinds, sent and
  // run in the pipeline like the text. The parameters are typed as the server types the
  // literals: a quoted value has no type (OID 0: resolved as an unknown literal is); a bare
  // integer is int4 when it fits 32 bits, else int8 when it fits 64 (so -2147483648 is int8),
  // else numeric; a decimal or exponent literal is numeric. A bound statement fails as its text
  // fails, with the server's same message (checked over a corpus of values and column types),
  // and is told as its own failure: the caller's re-run of the statements before it is of
  // their texts.
  int BatchExecuteBound(const BoundStatement& b) override {
    if (failed_ || segmentCount_ == 0 || segments_[segmentCount_ - 1].synced ||
        b.count > MaxColumns || b.length < 0 || b.length >= EngineTextSize) {
      return BatchExecute(b.sql);
    }
    if (!segments_[segmentCount_ - 1].decided && Decide(b) != 0) {
      ++given_;
      return -1;
    }
    Segment& segment = segments_[segmentCount_ - 1];
    if (segment.copy) {
      if (!AppendCopyRow(b, copyHead_, copyColumns_, copyColumnCount_, &copyData_)) {
        return BatchExecute(b.sql);
      }
      ++given_;
      ++segment.count;
      if (!runOpen_) {
        pieceSql_ += ';';
        pieceSql_ += copyStatement_;
        runEnds_.push_back(0);
        runOpen_ = true;
      }
      runEnds_.back() = copyData_.size();
      return 0;
    }
    const Template* t = TemplateFor(b, segment);
    if (t == nullptr) return BatchExecute(b.sql);
    const long long number = ++given_;
    const char* values[MaxColumns];
    const int n = ParameterValues(b, values);
    ++segment.count;
    if (pq->PQsendQueryPrepared(conn_.get(), t->name.c_str(), n, values, nullptr, nullptr, 0) !=
        1) {
      return FailConnection(number);
    }
    if ((number & 31) == 0 && (!Pump(false, 0) || failed_)) return -1;
    return 0;
  }

  int CommitBatch() override {
    if (failed_) return -1;
    if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
      return FailBatch("no batch is open", given_, false);
    }
    if (!segments_[segmentCount_ - 1].decided && StartPipelined() != 0) return -1;
    if (segments_[segmentCount_ - 1].copy) {
      // The batch before it, done: then this one goes, its COMMIT with it.
      if (!FinishCopy()) return -1;
      Segment& c = segments_[segmentCount_ - 1];
      c.synced = true;
      // Many records that COPY cannot take: the rest of the load is better off as statements.
      if (c.inlined > MaxInlined) copyState_ = CopyState::NotPlain;
      return SendPiece(c, true);
    }
    // Every batch before this one, done.
    if (!Pump(true, 1) || failed_) return -1;
    Segment& s = segments_[segmentCount_ - 1];
    s.committed = true;
    // The batch's prepared statements go with it; their results count as the COMMIT's.
    for (const Template& t : templates_) {
      const std::string deallocate = "DEALLOCATE " + t.name;
      if (!Send(deallocate.c_str())) return FailConnection(s.first + s.count - 1);
    }
    templates_.clear();
    if (!Send("COMMIT")) return FailConnection(s.first + s.count - 1);
    s.synced = true;
    if (pq->PQpipelineSync(conn_.get()) != 1) return FailConnection(s.first + s.count - 1);
    if (!Pump(false, 0) || failed_) return -1;
    return 0;
  }

  int SettleBatches() override {
    if (failed_) return -1;
    if (segmentCount_ > 0 && !segments_[segmentCount_ - 1].synced) {
      return FailBatch("a batch is still open", given_, false);
    }
    if (!FinishCopy()) return -1;
    if (!Pump(true, 0) || failed_) return -1;
    return LeavePipeline() ? 0 : FailConnection(given_);
  }

  int AwaitBatches() override {
    if (failed_) return -1;
    if (segmentCount_ == 0) return 0;
    if (!FinishCopy()) return -1;
    if (segmentCount_ == 0) return 0;
    Segment& open = segments_[segmentCount_ - 1];
    if (open.synced) return Pump(true, 0) && !failed_ ? 0 : -1;
    if (!open.decided) return Pump(true, 1) && !failed_ ? 0 : -1;
    // What the open batch holds runs now, in its transaction; the rest follows at its commit.
    if (open.copy) return SendPiece(open, false);
    // The server holds the open batch's results back until asked to flush them.
    if (pq->PQsendFlushRequest(conn_.get()) != 1) return FailConnection(given_);
    return Pump(true, 0, true) && !failed_ ? 0 : -1;
  }

  long long FailedAt() const override { return failedAt_; }
  bool FailedItself() const override { return failedItself_; }
  bool BatchKeptOpen() const override { return false; }
  bool FailedAsWhole() const override { return copyFailed_; }

  int BatchRefuse(const char* why) override {
    const long long number = ++given_;
    if (failed_) return -1;
    if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
      return FailBatch("no batch is open", number, false);
    }
    if (!segments_[segmentCount_ - 1].decided && StartPipelined() != 0) return -1;
    return Refuse(number, why);
  }

  const char* FateQuery() const override { return fateQuery_; }

  Fate FailedBatchFate() override {
    fateQuery_[0] = '\0';
    if (!lost_) return Fate::RolledBack;  // a failed BEGIN or COMMIT ends its transaction
    lost_ = false;
    if (inDoubt_.txid[0] != '\0') {
      snprintf(fateQuery_, sizeof fateQuery_, "SELECT txid_status(%s);", inDoubt_.txid);
    }
    // Connected again even when nothing is to be asked: the load may go on.
    pipeline_ = false;
    const bool back = Reconnect();
    if (!inDoubt_.committing) return Fate::RolledBack;
    if (!back || inDoubt_.txid[0] == '\0') return Fate::Unknown;
    // The server ends a session whose client is gone when it next reads from it; until then
    // the transaction shows as in progress.
    const std::string query = std::string("SELECT pg_catalog.txid_status(") + inDoubt_.txid + ")";
    for (int tries = 0; tries < 100; ++tries) {
      ResultPtr result(pq->PQexec(conn_.get(), query.c_str()));
      if (!result || pq->PQresultStatus(result.get()) != PGRES_TUPLES_OK ||
          pq->PQntuples(result.get()) != 1 || pq->PQgetisnull(result.get(), 0, 0)) {
        return Fate::Unknown;
      }
      const char* status = pq->PQgetvalue(result.get(), 0, 0);
      if (strcmp(status, "committed") == 0) return Fate::Committed;
      if (strcmp(status, "aborted") == 0) return Fate::RolledBack;
      usleep(50 * 1000);
    }
    return Fate::Unknown;
  }

  // ---- Trial statements in the pipeline: they go in groups of up to TrialSyncEvery, each as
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

  int TrialDepth() const override { return TrialWindow; }

  int TrialGive(const char* sql) override { return TrialSend(nullptr, sql); }

  int TrialGiveBound(const BoundStatement& b) override {
    if (b.count > MaxColumns || b.length < 0 || b.length >= EngineTextSize) {
      return TrialSend(nullptr, b.sql);
    }
    return TrialSend(&b, b.sql);
  }

  Verdict TrialJudge(bool wait) override {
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
    if (g.failedAt <= g.markAt || g.failedAt == g.results - 1) return Verdict::Broken;
    std::string undo = "ROLLBACK TO SAVEPOINT rowfeed_trial; RELEASE SAVEPOINT rowfeed_trial";
    AppendDeallocations(TemplatesMade(failed, g.failedAt), &undo);
    ResultPtr result(pq->PQexec(conn_.get(), undo.c_str()));
    if (!result || pq->PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      SetStatementError(result.get());
      return Verdict::Broken;
    }
    if (first == 0) return Verdict::Failed;
    trial_.alone = first + 1;
    return Verdict::Void;
  }

  void EndTrialStatements() override {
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
    if (end.find("DEALLOCATE") != std::string::npos)
      ResultPtr(pq->PQexec(conn_.get(), end.c_str()));
  }

  int RollbackBatches() override {
    bool reachable = conn_ != nullptr;
    if (reachable && copyPending_) {
      failed_ = true;  // results after the failure are not told again
      DrainCopy(segments_[0]);
    }
    copyPending_ = false;
    copyFailed_ = false;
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
    if (!reachable) {
      pipeline_ = false;
      SetError(conn_ ? pq->PQerrorMessage(conn_.get()) : "not connected to the database", false);
      return -1;
    }
    return Execute("ROLLBACK");
  }

 private:
  // One batch in flight: what was sent for it, and how many of its results were read.
  // Its results come in the order sent: the preamble (see Preamble), the statements,
  // COMMIT, then the sync.
  struct Segment {
    long long first = 0;     // number of its first statement
    long long count = 0;     // statements sent (or refused unsent)
    long long answered = 0;  // results read, the preamble and the prepares included
    bool committed = false;  // COMMIT sent
    bool synced = false;     // the sync sent: the batch is ended
    // Prepares sent in it, by the position of their result (the preamble first).
    long long prepareAt[32] = {};
    int prepares = 0;
    int preparesTaken = 0;
    char txid[24] = "";     // its transaction id, once read
    bool decided = true;    // false until its first statement chooses its form
    bool copy = false;      // in the COPY form: pieces of one simple query each (SendPiece)
    long long inlined = 0;  // COPY form: statements that run as their texts
    bool begun = false;     // COPY form: its BEGIN has been sent
  };
  static constexpr int MaxSegments = 3;
  // Results ahead of a batch's statements: BEGIN, the search path's pin, SET CONSTRAINTS,
  // the transaction id.
  static constexpr long long Preamble = 4;

  // Refuses statement `number` unsent; an earlier statement that failed is the stop, if there
  // is one. The server holds its results back until asked to flush them.
  int Refuse(long long number, const char* why) {
    if (segments_[segmentCount_ - 1].copy) {
      // The statements before it in its batch are not sent yet: the batch before, done.
      if (!FinishCopy()) return -1;
    } else {
      if (pq->PQsendFlushRequest(conn_.get()) != 1) return FailConnection(number);
      if (!Pump(true, 0, true) || failed_) return -1;
    }
    failed_ = true;
    failedAt_ = number;
    failedItself_ = true;
    error_ = why;
    return -1;
  }

  // The connection is lost: what FailedBatchFate will need to ask about the oldest batch, the
  // only one whose COMMIT can be on its way (the next is sent once it is done).
  void NoteLoss() {
    lost_ = true;
    const Segment& s = segments_[0];
    inDoubt_.committing = segmentCount_ > 0 && s.committed;
    snprintf(inDoubt_.txid, sizeof inDoubt_.txid, "%s", segmentCount_ > 0 ? s.txid : "");
  }

  static constexpr int MaxTemplates = 32;

  struct Template {
    std::string key;   // the statement text with its parameters, NUL, the parameter types
    std::string name;  // of the prepared statement
  };

  // Builds the template of the statement into templateText_ and its parameter types; the
  // prepared statement for it, prepared now (in the pipeline) if new. nullptr when no more
  // fit: the text then runs.
  const Template* TemplateFor(const BoundStatement& b, Segment& segment) {
    int used = 0;
    int from = 0;
    int parameters = 0;
    auto put = [&](const char* text, int n) {
      memcpy(templateText_ + used, text, static_cast<size_t>(n));
      used += n;
    };
    for (int i = 0; i < b.count; ++i) {
      const BoundValue& v = b.value[i];
      put(b.sql + from, v.offset - from);
      from = v.offset + v.length;
      if (v.kind == BoundValue::Null) {
        put("NULL", 4);
        continue;
      }
      Oid type = 0;
      if (v.kind == BoundValue::Number) {
        type = NumericOid;
      } else if (v.kind == BoundValue::Integer) {
        const long long magnitude = v.integer < 0 ? -(v.integer + 1) : v.integer;
        type = magnitude < 2147483647LL || (v.integer >= 0 && magnitude == 2147483647LL) ? Int4Oid
                                                                                         : Int8Oid;
      }
      types_[parameters++] = type;
      char placeholder[8];
      put(placeholder, snprintf(placeholder, sizeof placeholder, "$%d", parameters));
    }
    put(b.sql + from, b.length - from);
    templateText_[used] = '\0';
    // A ';' outside the values: the text's own check of a second statement decides.
    if (memchr(templateText_, ';', static_cast<size_t>(used)) != nullptr) return nullptr;
    // The key: the text, then the types.
    put("", 1);
    put(reinterpret_cast<const char*>(types_), parameters * static_cast<int>(sizeof(Oid)));
    const size_t size = static_cast<size_t>(used);
    const int count = static_cast<int>(templates_.size());
    for (int k = 0; k < count; ++k) {
      const int i = (lastTemplate_ + k) % count;
      const Template& t = templates_[static_cast<size_t>(i)];
      if (t.key.size() == size && memcmp(t.key.data(), templateText_, size) == 0) {
        lastTemplate_ = i;
        return &t;
      }
    }
    if (count >= MaxTemplates || segment.prepares >= MaxTemplates) return nullptr;
    Template t;
    t.key.assign(templateText_, size);
    // Unique on a server connection that a pooler shares with other runs: one left behind by
    // a failed batch is never met again.
    t.name = "rowfeed_" + std::to_string(runId_) + "_" + std::to_string(generation_) + "_" +
             std::to_string(count);
    if (pq->PQsendPrepare(conn_.get(), t.name.c_str(), templateText_, parameters, types_) != 1) {
      return nullptr;
    }
    segment.prepareAt[segment.prepares] = Preamble + segment.count + segment.prepares;
    ++segment.prepares;
    templates_.push_back(std::move(t));
    lastTemplate_ = count;
    return &templates_.back();
  }

  // The values of a bound statement, each with its NUL, in the order of its parameters (NULL
  // stays in the text): how many.
  int ParameterValues(const BoundStatement& b, const char** values) {
    int n = 0;
    int used = 0;
    for (int i = 0; i < b.count; ++i) {
      const BoundValue& v = b.value[i];
      if (v.kind == BoundValue::Null) continue;
      values[n++] = parameterText_ + used;
      memcpy(parameterText_ + used, v.text, static_cast<size_t>(v.textLength));
      used += v.textLength;
      parameterText_[used++] = '\0';
    }
    return n;
  }

  // A batch's first queries (see Preamble), sent.
  bool SendPreamble() {
    return Send("BEGIN") && Send(loadPin_.c_str()) && Send(kImmediate) &&
           Send("SELECT pg_catalog.txid_current()");
  }

  // A statement's failure told by `result`: the server's first line, its DETAIL and HINT.
  void SetResultError(const PGresult* result) {
    SetError(pq->PQresultErrorMessage(result), true);
    AddDetailAndHint(result);
    if (error_.empty()) {
      error_ = "unexpected result: ";
      error_ += pq->PQresStatus(pq->PQresultStatus(result));
    }
  }

  bool Send(const char* sql) {
    return pq->PQsendQueryParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  }

  // Sends what is buffered and reads the results that have come. With `wait`, goes on until
  // at most `keep` batches are in flight, or, with `openAnswered`, until only the open batch is
  // and every query sent for it is answered. false when the connection failed (told as a
  // failure).
  bool Pump(bool wait, int keep, bool openAnswered = false) {
    for (;;) {
      const int flushed = pq->PQflush(conn_.get());
      if (flushed < 0 || pq->PQconsumeInput(conn_.get()) != 1) return ConnectionLost();
      int nulls = 0;
      while (segmentCount_ > 0 && pq->PQisBusy(conn_.get()) == 0) {
        PGresult* result = pq->PQgetResult(conn_.get());
        if (result == nullptr) {
          if (++nulls > 1) break;
          continue;
        }
        nulls = 0;
        Take(result);
        pq->PQclear(result);
      }
      if (!wait || segmentCount_ <= keep) return true;
      if (openAnswered && segmentCount_ == 1 &&
          segments_[0].answered >= segments_[0].count + segments_[0].prepares + Preamble) {
        return true;
      }
      pollfd fd{pq->PQsocket(conn_.get()),
                static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
      if (fd.fd < 0 || (poll(&fd, 1, -1) < 0 && errno != EINTR)) return ConnectionLost();
    }
  }

  // One result of the oldest batch in flight.
  void Take(PGresult* result) {
    Segment& s = segments_[0];
    const ExecStatusType status = pq->PQresultStatus(result);
    if (status == PGRES_PIPELINE_SYNC) {
      for (int i = 1; i < segmentCount_; ++i) segments_[i - 1] = segments_[i];
      --segmentCount_;
      return;
    }
    const long long answer = s.answered++;
    const bool prepare = s.preparesTaken < s.prepares && answer == s.prepareAt[s.preparesTaken];
    // A statement's position counts the preamble and the statements only; a prepare's is that of
    // the statement sent after it.
    const long long position = answer - s.preparesTaken;
    if (prepare) ++s.preparesTaken;
    if (!prepare && position == Preamble - 1 && status == PGRES_TUPLES_OK &&
        pq->PQntuples(result) == 1) {
      snprintf(s.txid, sizeof s.txid, "%s", pq->PQgetvalue(result, 0, 0));
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || failed_) return;
    if (status == PGRES_PIPELINE_ABORTED) return;
    failed_ = true;
    lost_ = false;
    if (prepare) {
      // The statement that was to use it fails as its text would (the same parse analysis).
      const long long next = position - Preamble;
      failedAt_ = s.first + (next < s.count ? next : s.count - 1);
      failedItself_ = true;
    } else if (position >= Preamble && position < s.count + Preamble) {
      failedAt_ = s.first + position - Preamble;
      failedItself_ = true;
    } else {
      failedAt_ = position < Preamble ? s.first : s.first + s.count - 1;
      failedItself_ = false;
    }
    SetResultError(result);
  }

  bool LeavePipeline() {
    if (!pipeline_) return true;
    if (pq->PQexitPipelineMode(conn_.get()) != 1 || pq->PQsetnonblocking(conn_.get(), 0) != 0) {
      return false;
    }
    pipeline_ = false;
    return true;
  }

  bool ConnectionLost() {
    if (!failed_) {
      failed_ = true;
      const Segment& s = segments_[0];
      failedAt_ = segmentCount_ == 0 ? given_ : s.first + (s.count > 0 ? s.count - 1 : 0);
      failedItself_ = false;
      SetError(pq->PQerrorMessage(conn_.get()), false);
      NoteLoss();
    }
    segmentCount_ = 0;
    return false;
  }

  int FailConnection(long long at) {
    if (failed_) return -1;
    SetError(pq->PQerrorMessage(conn_.get()), false);
    if (error_.empty()) error_ = "the connection failed";
    failed_ = true;
    failedAt_ = at;
    failedItself_ = false;
    if (pq->PQstatus(conn_.get()) != CONNECTION_OK) {
      NoteLoss();
      // The batch whose COMMIT may have gone is the one to ask about, not the one being sent.
      const Segment& s = segments_[0];
      if (inDoubt_.committing) failedAt_ = s.first + (s.count > 0 ? s.count - 1 : 0);
    }
    return -1;
  }

  int FailBatch(const char* text, long long at, bool itself) {
    failed_ = true;
    failedAt_ = at;
    failedItself_ = itself;
    error_ = text;
    return -1;
  }

  // ---- trial statements
  static constexpr int TrialWindow = 256;
  // Statements per sync, and at most per group: each sync makes the server send what it has.
  static constexpr int TrialSyncEvery = 32;
  struct TrialSlot {     // a statement; its results' places are those in its group's results
    int prepareAt = -1;  // its template's prepare, when the template is new
    int statementAt = 0;
    size_t templatesBefore = 0;  // templates_ made before it
  };
  // Statements under one savepoint. Its results come in this order: the prepares of the
  // savepoint and its release when they are new, the savepoint, for each statement a prepare
  // when its template is new and the statement, then (once it is closed) the release.
  struct TrialGroup {
    int statements = 0;  // given and not judged
    int results = 0;     // sent
    int markAt = 0;
    int answered = 0;
    int failedAt = -1;    // the result that failed first, when it is the trial's failure
    bool closed = false;  // its release is sent: no more statements join it
  };
  struct {
    TrialSlot slot[TrialWindow];  // given and not judged, from `head` on, in the order given
    int head = 0;
    int count = 0;
    TrialGroup group[TrialWindow];  // of those statements, from `groupHead` on
    int groupHead = 0;
    int groups = 0;
    int done = 0;      // of the groups, those answered
    int failed = -1;   // of the groups, the one that failed (the ones after it are void); -1: none
    int unsynced = 0;  // statements given since the last sync
    int unsyncedGroups = 0;  // groups begun since the last sync
    int alone = 0;           // the next statements given each under a savepoint of its own
    int syncs = 0;           // syncs sent and not read
    bool pipeline = false;
    bool lost = false;    // the connection failed: what was read before it still stands
    bool marked = false;  // the savepoint and its release are prepared, under these names
    char mark[64] = "";
    char release[64] = "";
  } trial_;

  TrialGroup& TrialGroupAt(int index) {
    return trial_.group[(trial_.groupHead + index) % TrialWindow];
  }

  // Of the statements given and not judged, the one of group `group` whose results hold `at`
  // (the first failed result), or the group's last one.
  int TrialStatementOf(int group, int at) {
    int k = 0;
    for (int i = 0; i < group; ++i) k += TrialGroupAt(i).statements;
    for (int n = TrialGroupAt(group).statements;
         n > 1 && trial_.slot[(trial_.head + k) % TrialWindow].statementAt < at; --n) {
      ++k;
    }
    return k;
  }

  // The templates that a failure at result `at` leaves prepared, `failed` being the statement
  // that holds it: a prepare that failed made nothing, those of the void ones after it never
  // ran.
  static size_t TemplatesMade(const TrialSlot& failed, int at) {
    return failed.templatesBefore + (failed.prepareAt >= 0 && at != failed.prepareAt);
  }

  void TrialClear() {
    trial_.head = trial_.count = trial_.groupHead = trial_.groups = trial_.done = 0;
    trial_.unsynced = trial_.unsyncedGroups = trial_.alone = trial_.syncs = 0;
    trial_.failed = -1;
    trial_.lost = false;
  }

  // The oldest statement passed.
  Verdict TrialPass() {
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

  int TrialSend(const BoundStatement* b, const char* sql) {
    if (strchr(sql, ';') != nullptr && !HoldsOneStatement(sql)) return 1;
    if (trial_.lost) return -1;
    if (!conn_) {
      error_ = "not connected to the database";
      return -1;
    }
    if (trial_.count == TrialWindow) {
      error_ = "too many trial statements in flight";
      return -1;
    }
    if (!trial_.pipeline) {
      if (pq->PQenterPipelineMode(conn_.get()) != 1 || pq->PQsetnonblocking(conn_.get(), 1) != 0) {
        return TrialLost();
      }
      trial_.pipeline = true;
    }
    const bool alone = trial_.alone > 0;
    bool sent = true;
    if (alone) {
      --trial_.alone;
      sent = CloseTrialGroup();
    }
    TrialSlot& slot = trial_.slot[(trial_.head + trial_.count) % TrialWindow];
    slot = TrialSlot{};
    slot.templatesBefore = templates_.size();
    if (trial_.groups == 0 || TrialGroupAt(trial_.groups - 1).closed) {
      TrialGroup& begun = TrialGroupAt(trial_.groups++);
      begun = TrialGroup{};
      ++trial_.unsyncedGroups;
      if (!trial_.marked) {
        snprintf(trial_.mark, sizeof trial_.mark, "rowfeed_%llu_%lld_mark", runId_, generation_);
        snprintf(trial_.release, sizeof trial_.release, "rowfeed_%llu_%lld_release", runId_,
                 generation_);
        sent = sent &&
               pq->PQsendPrepare(conn_.get(), trial_.mark, "SAVEPOINT rowfeed_trial", 0, nullptr) ==
                   1 &&
               pq->PQsendPrepare(conn_.get(), trial_.release, "RELEASE SAVEPOINT rowfeed_trial", 0,
                                 nullptr) == 1;
        trial_.marked = true;
        begun.results = 2;
      }
      begun.markAt = begun.results++;
      sent = sent && SendPrepared(trial_.mark);
    }
    TrialGroup& g = TrialGroupAt(trial_.groups - 1);
    const Template* t = nullptr;
    if (sent && b != nullptr) {
      Segment scratch;  // a trial has no batch: the prepare's place is the group's
      t = TemplateFor(*b, scratch);
      if (templates_.size() > slot.templatesBefore) slot.prepareAt = g.results++;
    }
    if (sent && t != nullptr) {
      const char* values[MaxColumns];
      const int n = ParameterValues(*b, values);
      sent = pq->PQsendQueryPrepared(conn_.get(), t->name.c_str(), n, values, nullptr, nullptr,
                                     0) == 1;
    } else if (sent) {
      sent = Send(sql);
    }
    slot.statementAt = g.results++;
    ++g.statements;
    ++trial_.count;
    if (alone) sent = sent && CloseTrialGroup();
    if (sent && ++trial_.unsynced == TrialSyncEvery) sent = TrialSync();
    return sent ? 0 : TrialLost();
  }

  // The newest group, when open, gets its release.
  bool CloseTrialGroup() {
    if (trial_.groups == 0) return true;
    TrialGroup& g = TrialGroupAt(trial_.groups - 1);
    if (g.closed) return true;
    g.closed = true;
    ++g.results;
    return SendPrepared(trial_.release);
  }

  bool SendPrepared(const char* name) {
    return pq->PQsendQueryPrepared(conn_.get(), name, 0, nullptr, nullptr, nullptr, 0) == 1;
  }

  bool TrialSync() {
    if (trial_.unsynced == 0) return true;
    trial_.unsynced = trial_.unsyncedGroups = 0;
    ++trial_.syncs;
    return CloseTrialGroup() && pq->PQpipelineSync(conn_.get()) == 1;
  }

  // Reads the results that have come; with `wait`, until `groups` of the oldest are answered
  // and, when that is all of them, every sync is read. false when the connection failed (the
  // error text says so).
  bool TrialRead(bool wait, int groups) {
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
      pollfd fd{pq->PQsocket(conn_.get()),
                static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
      if (fd.fd < 0 || (poll(&fd, 1, -1) < 0 && errno != EINTR)) return TrialLost() == 0;
    }
  }

  // One result: a sync's, or one of the oldest group not answered.
  void TrialTake(PGresult* result) {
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
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
        status == PGRES_PIPELINE_ABORTED || trial_.failed >= 0) {
      return;
    }
    trial_.failed = index;
    g.failedAt = answer;
    SetResultError(result);
  }

  // The first `made` templates and the savepoint's statements (when prepared), deallocated
  // after the statements of `sql` (a text of several, run as one simple query inside the
  // transaction); every template is forgotten.
  void AppendDeallocations(size_t made, std::string* sql) {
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

  bool LeaveTrialPipeline() {
    if (!trial_.pipeline) return true;
    trial_.pipeline = false;
    return pq->PQexitPipelineMode(conn_.get()) == 1 && pq->PQsetnonblocking(conn_.get(), 0) == 0;
  }

  // The results that have come and are not taken.
  void TrialTakeReady() {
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

  // The connection failed under the trial: -1, and no more is read. What came before the loss
  // is taken first: those outcomes stand, and a server that ends the session says why. The
  // error text is the failed statement's when one came, else libpq's first line, as for a
  // statement that runs alone.
  int TrialLost() {
    if (!trial_.lost) TrialTakeReady();
    if (!trial_.lost && trial_.failed < 0) SetError(pq->PQerrorMessage(conn_.get()), true);
    if (error_.empty()) error_ = "the connection failed";
    trial_.lost = true;
    return -1;
  }

  Verdict TrialBroken() {
    if (error_.empty()) error_ = "the connection failed";
    TrialClear();
    return Verdict::Broken;
  }

  // Opens the open batch in the pipeline: its BEGIN and the rest of its preamble are sent.
  int StartPipelined() {
    // The COPY batch before it, done (it leaves segments_).
    if (!FinishCopy()) return -1;
    Segment& s = segments_[segmentCount_ - 1];
    s.decided = true;
    if (!pipeline_) {
      if (pq->PQenterPipelineMode(conn_.get()) != 1 || pq->PQsetnonblocking(conn_.get(), 1) != 0) {
        return FailConnection(s.first);
      }
      pipeline_ = true;
    }
    if (!SendPreamble()) return FailConnection(s.first);
    // Prepared statements live for one transaction: through a pooler in transaction mode the
    // next one may run on another server connection.
    templates_.clear();
    ++generation_;
    return 0;
  }

  // ---- The COPY form. A table that is plain (no user triggers, which would see one statement
  // where the statements were many; no rules; no row-level security; no foreign key that may
  // refer to a row of the same batch, which a statement checks only at its end; no generated or
  // always-identity column among those written) stores from COPY exactly what the statements
  // store, for the values COPY reads as their literals (postgres_copy.h). Such a batch is kept
  // until its commit; then its preamble goes in the pipeline (BeginCopyBatch), and one simple
  // query holds a COPY for each run of such records, the other records' own statements between
  // them, in file order, and COMMIT: one transaction up to one reply, as a pipelined batch is.
  // Its rows are sent as the server asks for them; the results after the last are read while
  // the next batch is being read. A failure names no statement: the batch is rolled back whole
  // (FailedAsWhole) and its statements run again as their texts.

  // Chooses the form of the open batch at its first statement, bound as `b`.
  int Decide(const BoundStatement& b) {
    // The catalogue is asked once for each table and column list the statements name.
    const bool known = copyState_ != CopyState::Unknown && !copyHead_.empty() &&
                       static_cast<size_t>(b.length) >= copyHead_.size() &&
                       memcmp(b.sql, copyHead_.data(), copyHead_.size()) == 0;
    if (known && copyState_ == CopyState::NotPlain) return StartPipelined();
    if (!known || pipeline_) {
      // The catalogue is asked, and the COPY form begins, with nothing else in flight.
      if (!FinishCopy()) return -1;
      if (pipeline_) {
        if (!Pump(true, 1) || failed_) return -1;
        if (!LeavePipeline()) return FailConnection(segments_[segmentCount_ - 1].first);
      }
      if (!known) copyState_ = CheckCopyTarget(b) ? CopyState::Plain : CopyState::NotPlain;
    }
    if (copyState_ != CopyState::Plain) return StartPipelined();
    Segment& s = segments_[segmentCount_ - 1];
    s.decided = true;
    s.copy = true;
    ClearPiece();
    return 0;
  }

  // The preamble of the COPY batch `s`, in the pipeline with a flush and no sync: its
  // transaction id is known before any of its COMMIT can be on the way, and the batch stays
  // one transaction up to one ReadyForQuery, as a pipelined batch is.
  int BeginCopyBatch(Segment& s) {
    PGconn* c = conn_.get();
    if (pq->PQenterPipelineMode(c) != 1 || !SendPreamble() || pq->PQsendFlushRequest(c) != 1 ||
        pq->PQflush(c) != 0) {
      return FailConnection(s.first);
    }
    bool ok = true;
    for (int i = 0; i < Preamble; ++i) {
      ResultPtr result(pq->PQgetResult(c));
      const ExecStatusType status = result ? pq->PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
      if (status == PGRES_TUPLES_OK && i == Preamble - 1 && pq->PQntuples(result.get()) == 1) {
        snprintf(s.txid, sizeof s.txid, "%s", pq->PQgetvalue(result.get(), 0, 0));
      }
      if (ok && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        ok = false;
        SetStatementError(result.get());
      }
      // Each result of a pipeline ends with a null one.
      ResultPtr end(pq->PQgetResult(c));
    }
    // After an error the server skips all up to a sync.
    if (!ok && pq->PQpipelineSync(c) == 1) ReadToSync([](const PGresult*) {});
    if (pq->PQexitPipelineMode(c) != 1 || !ok) {
      const std::string why = error_;
      const int failed = FailConnection(s.first);
      if (!why.empty() && pq->PQstatus(c) == CONNECTION_OK) error_ = why;
      return failed;
    }
    return 0;
  }

  // Whether the statement's table is plain, its columns resolved as the statement resolves
  // them (prepared, never run: no privilege is needed beyond the INSERT's); fills the COPY
  // statement and the columns' kinds. One transaction in the pipeline, rolled back, one sync at
  // its end (a pooler in statement mode sees one transaction); nothing of it stays.
  bool CheckCopyTarget(const BoundStatement& b) {
    std::string table, columns, plainQuery;
    copyHead_.assign(b.sql, static_cast<size_t>(b.count > 0 ? b.value[0].offset : 0));
    if (!SplitInsertHead(b, &copyHead_, &table, &columns)) return false;
    PGconn* c = conn_.get();
    const std::string select =
        "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + table;
    if (pq->PQenterPipelineMode(c) != 1) return false;
    bool plain = Send("BEGIN") && Send(loadPin_.c_str()) &&
                 pq->PQsendPrepare(c, "", select.c_str(), 0, nullptr) == 1 &&
                 pq->PQsendDescribePrepared(c, "") == 1 && pq->PQsendFlushRequest(c) == 1 &&
                 pq->PQflush(c) == 0;
    for (int i = 0; plain && i < 4; ++i) {
      ResultPtr result(pq->PQgetResult(c));
      const ExecStatusType status = result ? pq->PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
      plain = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
      if (plain && i == 3) {
        plain = DescribeTarget(result.get(), b.count, table, columns, &plainQuery);
      }
      ResultPtr end(pq->PQgetResult(c));
    }
    // The catalogue's own names only, under its own path.
    const bool asked =
        plain && Send("SELECT pg_catalog.set_config('search_path', 'pg_catalog, pg_temp', true)") &&
        Send(plainQuery.c_str()) && Send("ROLLBACK");
    bool answered = false;
    if (pq->PQpipelineSync(c) == 1) {
      int n = 0;
      ReadToSync([&](const PGresult* r) {
        if (asked && ++n == 2) {
          answered = pq->PQresultStatus(r) == PGRES_TUPLES_OK && pq->PQntuples(r) == 1 &&
                     strcmp(pq->PQgetvalue(r, 0, 0), "t") == 0;
        }
      });
    }
    if (pq->PQtransactionStatus(c) != PQTRANS_IDLE && Send("ROLLBACK") &&
        pq->PQpipelineSync(c) == 1) {
      ReadToSync([](const PGresult*) {});
    }
    pq->PQexitPipelineMode(c);
    // A name that could end the COPY statement early is never written into a query.
    return plain && answered &&
           !(strchr(copyStatement_.c_str(), ';') != nullptr &&
             !HoldsOneStatement(copyStatement_.c_str()));
  }

  // Reads the pipeline's results up to its sync (or the end of what comes), each one shown to
  // `each` first.
  template <typename Each>
  void ReadToSync(Each each) {
    for (int nulls = 0; nulls < 2;) {
      PGresult* r = pq->PQgetResult(conn_.get());
      if (r == nullptr) {
        ++nulls;
        continue;
      }
      nulls = 0;
      const bool sync = pq->PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      if (!sync) each(r);
      pq->PQclear(r);
      if (sync) return;
    }
  }

  // The columns the statement writes: their kinds, the COPY statement and the catalogue query
  // (`plainQuery`) that tells whether their table is plain.
  bool DescribeTarget(const PGresult* described, int count, const std::string& table,
                      const std::string& columns, std::string* plainQuery) {
    const PGresult* d = described;
    const int fields = pq->PQnfields(d);
    if (count > MaxColumns || fields < count || (!columns.empty() && fields != count)) return false;
    const Oid relation = pq->PQftable(d, 0);
    if (relation == InvalidOid) return false;
    std::string attnums;
    std::string names;
    for (int i = 0; i < count; ++i) {
      const int attnum = pq->PQftablecol(d, i);
      if (pq->PQftable(d, i) != relation || attnum <= 0) return false;
      copyColumns_[i] = CopyColumnOf(pq->PQftype(d, i), pq->PQfmod(d, i));
      attnums += (i > 0 ? "," : "") + std::to_string(attnum);
      // Without a column list the statement writes the table's first columns.
      names += i > 0 ? ",\"" : "\"";
      for (const char* p = pq->PQfname(d, i); *p != '\0'; ++p) {
        if (*p == '"') names += '"';
        names += *p;
      }
      names += '"';
    }
    copyColumnCount_ = count;
    copyStatement_ = "COPY " + table + "(" + (columns.empty() ? names : columns) + ") FROM STDIN";
    const std::string oid = std::to_string(relation);
    *plainQuery =
        "SELECT c.relkind = 'r' AND NOT c.relhasrules AND NOT c.relrowsecurity"
        " AND NOT EXISTS (SELECT FROM pg_catalog.pg_trigger t"
        " WHERE t.tgrelid = c.oid AND NOT t.tgisinternal)"
        " AND NOT EXISTS (SELECT FROM pg_catalog.pg_constraint k WHERE k.contype = 'f'"
        " AND k.conrelid = c.oid AND (k.confrelid = c.oid OR k.confrelid IN"
        " (SELECT relid FROM pg_catalog.pg_partition_ancestors(c.oid))))"
        " AND NOT EXISTS (SELECT FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid"
        " AND a.attnum IN (" +
        attnums +
        ") AND (a.attgenerated <> '' OR a.attidentity = 'a'))"
        " FROM pg_catalog.pg_class c WHERE c.oid = " +
        oid;
    return true;
  }

  // A statement of the COPY batch `s` that runs as its text, in its place.
  void AddToPiece(Segment& s, const char* sql) {
    ++s.inlined;
    pieceSql_ += ';';
    pieceSql_ += sql;
    runOpen_ = false;
  }

  void ClearPiece() {
    pieceSql_.clear();
    copyData_.clear();
    runEnds_.clear();
    runOpen_ = false;
  }

  // Sends what the COPY batch `s` holds as one query, with its COMMIT when `last`, and feeds
  // its COPY statements their rows. A piece before the last is waited for; the last one's
  // results after its rows are read by FinishCopy. 0, or -1 (a failure as for the pipeline).
  int SendPiece(Segment& s, bool last) {
    if (pieceSql_.empty() && !last) return 0;
    // Begun as late as it can be: the batch before it is done by now, and its rows went to
    // the server while this one's were read.
    if (!s.begun) {
      if (BeginCopyBatch(s) != 0) return -1;
      s.begun = true;
    }
    if (pieceSql_.empty()) {
      pieceSql_ = "COMMIT";
    } else if (last) {
      pieceSql_ += ";COMMIT";
    }
    if (pieceSql_[0] == ';') pieceSql_.erase(0, 1);
    PGconn* c = conn_.get();
    s.committed = last;
    if (pq->PQsendQuery(c, pieceSql_.c_str()) != 1) {
      ClearPiece();
      return FailConnection(s.first + s.count - 1);
    }
    size_t run = 0;
    size_t from = 0;
    for (;;) {
      if (last && run == runEnds_.size() && !failed_) break;
      PGresult* result = pq->PQgetResult(c);
      if (result == nullptr) break;
      if (pq->PQresultStatus(result) == PGRES_COPY_IN) {
        const bool fed = run < runEnds_.size() && PutRows(from, runEnds_[run]);
        if (fed) from = runEnds_[run++];
        pq->PQclear(result);
        if (!fed) pq->PQputCopyEnd(c, "rows out of order");
        continue;
      }
      TakeCopyResult(s, result);
      pq->PQclear(result);
    }
    ClearPiece();
    if (failed_) return -1;
    if (last) {
      copyPending_ = true;
    }
    return 0;
  }

  // Rows [from, to) of the piece to the COPY that asks for them, and the end of its data.
  bool PutRows(size_t from, size_t to) {
    PGconn* c = conn_.get();
    while (from < to) {
      const size_t n = to - from < (1u << 16) ? to - from : (1u << 16);
      if (pq->PQputCopyData(c, copyData_.data() + from, static_cast<int>(n)) != 1) return false;
      from += n;
    }
    return pq->PQputCopyEnd(c, nullptr) == 1;
  }

  // One result of the COPY batch `s` other than a COPY's request for rows.
  void TakeCopyResult(const Segment& s, const PGresult* result) {
    const ExecStatusType status = pq->PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || failed_) return;
    failed_ = true;
    failedItself_ = false;
    failedAt_ = s.first + s.count - 1;
    if (pq->PQstatus(conn_.get()) != CONNECTION_OK) {
      SetError(pq->PQerrorMessage(conn_.get()), false);
      NoteLoss();
      return;
    }
    copyFailed_ = true;
    SetResultError(result);
  }

  // Reads the rest of the results of the COPY batch in flight, if there is one. false: it
  // failed (told as a failure).
  bool FinishCopy() {
    if (!copyPending_) return !failed_;
    copyPending_ = false;
    DrainCopy(segments_[0]);
    if (failed_) {
      if (lost_) segmentCount_ = 0;
      return false;
    }
    for (int i = 1; i < segmentCount_; ++i) segments_[i - 1] = segments_[i];
    --segmentCount_;
    return true;
  }

  void DrainCopy(Segment& s) {
    PGconn* c = conn_.get();
    while (PGresult* result = pq->PQgetResult(c)) {
      if (pq->PQresultStatus(result) == PGRES_COPY_IN) {
        pq->PQputCopyEnd(c, "rows out of order");
      } else {
        TakeCopyResult(s, result);
      }
      pq->PQclear(result);
    }
  }

  enum class CopyState { Unknown, Plain, NotPlain };
  // Records of one batch that COPY cannot take, beyond which the load's later batches are run
  // as pipelined statements.
  static constexpr long long MaxInlined = 16;
  CopyState copyState_ = CopyState::Unknown;
  std::string copyHead_;       // the statements' text before their first value
  std::string copyStatement_;  // COPY table(columns) FROM STDIN
  CopyColumn copyColumns_[MaxColumns] = {};
  int copyColumnCount_ = 0;
  std::string pieceSql_;         // the open COPY batch's statements not yet sent, ';' between
  std::string copyData_;         // the rows of the piece's COPY statements, one after another
  std::vector<size_t> runEnds_;  // where each COPY statement's rows end in copyData_
  bool runOpen_ = false;         // the piece's last statement is a COPY still taking rows
  bool copyPending_ = false;     // the COPY batch in flight (segments_[0]) has results unread
  bool copyFailed_ = false;      // see FailedAsWhole()

  static constexpr Oid Int4Oid = 23;
  static constexpr Oid Int8Oid = 20;
  static constexpr Oid NumericOid = 1700;

  std::vector<Template> templates_;
  int lastTemplate_ = 0;
  long long generation_ = 0;  // batches begun: in the names of the prepared statements
  // This run on this machine: the process and the clock when the backend was made.
  unsigned long long runId_ = static_cast<unsigned long long>(getpid()) * 1000003ULL ^
                              static_cast<unsigned long long>(time(nullptr));
  Oid types_[MaxColumns];
  char templateText_[EngineTextSize + 4 * MaxColumns + sizeof(Oid) * MaxColumns + 1];
  char parameterText_[EngineTextSize + MaxColumns];

  // ---- batches
  long long given_ = 0;            // statements given to BatchExecute so far
  bool pipeline_ = false;          // the connection is in pipeline mode
  Segment segments_[MaxSegments];  // batches in flight, oldest first; the last may be open
  int segmentCount_ = 0;
  bool failed_ = false;        // a batch failed: the state stays until RollbackBatches
  long long failedAt_ = 0;     // see FailedAt()
  bool failedItself_ = false;  // see FailedItself()
  bool lost_ = false;          // the failure is the connection's: FailedBatchFate asks
  struct {
    bool committing = false;  // the oldest batch had its COMMIT sent, unanswered
    char txid[24] = "";       // its transaction id, when it was read
  } inDoubt_;
  char fateQuery_[64] = "";  // see FateQuery()
};

}  // namespace pg

std::unique_ptr<Backend> MakePostgresBackend() { return std::make_unique<pg::PostgresBackend>(); }

}  // namespace rowfeed::client
