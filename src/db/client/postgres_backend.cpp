// PostgreSQL through libpq. Every statement runs on its own in autocommit; a failure keeps
// libpq's own message as the connection's error text.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <string.h>

#include <memory>
#include <string>

#include "db/client/backend.h"

namespace rowfeed::client {
namespace {

// libpq is loaded at the first PostgreSQL logon: an SQLite run then never maps it and the
// TLS, Kerberos and LDAP libraries that come with it.
#define ROWFEED_LIBPQ_FUNCTIONS(X) \
  X(PQclear) \
  X(PQconnectdbParams) \
  X(PQerrorMessage) \
  X(PQexec) \
  X(PQexecParams) \
  X(PQfinish) \
  X(PQgetisnull) \
  X(PQgetvalue) \
  X(PQnfields) \
  X(PQntuples) \
  X(PQparameterStatus) \
  X(PQresStatus) \
  X(PQresultStatus) \
  X(PQsetNoticeProcessor) \
  X(PQstatus)

struct Libpq {
#define ROWFEED_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  ROWFEED_LIBPQ_FUNCTIONS(ROWFEED_LIBPQ_POINTER)
#undef ROWFEED_LIBPQ_POINTER
};

const Libpq* pq = nullptr;
std::string libpqError;

// Loads libpq once; false (with libpqError) when it or one of its functions is missing.
bool LoadLibpq() {
  static Libpq lib;
  if (pq != nullptr) return true;
  if (!libpqError.empty()) return false;
  void* handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    libpqError = std::string("the PostgreSQL client library libpq.so.5 cannot be loaded: ") +
                 (why ? why : "unknown reason");
    return false;
  }
#define ROWFEED_LIBPQ_LOAD(name)                                                  \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));          \
  if (lib.name == nullptr) {                                                      \
    libpqError = "the PostgreSQL client library libpq.so.5 lacks " #name;         \
    return false;                                                                 \
  }
  ROWFEED_LIBPQ_FUNCTIONS(ROWFEED_LIBPQ_LOAD)
#undef ROWFEED_LIBPQ_LOAD
  pq = &lib;
  return true;
}


struct ConnCloser {
  void operator()(PGconn* conn) const { pq->PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { pq->PQclear(result); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

#define ROWFEED_LOWER "abcdefghijklmnopqrstuvwxyz"
#define ROWFEED_UPPER "ABCDEFGHIJKLMNOPQRSTUVWXYZ"

// An unquoted name folds to lower case and is shown upper-cased; any other name has its case
// swapped, so that upper('...') of a typed name reaches exactly the tables an unquoted name
// reaches. translate() touches ASCII letters only, whatever the encoding or collation.
#define ROWFEED_DICTIONARY_NAME(n)                                                      \
  "CASE WHEN pg_catalog.translate(" n "::text, '" ROWFEED_UPPER "', '') = " n "::text " \
  "THEN pg_catalog.translate(" n "::text, '" ROWFEED_LOWER "', '" ROWFEED_UPPER "') "   \
  "ELSE pg_catalog.translate(" n "::text, '" ROWFEED_LOWER ROWFEED_UPPER "', '"          \
  ROWFEED_UPPER ROWFEED_LOWER "') END"

// Session-local (pg_temp), so the user's schema is never touched. The ORDER BY keeps the
// program's unordered query receiving each table's columns in their own order.
constexpr const char kCreateDictionaryView[] =
    "CREATE TEMP VIEW user_tab_columns AS "
    "SELECT " ROWFEED_DICTIONARY_NAME("c.relname") " AS table_name, "
    ROWFEED_DICTIONARY_NAME("a.attname") " AS column_name, "
    "CASE "
    "WHEN a.atttypid = 'pg_catalog.varchar'::pg_catalog.regtype THEN 'VARCHAR2' "
    "WHEN a.atttypid = 'pg_catalog.bpchar'::pg_catalog.regtype THEN 'CHAR' "
    "WHEN a.atttypid = 'pg_catalog.text'::pg_catalog.regtype THEN 'CLOB' "
    "WHEN a.atttypid IN ('pg_catalog.numeric'::pg_catalog.regtype, "
    "'pg_catalog.int2'::pg_catalog.regtype, 'pg_catalog.int4'::pg_catalog.regtype, "
    "'pg_catalog.int8'::pg_catalog.regtype) THEN 'NUMBER' "
    "WHEN a.atttypid IN ('pg_catalog.float4'::pg_catalog.regtype, "
    "'pg_catalog.float8'::pg_catalog.regtype) THEN 'FLOAT' "
    "WHEN a.atttypid = 'pg_catalog.date'::pg_catalog.regtype THEN 'DATE' "
    "WHEN a.atttypid = 'pg_catalog.timestamp'::pg_catalog.regtype THEN "
    "'TIMESTAMP(' || CASE WHEN a.atttypmod < 0 THEN 6 ELSE a.atttypmod END || ')' "
    "ELSE pg_catalog.upper(pg_catalog.format_type(a.atttypid, NULL)) "
    "END AS data_type, "
    "a.attnum AS column_id "
    "FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "AND pg_catalog.pg_table_is_visible(c.oid) "
    "AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY c.relname, a.attnum";

#undef ROWFEED_DICTIONARY_NAME
#undef ROWFEED_LOWER
#undef ROWFEED_UPPER

class PostgresRows final : public ResultRows {
 public:
  explicit PostgresRows(ResultPtr result)
      : result_(std::move(result)),
        rows_(pq->PQntuples(result_.get())),
        fields_(pq->PQnfields(result_.get())) {}

  int FieldCount() const override { return fields_; }
  bool AtEnd() const override { return row_ >= rows_; }
  const char* Field(int index) const override {
    if (row_ >= rows_ || index < 0 || index >= fields_ ||
        pq->PQgetisnull(result_.get(), row_, index)) {
      return "";
    }
    return pq->PQgetvalue(result_.get(), row_, index);
  }
  void Next() override {
    if (row_ < rows_) ++row_;
  }

 private:
  ResultPtr result_;
  int rows_;
  int fields_;
  int row_ = 0;
};

class PostgresBackend final : public Backend {
 public:
  int Open(const char* serviceName, const char* userId, const char* password) override {
    conn_.reset();
    if (!LoadLibpq()) {
      error_ = libpqError;
      return -1;
    }
    // Entries after dbname win over what its connection string sets; application_name
    // comes first so that a connection string may name itself.
    const char* keywords[5] = {"application_name", "dbname"};
    const char* values[5] = {"rowfeed", serviceName};
    int n = 2;
    if (userId != nullptr && userId[0] != '\0') {
      keywords[n] = "user";
      values[n++] = userId;
    }
    if (password != nullptr && password[0] != '\0') {
      keywords[n] = "password";
      values[n++] = password;
    }
    keywords[n] = nullptr;
    values[n] = nullptr;

    ConnPtr conn(pq->PQconnectdbParams(keywords, values, 1));
    if (!conn) {
      error_ = "out of memory";
      return -1;
    }
    if (pq->PQstatus(conn.get()) != CONNECTION_OK) {
      SetError(pq->PQerrorMessage(conn.get()), false);
      return -1;
    }
    conn_ = std::move(conn);
    // Nothing of the program goes to standard error; server notices are not its messages.
    pq->PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);

    // Doubling the apostrophe must be the only escape a literal needs.
    const char* conforming = pq->PQparameterStatus(conn_.get(), "standard_conforming_strings");
    if (conforming == nullptr || strcmp(conforming, "on") != 0) {
      if (Execute("SET standard_conforming_strings = on") != 0) return FailOpen();
    }
    // The client layer sends UTF-8 and reads UTF-8, whatever the connection string or
    // PGCLIENTENCODING asked for.
    const char* encoding = pq->PQparameterStatus(conn_.get(), "client_encoding");
    if (encoding == nullptr || strcmp(encoding, "UTF8") != 0) {
      if (Execute("SET client_encoding = 'UTF8'") != 0) return FailOpen();
    }
    if (Execute(kCreateDictionaryView) != 0) return FailOpen();
    error_.clear();
    return 0;
  }

  int Execute(const char* sql) override {
    if (!conn_) return NotConnected();
    // The server splits a text into statements only at ';'. Without that byte the text holds
    // at most one statement, and the simple protocol spares the server the extended one's
    // extra steps; any other text goes the extended way, which refuses a second statement.
    ResultPtr result(strchr(sql, ';') == nullptr
                         ? pq->PQexec(conn_.get(), sql)
                         : pq->PQexecParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr,
                                            nullptr, 0));
    ExecStatusType status = result ? pq->PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return 0;
    SetStatementError(status);
    return -1;
  }

  std::unique_ptr<ResultRows> Query(const char* sql) override {
    if (!conn_) {
      NotConnected();
      return nullptr;
    }
    ResultPtr result(pq->PQexecParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    ExecStatusType status = result ? pq->PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK) {
      SetStatementError(status);
      return nullptr;
    }
    return std::make_unique<PostgresRows>(std::move(result));
  }

  int Close() override {
    conn_.reset();
    return 0;
  }

  const char* ErrorText() const override { return error_.c_str(); }

 private:
  int FailOpen() {
    conn_.reset();
    return -1;
  }

  int NotConnected() {
    error_ = "not connected to the database";
    return -1;
  }

  // The error line is one line. A statement's first line is the server's own message (the
  // rest echoes the statement, already in the log); a connection's lines are one sentence.
  void SetError(const char* text, bool firstLineOnly) {
    error_.clear();
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p != '\n') {
        error_ += *p;
        continue;
      }
      if (firstLineOnly) break;
      while (p[1] == '\t' || p[1] == ' ') ++p;
      if (p[1] != '\0' && !error_.empty()) error_ += ' ';
    }
  }

  void SetStatementError(ExecStatusType status) {
    SetError(pq->PQerrorMessage(conn_.get()), true);
    // Only statuses that carry no server message (an empty statement, COPY, a query that
    // returns no rows) get here without text.
    if (error_.empty()) {
      error_ = "unexpected result: ";
      error_ += pq->PQresStatus(status);
    }
  }

  ConnPtr conn_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Backend> MakePostgresBackend() { return std::make_unique<PostgresBackend>(); }

}  // namespace rowfeed::client
