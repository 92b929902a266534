// Batches in libpq's pipeline mode: BEGIN, the statements and COMMIT are sent without
// waiting, with one sync per batch, and the results are read as they come while the next
// batch is sent. A batch's COMMIT is sent only once the batch before it is known committed,
// so a failure never leaves a later batch committed. After an error the server skips
// everything up to the batch's sync and the open transaction stays aborted until ROLLBACK.
// Each batch asks for its transaction id as it begins: when the connection is lost with its
// COMMIT on the way, a new connection can ask the server whether it committed.
#include <errno.h>
#include <libpq-fe.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/limits.h"
#include "db/client/backend.h"
#include "db/client/bound_shape.h"
#include "db/client/postgres_backend.h"
#include "db/client/postgres_copy.h"
#include "db/client/postgres_lexer.h"
#include "db/client/postgres_libpq.h"

namespace rowfeed::client::pg {

int PostgresBackend::BeginBatch() {
  if (failed_) return -1;
  if (!conn_) return FailBatch("not connected to the database", given_ + 1);
  if (segmentCount_ == MaxSegments) return FailBatch("batches out of order", given_ + 1);
  Segment& s = segments_[segmentCount_++];
  s = Segment{};
  s.first = given_ + 1;
  // Its first statement tells whether the COPY form can take it.
  s.decided = false;
  return 0;
}

int PostgresBackend::BatchExecute(const char* sql) {
  const long long number = ++given_;
  if (failed_) return -1;
  if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
    return FailBatch("no batch is open", number);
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

int PostgresBackend::BatchExecuteBound(const BoundStatement& b) {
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
  if (pq->PQsendQueryPrepared(conn_.get(), t->name.c_str(), n, values, nullptr, nullptr, 0) != 1) {
    return FailConnection(number);
  }
  if ((number & 31) == 0 && (!Pump(false, 0) || failed_)) return -1;
  return 0;
}

int PostgresBackend::CommitBatch() {
  if (failed_) return -1;
  if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
    return FailBatch("no batch is open", given_);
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
  // Every batch before this one, done; its own transaction id read (flushed after its
  // preamble), so that its COMMIT is never on the way with nothing to ask about it.
  if (!Pump(true, 1) || failed_ || !Pump(true, 0, Preamble) || failed_) return -1;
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

int PostgresBackend::SettleBatches() {
  if (failed_) return -1;
  if (segmentCount_ > 0 && !segments_[segmentCount_ - 1].synced) {
    return FailBatch("a batch is still open", given_);
  }
  if (!FinishCopy()) return -1;
  if (!Pump(true, 0) || failed_) return -1;
  return LeavePipeline() ? 0 : FailConnection(given_);
}

int PostgresBackend::AwaitBatches() {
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
  return Pump(true, 0, OpenResults()) && !failed_ ? 0 : -1;
}

int PostgresBackend::BatchRefuse(const char* why) {
  const long long number = ++given_;
  if (failed_) return -1;
  if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
    return FailBatch("no batch is open", number);
  }
  if (!segments_[segmentCount_ - 1].decided && StartPipelined() != 0) return -1;
  return Refuse(number, why);
}

int PostgresBackend::StartPipelined() {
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
  if (!SendPreamble() || pq->PQsendFlushRequest(conn_.get()) != 1) return FailConnection(s.first);
  // Prepared statements live for one transaction: through a pooler in transaction mode the
  // next one may run on another server connection.
  templates_.clear();
  ++generation_;
  return 0;
}

bool PostgresBackend::SendPreamble() {
  return Send("BEGIN") && Send(loadPin_.c_str()) && Send(kImmediate) &&
         Send("SELECT pg_catalog.txid_current()");
}

int PostgresBackend::Refuse(long long number, const char* why) {
  if (segments_[segmentCount_ - 1].copy) {
    // The statements before it in its batch are not sent yet: the batch before, done.
    if (!FinishCopy()) return -1;
  } else {
    if (pq->PQsendFlushRequest(conn_.get()) != 1) return FailConnection(number);
    if (!Pump(true, 0, OpenResults()) || failed_) return -1;
  }
  FailAt(Blame::Record, number, true);
  failure_.text = why;
  return -1;
}

bool PostgresBackend::Pump(bool wait, int keep, long long openAnswers) {
  // Nothing in flight: every batch given is settled, and a connection found lost now would be
  // blamed on a batch already committed. The next batch's first send finds the loss.
  if (segmentCount_ == 0) return true;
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
    if (openAnswers > 0 && segmentCount_ == 1 && segments_[0].answered >= openAnswers) return true;
    pollfd fd{pq->PQsocket(conn_.get()), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)),
              0};
    if (fd.fd < 0 || (poll(&fd, 1, -1) < 0 && errno != EINTR)) return ConnectionLost();
  }
}

void PostgresBackend::Take(PGresult* result) {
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
  // From its COMMIT on, only the COMMIT's own success or failure tells the batch's fate.
  const bool atCommit = !prepare && position >= s.count + Preamble;
  if (EndsSession(result) || (atCommit && status != PGRES_FATAL_ERROR)) {
    LoseWith(result);
    return;
  }
  if (prepare) {
    // The statement that was to use it fails as its text would (the same parse analysis).
    const long long next = position - Preamble;
    FailAt(Blame::Record, s.first + (next < s.count ? next : s.count - 1), true);
  } else if (position >= Preamble && position < s.count + Preamble) {
    FailAt(Blame::Record, s.first + position - Preamble, true);
  } else {
    FailAt(Blame::Every, position < Preamble ? s.first : s.first + s.count - 1, false);
  }
  KeepState(result);
  if (failure_.named) failure_.blame = StateBlame();
  SetResultError(result);
}

bool PostgresBackend::LeavePipeline() {
  if (!pipeline_) return true;
  if (pq->PQexitPipelineMode(conn_.get()) != 1 || pq->PQsetnonblocking(conn_.get(), 0) != 0) {
    return false;
  }
  pipeline_ = false;
  return true;
}

namespace {

// How each value stands in a template: the NULL of the text, or a parameter of a type.
enum Slot : unsigned char { NullSlot, Untyped, Numeric, Int4, Int8 };

void SlotsOf(const BoundStatement& b, unsigned char* slots) {
  for (int i = 0; i < b.count; ++i) {
    const BoundValue& v = b.value[i];
    switch (v.kind) {
      case BoundValue::Null:
        slots[i] = NullSlot;
        break;
      case BoundValue::Number:
        slots[i] = Numeric;
        break;
      case BoundValue::Integer: {
        // As the literal is typed: int4 when it fits, else int8.
        const long long magnitude = v.integer < 0 ? -(v.integer + 1) : v.integer;
        slots[i] =
            magnitude < 2147483647LL || (v.integer >= 0 && magnitude == 2147483647LL) ? Int4 : Int8;
        break;
      }
      case BoundValue::Text:
      case BoundValue::Date:
        slots[i] = Untyped;
        break;
    }
  }
}

}  // namespace

int PostgresBackend::BuildTemplate(const BoundStatement& b, const unsigned char* slots) {
  static const Oid SlotType[] = {0, 0, NumericOid, Int4Oid, Int8Oid};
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
    if (slots[i] == NullSlot) {
      put("NULL", 4);
      continue;
    }
    types_[parameters++] = SlotType[slots[i]];
    char placeholder[8];
    put(placeholder, snprintf(placeholder, sizeof placeholder, "$%d", parameters));
  }
  put(b.sql + from, b.length - from);
  templateText_[used] = '\0';
  return parameters;
}

const PostgresBackend::Template* PostgresBackend::TemplateFor(const BoundStatement& b,
                                                              Segment& segment) {
  unsigned char slots[MaxColumns];
  SlotsOf(b, slots);
  const int count = static_cast<int>(templates_.size());
  for (int k = 0; k < count; ++k) {
    const int i = (lastTemplate_ + k) % count;
    const Template& t = templates_[static_cast<size_t>(i)];
    if (t.shape.Matches(b, slots)) {
      lastTemplate_ = i;
      return &t;
    }
  }
  if (count >= MaxTemplates || segment.prepares >= MaxTemplates) return nullptr;
  const int parameters = BuildTemplate(b, slots);
  // A ';' outside the values: the text's own check of a second statement decides.
  if (strchr(templateText_, ';') != nullptr) return nullptr;
  Template t;
  t.shape.Take(b, slots);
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

int PostgresBackend::ParameterValues(const BoundStatement& b, const char** values) {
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

}  // namespace rowfeed::client::pg
