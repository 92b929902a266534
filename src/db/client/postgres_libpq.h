// libpq, loaded when it is first needed: an SQLite run never maps it and the TLS, Kerberos
// and LDAP libraries that come with it. Only the PostgreSQL files of this folder include this.
#pragma once

#include <libpq-fe.h>

#include <memory>

namespace rowfeed::client::pg {

#define ROWFEED_LIBPQ_FUNCTIONS(X) \
  X(PQclear) \
  X(PQconnectdbParams) \
  X(PQconninfoFree) \
  X(PQconninfoParse) \
  X(PQconsumeInput) \
  X(PQenterPipelineMode) \
  X(PQerrorMessage) \
  X(PQexec) \
  X(PQexecParams) \
  X(PQexitPipelineMode) \
  X(PQfinish) \
  X(PQflush) \
  X(PQfmod) \
  X(PQfname) \
  X(PQfreemem) \
  X(PQftable) \
  X(PQftablecol) \
  X(PQftype) \
  X(PQgetResult) \
  X(PQgetisnull) \
  X(PQgetvalue) \
  X(PQisBusy) \
  X(PQnfields) \
  X(PQntuples) \
  X(PQparameterStatus) \
  X(PQpipelineSync) \
  X(PQputCopyData) \
  X(PQputCopyEnd) \
  X(PQresStatus) \
  X(PQreset) \
  X(PQresultErrorField) \
  X(PQresultErrorMessage) \
  X(PQresultStatus) \
  X(PQsendFlushRequest) \
  X(PQsendDescribePrepared) \
  X(PQsendPrepare) \
  X(PQsendQuery) \
  X(PQsendQueryParams) \
  X(PQsendQueryPrepared) \
  X(PQsetNoticeProcessor) \
  X(PQsetnonblocking) \
  X(PQsocket) \
  X(PQstatus) \
  X(PQtransactionStatus)

struct Libpq {
// A declarator's name cannot be parenthesised.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ROWFEED_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  ROWFEED_LIBPQ_FUNCTIONS(ROWFEED_LIBPQ_POINTER)
#undef ROWFEED_LIBPQ_POINTER
};

// The loaded functions; null until LoadLibpq has succeeded.
extern const Libpq* pq;

// Loads libpq once; false when it or one of its functions is missing (LibpqError() tells
// why, and every later call fails the same way).
bool LoadLibpq();
const char* LibpqError();

struct ConnCloser {
  void operator()(PGconn* conn) const { pq->PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { pq->PQclear(result); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

}  // namespace rowfeed::client::pg
