// PostgreSQL batches in libpq's pipeline mode, over the session of postgres_session.h.
#include <errno.h>
#include <libpq-fe.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "db/client/backend.h"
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
    if (!pipeline_) {
      if (pq->PQenterPipelineMode(conn_.get()) != 1 || pq->PQsetnonblocking(conn_.get(), 1) != 0) {
        return FailConnection(given_ + 1);
      }
      pipeline_ = true;
    }
    if (segmentCount_ == MaxSegments) return FailBatch("batches out of order", given_ + 1, false);
    Segment& s = segments_[segmentCount_++];
    s = Segment{};
    s.first = given_ + 1;
    if (!Send("BEGIN") || !Send(loadPin_.c_str()) || !Send(kImmediate) ||
        !Send("SELECT pg_catalog.txid_current()")) {
      return FailConnection(s.first);
    }
    return 0;
  }

  int BatchExecute(const char* sql) override {
    const long long number = ++given_;
    if (failed_) return -1;
    if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
      return FailBatch("no batch is open", number, false);
    }
    if (strchr(sql, ';') != nullptr && !HoldsOneStatement(sql)) return Refuse(number, MultipleCommands);
    ++segments_[segmentCount_ - 1].count;
    if (!Send(sql)) return FailConnection(number);
    // Reading now and then keeps the server from stalling on results nobody reads.
    if ((number & 31) == 0 && (!Pump(false, 0) || failed_)) return -1;
    return 0;
  }

  int CommitBatch() override {
    if (failed_) return -1;
    if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
      return FailBatch("no batch is open", given_, false);
    }
    // Every batch before this one, done.
    if (!Pump(true, 1) || failed_) return -1;
    Segment& s = segments_[segmentCount_ - 1];
    s.committed = true;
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
    if (!Pump(true, 0) || failed_) return -1;
    return LeavePipeline() ? 0 : FailConnection(given_);
  }

  int AwaitBatches() override {
    if (failed_) return -1;
    if (segmentCount_ == 0) return 0;
    if (segments_[segmentCount_ - 1].synced) return Pump(true, 0) && !failed_ ? 0 : -1;
    // The server holds the open batch's results back until asked to flush them.
    if (pq->PQsendFlushRequest(conn_.get()) != 1) return FailConnection(given_);
    return Pump(true, 0, true) && !failed_ ? 0 : -1;
  }

  long long FailedAt() const override { return failedAt_; }
  bool FailedItself() const override { return failedItself_; }
  bool BatchKeptOpen() const override { return false; }

  int BatchRefuse(const char* why) override {
    const long long number = ++given_;
    if (failed_) return -1;
    if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
      return FailBatch("no batch is open", number, false);
    }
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

  int RollbackBatches() override {
    bool reachable = conn_ != nullptr;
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
    long long answered = 0;  // results read, the preamble included
    bool committed = false;  // COMMIT sent
    bool synced = false;     // the sync sent: the batch is ended
    char txid[24] = "";      // its transaction id, once read
  };
  static constexpr int MaxSegments = 3;
  // Results ahead of a batch's statements: BEGIN, the search path's pin, SET CONSTRAINTS,
  // the transaction id.
  static constexpr long long Preamble = 4;

  // Refuses statement `number` unsent; an earlier statement that failed is the stop, if there
  // is one. The server holds its results back until asked to flush them.
  int Refuse(long long number, const char* why) {
    if (pq->PQsendFlushRequest(conn_.get()) != 1) return FailConnection(number);
    if (!Pump(true, 0, true) || failed_) return -1;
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
          segments_[0].answered >= segments_[0].count + Preamble) {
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
    const long long position = s.answered++;
    if (position == Preamble - 1 && status == PGRES_TUPLES_OK && pq->PQntuples(result) == 1) {
      snprintf(s.txid, sizeof s.txid, "%s", pq->PQgetvalue(result, 0, 0));
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || failed_) return;
    if (status == PGRES_PIPELINE_ABORTED) return;
    failed_ = true;
    lost_ = false;
    if (position >= Preamble && position < Preamble + s.count) {
      failedAt_ = s.first + position - Preamble;
      failedItself_ = true;
    } else {
      failedAt_ = position < Preamble ? s.first : s.first + s.count - 1;
      failedItself_ = false;
    }
    SetError(pq->PQresultErrorMessage(result), true);
    AddDetailAndHint(result);
    if (error_.empty()) {
      error_ = "unexpected result: ";
      error_ += pq->PQresStatus(status);
    }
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

  // ---- batches
  long long given_ = 0;          // statements given to BatchExecute so far
  bool pipeline_ = false;        // the connection is in pipeline mode
  Segment segments_[MaxSegments];  // batches in flight, oldest first; the last may be open
  int segmentCount_ = 0;
  bool failed_ = false;          // a batch failed: the state stays until RollbackBatches
  long long failedAt_ = 0;       // see FailedAt()
  bool failedItself_ = false;    // see FailedItself()
  bool lost_ = false;            // the failure is the connection's: FailedBatchFate asks
  struct {
    bool committing = false;  // the oldest batch had its COMMIT sent, unanswered
    char txid[24] = "";       // its transaction id, when it was read
  } inDoubt_;
  char fateQuery_[64] = "";  // see FateQuery()
};

}  // namespace pg

std::unique_ptr<Backend> MakePostgresBackend() { return std::make_unique<pg::PostgresBackend>(); }

}  // namespace rowfeed::client
