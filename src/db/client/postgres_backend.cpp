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

// A name as the server's upper() and lower() read it: those of the database's own collation,
// the ones the dictionary query's upper('...') uses (a catalog name is of collation "C").
#define ROWFEED_NAME_TEXT(n) "(" n "::text COLLATE pg_catalog.\"default\")"

// An unquoted name folds to lower case and is shown upper-cased; any other name has its case
// swapped, so that upper('...') of a typed name reaches exactly the tables an unquoted name
// reaches. The swapped form keeps a lower-case letter, which no upper('...') gives; so does a
// name whose only capitals lie outside ASCII, which an unquoted name reaches but which the
// query could not tell from the same name in small letters.
#define ROWFEED_DICTIONARY_NAME(n)                                                           \
  "CASE WHEN pg_catalog.lower(" ROWFEED_NAME_TEXT(n) ") = " ROWFEED_NAME_TEXT(n) " "          \
  "THEN pg_catalog.upper(" ROWFEED_NAME_TEXT(n) ") "                                          \
  "ELSE (SELECT pg_catalog.string_agg(CASE WHEN s.ch = pg_catalog.upper(s.ch) "               \
  "THEN pg_catalog.lower(s.ch) ELSE pg_catalog.upper(s.ch) END, '' ORDER BY s.i) "            \
  "FROM pg_catalog.regexp_split_to_table(" ROWFEED_NAME_TEXT(n) ", '') "                      \
  "WITH ORDINALITY AS s(ch, i)) END"

#define ROWFEED_IS_TYPE(name) "b.oid = 'pg_catalog." name "'::pg_catalog.regtype"

// Session-local (pg_temp), so the user's schema is never touched. The ORDER BY keeps the
// program's unordered query receiving each table's columns in their own order. A domain is
// shown as the type it stands on (b, through any domains over domains), since its values are
// written as that type's; every string type is a character type.
constexpr const char kCreateDictionaryView[] =
    "CREATE TEMP VIEW user_tab_columns AS "
    "SELECT " ROWFEED_DICTIONARY_NAME("c.relname") " AS table_name, "
    ROWFEED_DICTIONARY_NAME("a.attname") " AS column_name, "
    "CASE "
    "WHEN " ROWFEED_IS_TYPE("varchar") " THEN 'VARCHAR2' "
    "WHEN " ROWFEED_IS_TYPE("bpchar") " THEN 'CHAR' "
    "WHEN " ROWFEED_IS_TYPE("text") " THEN 'CLOB' "
    "WHEN b.typcategory = 'S' THEN 'VARCHAR2' "
    "WHEN " ROWFEED_IS_TYPE("numeric") " OR " ROWFEED_IS_TYPE("int2") " OR "
    ROWFEED_IS_TYPE("int4") " OR " ROWFEED_IS_TYPE("int8") " THEN 'NUMBER' "
    "WHEN " ROWFEED_IS_TYPE("float4") " OR " ROWFEED_IS_TYPE("float8") " THEN 'FLOAT' "
    "WHEN " ROWFEED_IS_TYPE("date") " THEN 'DATE' "
    "WHEN " ROWFEED_IS_TYPE("timestamp") " THEN "
    "'TIMESTAMP(' || CASE WHEN b.typmod < 0 THEN 6 ELSE b.typmod END || ')' "
    "ELSE pg_catalog.upper(pg_catalog.format_type(b.oid, NULL)) "
    "END AS data_type, "
    "a.attnum AS column_id "
    "FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
    "CROSS JOIN LATERAL ("
    "WITH RECURSIVE chain(oid, typmod, depth) AS ("
    "SELECT a.atttypid, a.atttypmod, 0 "
    "UNION ALL "
    "SELECT t.typbasetype, CASE WHEN chain.typmod >= 0 THEN chain.typmod ELSE t.typtypmod END, "
    "chain.depth + 1 "
    "FROM chain JOIN pg_catalog.pg_type t ON t.oid = chain.oid "
    "WHERE t.typtype = 'd') "
    "SELECT chain.oid, chain.typmod, t.typcategory FROM chain "
    "JOIN pg_catalog.pg_type t ON t.oid = chain.oid "
    "ORDER BY chain.depth DESC LIMIT 1) b "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "AND pg_catalog.pg_table_is_visible(c.oid) "
    "AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY c.relname, a.attnum";

#undef ROWFEED_IS_TYPE
#undef ROWFEED_DICTIONARY_NAME
#undef ROWFEED_NAME_TEXT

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
