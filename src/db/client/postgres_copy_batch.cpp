// The COPY form of a batch. A table that is plain (no user triggers, which would see one
// statement where the statements were many; no rules; no row-level security; no foreign key
// that may refer to a row of the same batch, which a statement checks only at its end; no
// generated or always-identity column among those written) stores from COPY exactly what the
// statements store, for the values COPY reads as their literals (postgres_copy.h). Such a batch
// is kept until its commit; then its preamble goes in the pipeline (BeginCopyBatch), and one
// simple query holds a COPY for each run of such records, the other records' own statements
// between them, in file order, and COMMIT: one transaction up to one reply, as a pipelined
// batch is. Its rows are sent as the server asks for them; the results after the last are read
// while the next batch is being read. A failure names no statement: the batch is rolled back
// whole (the failure's `whole`) and its statements run again as their texts.
#include <libpq-fe.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/limits.h"
#include "db/client/backend.h"
#include "db/client/postgres_backend.h"
#include "db/client/postgres_copy.h"
#include "db/client/postgres_lexer.h"
#include "db/client/postgres_libpq.h"

namespace rowfeed::client::pg {

template <typename Each>
void PostgresBackend::ReadToSync(Each each) {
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

int PostgresBackend::Decide(const BoundStatement& b) {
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

int PostgresBackend::BeginCopyBatch(Segment& s) {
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
    const std::string why = failure_.text;
    const int failed = FailConnection(s.first);
    if (!why.empty() && pq->PQstatus(c) == CONNECTION_OK) failure_.text = why;
    return failed;
  }
  return 0;
}

bool PostgresBackend::CheckCopyTarget(const BoundStatement& b) {
  std::string table, columns, plainQuery;
  columnsKnown_ = false;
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

namespace {

// A CHECK or DEFAULT that calls a function of a volatility other than immutable may read the
// table: a COPY's rows see its one snapshot where each statement sees the rows before it. The
// constraints are the table's CHECKs and those of the domains its columns are of (through
// arrays, domains and composite types), the defaults those of the columns not written, the
// calls those of their expressions (a domain's default among them), operators' included. The
// system's own functions read no table, but for those that run the query they are given (the
// *_to_xml ones, ts_stat): now() or nextval() in a default keeps a table COPY's.
constexpr const char* SeesItsOwnRows =
    " AND NOT EXISTS (WITH RECURSIVE ty(oid) AS (SELECT a.atttypid FROM pg_catalog.pg_attribute a"
    " WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped"
    " UNION SELECT v.x FROM ty JOIN pg_catalog.pg_type t ON t.oid = ty.oid,"
    " LATERAL (SELECT t.typbasetype UNION ALL SELECT t.typelem UNION ALL SELECT s.atttypid"
    " FROM pg_catalog.pg_attribute s WHERE s.attrelid = t.typrelid AND s.attnum > 0) v(x)"
    " WHERE v.x <> 0)"
    " SELECT FROM pg_catalog.pg_depend d JOIN pg_catalog.pg_proc p ON"
    " d.refclassid = 'pg_catalog.pg_proc'::pg_catalog.regclass AND p.oid = d.refobjid"
    " OR d.refclassid = 'pg_catalog.pg_operator'::pg_catalog.regclass AND p.oid = (SELECT"
    " o.oprcode::pg_catalog.oid FROM pg_catalog.pg_operator o WHERE o.oid = d.refobjid)"
    " WHERE p.provolatile <> 'i'"
    " AND (p.oid >= 16384 OR p.proname ~ '_to_xml' OR p.proname = 'ts_stat')"
    " AND (d.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.objid IN ("
    "SELECT k.oid FROM pg_catalog.pg_constraint k WHERE k.contype = 'c'"
    " AND (k.conrelid = c.oid OR k.contypid IN (SELECT ty.oid FROM ty)))"
    " OR d.classid = 'pg_catalog.pg_type'::pg_catalog.regclass"
    " AND d.objid IN (SELECT ty.oid FROM ty)"
    " OR d.classid = 'pg_catalog.pg_attrdef'::pg_catalog.regclass AND d.objid IN ("
    "SELECT f.oid FROM pg_catalog.pg_attrdef f WHERE f.adrelid = c.oid AND f.adnum NOT IN (";

}  // namespace

bool PostgresBackend::DescribeTarget(const PGresult* described, int count, const std::string& table,
                                     const std::string& columns, std::string* plainQuery) {
  const PGresult* d = described;
  const int fields = pq->PQnfields(d);
  if (count > MaxColumns || fields < count || (!columns.empty() && fields != count)) return false;
  ColumnsOf(d, count);
  const Oid relation = pq->PQftable(d, 0);
  if (relation == InvalidOid) return false;
  std::string attnums;
  std::string names;
  for (int i = 0; i < count; ++i) {
    const int attnum = pq->PQftablecol(d, i);
    if (pq->PQftable(d, i) != relation || attnum <= 0) return false;
    copyNames_[i] = pq->PQfname(d, i);
    attnums += (i > 0 ? "," : "") + std::to_string(attnum);
    // Without a column list the statement writes the table's first columns.
    names += i > 0 ? ",\"" : "\"";
    for (const char* p = pq->PQfname(d, i); *p != '\0'; ++p) {
      if (*p == '"') names += '"';
      names += *p;
    }
    names += '"';
  }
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
      attnums + ") AND (a.attgenerated <> '' OR a.attidentity = 'a'))" + SeesItsOwnRows + attnums +
      "))))" + " FROM pg_catalog.pg_class c WHERE c.oid = " + oid;
  return true;
}

void PostgresBackend::ColumnsOf(const PGresult* described, int count) {
  // A domain's column is described by its base type and modifier.
  for (int i = 0; i < count; ++i) {
    const Oid type = pq->PQftype(described, i);
    const int modifier = pq->PQfmod(described, i);
    copyColumns_[i] = CopyColumnOf(type, modifier);
    readsModifier_[i] = ReadsItsModifier(type, modifier);
  }
  copyColumnCount_ = count;
  columnsKnown_ = true;
}

bool PostgresBackend::KnowsColumnsOf(const BoundStatement& b) const {
  return columnsKnown_ && b.count == copyColumnCount_ && !copyHead_.empty() &&
         static_cast<size_t>(b.length) >= copyHead_.size() &&
         memcmp(b.sql, copyHead_.data(), copyHead_.size()) == 0;
}

bool PostgresBackend::BindsAsItsText(const BoundStatement& b) const {
  bool quoted = false;
  for (int i = 0; i < b.count && !quoted; ++i) quoted = b.value[i].kind == BoundValue::Text;
  if (!quoted) return true;
  if (!KnowsColumnsOf(b)) return false;
  for (int i = 0; i < b.count; ++i) {
    if (b.value[i].kind == BoundValue::Text && readsModifier_[i]) return false;
  }
  return true;
}

void PostgresBackend::LearnColumns(const BoundStatement& b) {
  std::string head, table, columns;
  head.assign(b.sql, static_cast<size_t>(b.count > 0 ? b.value[0].offset : 0));
  if (!SplitInsertHead(b, &head, &table, &columns)) return;
  PGconn* c = conn_.get();
  const std::string select =
      "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + table;
  ResultPtr mark(pq->PQexec(c, "SAVEPOINT rowfeed_columns"));
  if (!mark || pq->PQresultStatus(mark.get()) != PGRES_COMMAND_OK) return;
  // The last result of what was sent (outside a pipeline), or null when the send failed.
  auto answer = [&](bool sent) {
    ResultPtr last;
    while (PGresult* r = sent ? pq->PQgetResult(c) : nullptr) last.reset(r);
    return last;
  };
  ResultPtr prepared = answer(pq->PQsendPrepare(c, "", select.c_str(), 0, nullptr) == 1);
  if (prepared && pq->PQresultStatus(prepared.get()) == PGRES_COMMAND_OK) {
    ResultPtr described = answer(pq->PQsendDescribePrepared(c, "") == 1);
    const int fields = described ? pq->PQnfields(described.get()) : 0;
    if (described && pq->PQresultStatus(described.get()) == PGRES_COMMAND_OK &&
        b.count <= MaxColumns && fields >= b.count && (columns.empty() || fields == b.count)) {
      copyHead_ = head;
      copyState_ = CopyState::Unknown;
      ColumnsOf(described.get(), b.count);
    }
  }
  ResultPtr undo(
      pq->PQexec(c, "ROLLBACK TO SAVEPOINT rowfeed_columns; RELEASE SAVEPOINT rowfeed_columns"));
}

void PostgresBackend::AddToPiece(Segment& s, const char* sql) {
  ++s.inlined;
  pieceSql_ += ';';
  pieceSql_ += sql;
  runOpen_ = false;
}

void PostgresBackend::ClearPiece() {
  pieceSql_.clear();
  copyData_.clear();
  runEnds_.clear();
  runOpen_ = false;
}

int PostgresBackend::SendPiece(Segment& s, bool last) {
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
  ReadPiece(s, last);
  ClearPiece();
  if (failed_) return -1;
  if (last) {
    copyPending_ = true;
    runLimit_ = CopyRunRows(batchRows_, batchBytes_);
    batchRows_ = batchBytes_ = 0;
  }
  return 0;
}

void PostgresBackend::ReadPiece(Segment& s, bool last) {
  PGconn* c = conn_.get();
  size_t run = 0;
  size_t from = 0;
  for (;;) {
    if (last && run == runEnds_.size() && !failed_) return;
    PGresult* result = pq->PQgetResult(c);
    if (result == nullptr) return;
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
}

bool PostgresBackend::PutRows(size_t from, size_t to) {
  PGconn* c = conn_.get();
  while (from < to) {
    const size_t n = to - from < (1u << 16) ? to - from : (1u << 16);
    if (pq->PQputCopyData(c, copyData_.data() + from, static_cast<int>(n)) != 1) return false;
    from += n;
  }
  return pq->PQputCopyEnd(c, nullptr) == 1;
}

void PostgresBackend::TakeCopyResult(const Segment& s, const PGresult* result) {
  const ExecStatusType status = pq->PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || failed_) return;
  // Only an error of the moment leaves the connection standing and the batch rolled back.
  if (EndsSession(result) || status != PGRES_FATAL_ERROR) {
    LoseWith(result);
    return;
  }
  FailAt(Blame::Every, s.first + s.count - 1, false);
  failure_.whole = true;
  KeepState(result);
  SetResultError(result);
  KeepCopyFailure(result);
}

bool PostgresBackend::FinishCopy() {
  if (!copyPending_) return !failed_;
  copyPending_ = false;
  DrainCopy(segments_[0]);
  if (failed_) {
    if (inDoubt_.lost) segmentCount_ = 0;
    return false;
  }
  for (int i = 1; i < segmentCount_; ++i) segments_[i - 1] = segments_[i];
  --segmentCount_;
  return true;
}

void PostgresBackend::DrainCopy(Segment& s) {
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

}  // namespace rowfeed::client::pg
