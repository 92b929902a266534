// PostgreSQL through libpq. Every statement runs on its own in autocommit; a failure keeps
// libpq's own message as the connection's error text.
#include <dlfcn.h>
#include <errno.h>
#include <libpq-fe.h>
#include <poll.h>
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
  X(PQconsumeInput) \
  X(PQenterPipelineMode) \
  X(PQerrorMessage) \
  X(PQexec) \
  X(PQexecParams) \
  X(PQexitPipelineMode) \
  X(PQfinish) \
  X(PQflush) \
  X(PQgetResult) \
  X(PQgetisnull) \
  X(PQgetvalue) \
  X(PQisBusy) \
  X(PQnfields) \
  X(PQntuples) \
  X(PQparameterStatus) \
  X(PQpipelineSync) \
  X(PQresStatus) \
  X(PQresultErrorMessage) \
  X(PQresultStatus) \
  X(PQsendFlushRequest) \
  X(PQsendQueryParams) \
  X(PQsetNoticeProcessor) \
  X(PQsetnonblocking) \
  X(PQsocket) \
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


constexpr const char* MultipleCommands =
    "the text holds multiple commands: only one statement may be executed at a time";

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Past a comment starting at p ("--" or "/*", nested as the server nests them); p itself when
// none starts there.
const char* SkipComment(const char* p) {
  if (p[0] == '-' && p[1] == '-') {
    while (*p != '\0' && *p != '\n') ++p;
    return p;
  }
  if (p[0] != '/' || p[1] != '*') return p;
  int depth = 0;
  while (*p != '\0') {
    if (p[0] == '/' && p[1] == '*') {
      ++depth;
      p += 2;
    } else if (p[0] == '*' && p[1] == '/') {
      p += 2;
      if (--depth == 0) return p;
    } else {
      ++p;
    }
  }
  return p;
}

// Whether the server reads the text as at most one statement: a ';' outside literals, quoted
// names and comments may be followed only by blanks, comments and more ';'. Read as the server
// reads it with standard_conforming_strings on (a backslash escapes only in E'...').
bool HoldsOneStatement(const char* sql) {
  const char* p = sql;
  while (*p != '\0') {
    const char c = *p;
    if (c == '\'' || c == '"') {
      const bool escapes = c == '\'' && p > sql && (p[-1] == 'E' || p[-1] == 'e') &&
                           (p - 1 == sql || !IsNameByte(p[-2]));
      for (++p; *p != '\0'; ++p) {
        if (escapes && *p == '\\' && p[1] != '\0') {
          ++p;
        } else if (*p == c) {
          if (p[1] != c) break;
          ++p;
        }
      }
      if (*p != '\0') ++p;
    } else if (c == '$' && (p == sql || !IsNameByte(p[-1])) && !(p[1] >= '0' && p[1] <= '9')) {
      // A dollar quote $tag$ ... $tag$ (the tag may be empty); anything else is a name byte.
      const char* tagEnd = p + 1;
      while (IsNameByte(*tagEnd) && *tagEnd != '$') ++tagEnd;
      if (*tagEnd != '$') {
        p = tagEnd;
        continue;
      }
      const size_t tagLength = static_cast<size_t>(tagEnd - p) + 1;
      const char* close = tagEnd + 1;
      while (*close != '\0' && (*close != '$' || strncmp(close, p, tagLength) != 0)) ++close;
      p = *close == '\0' ? close : close + tagLength;
    } else if (SkipComment(p) != p) {
      p = SkipComment(p);
    } else if (c == ';') {
      for (;;) {
        while (IsBlank(*p) || *p == ';') ++p;
        const char* after = SkipComment(p);
        if (after == p) break;
        p = after;
      }
      return *p == '\0';
    } else {
      ++p;
    }
  }
  return true;
}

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
    if (strchr(sql, ';') != nullptr && !HoldsOneStatement(sql)) {
      error_ = MultipleCommands;
      return -1;
    }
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

  const char* ErrorDetail() const override { return detail_.c_str(); }

  bool ConnectionLost() const override {
    return !conn_ || pq->PQstatus(conn_.get()) != CONNECTION_OK;
  }

  // ---- Batches in libpq's pipeline mode: BEGIN, the statements and COMMIT are sent without
  // waiting, with one sync per batch, and the results are read as they come while the next
  // batch is sent. A batch's COMMIT is sent only once the batch before it is known committed,
  // so a failure never leaves a later batch committed. After an error the server skips
  // everything up to the batch's sync and the open transaction stays aborted until ROLLBACK.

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
    if (!Send("BEGIN")) return FailConnection(s.first);
    return 0;
  }

  int BatchExecute(const char* sql) override {
    const long long number = ++given_;
    if (failed_) return -1;
    if (segmentCount_ == 0 || segments_[segmentCount_ - 1].synced) {
      return FailBatch("no batch is open", number, false);
    }
    if (strchr(sql, ';') != nullptr && !HoldsOneStatement(sql)) {
      // Refused unsent; an earlier statement that failed is the stop, if there is one. The
      // server holds its results back until asked to flush them.
      if (pq->PQsendFlushRequest(conn_.get()) != 1) return FailConnection(number);
      if (!Pump(true, 0, true) || failed_) return -1;
      failed_ = true;
      failedAt_ = number;
      failedItself_ = true;
      error_ = MultipleCommands;
      return -1;
    }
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
  // Its results come in the order sent: BEGIN, the statements, COMMIT, then the sync.
  struct Segment {
    long long first = 0;     // number of its first statement
    long long count = 0;     // statements sent (or refused unsent)
    long long answered = 0;  // results read, BEGIN included
    bool committed = false;  // COMMIT sent
    bool synced = false;     // the sync sent: the batch is ended
  };
  static constexpr int MaxSegments = 3;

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
      if (openAnswered && segmentCount_ == 1 && segments_[0].answered >= segments_[0].count + 1) {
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
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || failed_) return;
    if (status == PGRES_PIPELINE_ABORTED) return;
    failed_ = true;
    if (position >= 1 && position <= s.count) {
      failedAt_ = s.first + position - 1;
      failedItself_ = true;
    } else {
      failedAt_ = position == 0 ? s.first : s.first + s.count - 1;
      failedItself_ = false;
    }
    SetError(pq->PQresultErrorMessage(result), true);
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
    return -1;
  }

  int FailBatch(const char* text, long long at, bool itself) {
    failed_ = true;
    failedAt_ = at;
    failedItself_ = itself;
    error_ = text;
    return -1;
  }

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
    detail_.clear();
    if (firstLineOnly) KeepDetail(text);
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

  // The DETAIL and HINT lines of a statement's message, for the record of a rejected one.
  void KeepDetail(const char* text) {
    for (const char* p = strchr(text, '\n'); p != nullptr && p[1] != '\0';
         p = strchr(p + 1, '\n')) {
      const char* line = p + 1;
      if (strncmp(line, "DETAIL:", 7) != 0 && strncmp(line, "HINT:", 5) != 0) continue;
      const char* end = strchr(line, '\n');
      if (!detail_.empty()) detail_ += '\n';
      detail_.append(line, end ? static_cast<size_t>(end - line) : strlen(line));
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
  std::string detail_;  // see ErrorDetail()

  // ---- batches
  long long given_ = 0;          // statements given to BatchExecute so far
  bool pipeline_ = false;        // the connection is in pipeline mode
  Segment segments_[MaxSegments];  // batches in flight, oldest first; the last may be open
  int segmentCount_ = 0;
  bool failed_ = false;          // a batch failed: the state stays until RollbackBatches
  long long failedAt_ = 0;       // see FailedAt()
  bool failedItself_ = false;    // see FailedItself()
};

}  // namespace

std::unique_ptr<Backend> MakePostgresBackend() { return std::make_unique<PostgresBackend>(); }

}  // namespace rowfeed::client
