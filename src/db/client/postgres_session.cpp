#include "db/client/postgres_session.h"

#include <string.h>

#include <memory>
#include <string>

#include "db/client/postgres_conninfo.h"
#include "db/client/postgres_dictionary.h"
#include "db/client/postgres_lexer.h"
#include "db/client/postgres_libpq.h"

namespace rowfeed::client::pg {

namespace {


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

}  // namespace

int PostgresSession::Open(const char* serviceName, const char* userId, const char* password) {
  conn_.reset();
  if (!LoadLibpq()) {
    error_ = LibpqError();
    return -1;
  }
  const char* keywords[MaxLogonParameters];
  const char* values[MaxLogonParameters];
  LogonParameters(serviceName, userId, password, keywords, values);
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

int PostgresSession::Execute(const char* sql) {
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

std::unique_ptr<ResultRows> PostgresSession::Query(const char* sql) {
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

int PostgresSession::Close() {
  conn_.reset();
  return 0;
}

int PostgresSession::FailOpen() {
  conn_.reset();
  return -1;
}

int PostgresSession::NotConnected() {
  error_ = "not connected to the database";
  return -1;
}

namespace {

// The DETAIL and HINT lines of a statement's message, for the record of a rejected one.
void KeepDetail(const char* text, std::string* detail) {
  for (const char* p = strchr(text, '\n'); p != nullptr && p[1] != '\0'; p = strchr(p + 1, '\n')) {
    const char* line = p + 1;
    if (strncmp(line, "DETAIL:", 7) != 0 && strncmp(line, "HINT:", 5) != 0) continue;
    const char* end = strchr(line, '\n');
    if (!detail->empty()) *detail += '\n';
    detail->append(line, end ? static_cast<size_t>(end - line) : strlen(line));
  }
}

}  // namespace

void PostgresSession::SetError(const char* text, bool firstLineOnly) {
  error_.clear();
  detail_.clear();
  if (firstLineOnly) KeepDetail(text, &detail_);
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

void PostgresSession::SetStatementError(ExecStatusType status) {
  SetError(pq->PQerrorMessage(conn_.get()), true);
  // Only statuses that carry no server message (an empty statement, COPY, a query that
  // returns no rows) get here without text.
  if (error_.empty()) {
    error_ = "unexpected result: ";
    error_ += pq->PQresStatus(status);
  }
}

}  // namespace rowfeed::client::pg
