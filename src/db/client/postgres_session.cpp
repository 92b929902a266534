#include "db/client/postgres_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

#include <memory>
#include <string>

#include "base/messages.h"
#include "db/client/failed_column.h"
#include "db/client/postgres_conninfo.h"
#include "db/client/postgres_dictionary.h"
#include "db/client/postgres_lexer.h"
#include "db/client/postgres_libpq.h"

namespace rowfeed::client::pg {

namespace {

// The server's system identifier and, on a primary, its timeline (the first 8 hex digits of a
// WAL file's name; on PostgreSQL 15 the one a promotion began, before any checkpoint). Every
// role may call these; a standby may not ask for its WAL position.
constexpr char kServerQuery[] =
    "SELECT (pg_catalog.pg_control_system()).system_identifier, CASE WHEN "
    "pg_catalog.pg_is_in_recovery() THEN NULL ELSE "
    "pg_catalog.pg_walfile_name(pg_catalog.pg_current_wal_lsn()) END";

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
  failure_.Restart(Blame::Every);
  if (!LoadLibpq()) {
    failure_.text = LibpqError();
    return -1;
  }
  // libpq may read a password from the environment or ~/.pgpass, and keeps it for the life
  // of the connection: from here on no core file and no debugger of the same user.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (IsPostgresService(serviceName) && !ParsableServiceName(serviceName)) {
    failure_.text = message_text::ServiceNameUnparsable;
    return -1;
  }
  const char* keywords[MaxLogonParameters];
  const char* values[MaxLogonParameters];
  LogonParameters(serviceName, userId, password, keywords, values);
  ConnPtr conn(pq->PQconnectdbParams(keywords, values, 1));
  if (!conn) {
    failure_.text = "out of memory";
    return -1;
  }
  if (pq->PQstatus(conn.get()) != CONNECTION_OK) {
    SetError(pq->PQerrorMessage(conn.get()), false);
    return -1;
  }
  conn_ = std::move(conn);
  if (SetUpSession() != 0 || ReadSearchPath() != 0) return FailOpen();
  failure_.Restart(Blame::Every);
  failure_.text.clear();
  return 0;
}

int PostgresSession::SetUpSession() {
  // Nothing of the program goes to standard error; server notices are not its messages.
  pq->PQsetNoticeProcessor(
      conn_.get(), [](void*, const char*) {}, nullptr);

  // Doubling the apostrophe must be the only escape a literal needs.
  const char* conforming = pq->PQparameterStatus(conn_.get(), "standard_conforming_strings");
  if (conforming == nullptr || strcmp(conforming, "on") != 0) {
    if (Execute("SET standard_conforming_strings = on") != 0) return -1;
  }
  // The client layer sends UTF-8 and reads UTF-8, whatever the connection string or
  // PGCLIENTENCODING asked for.
  const char* encoding = pq->PQparameterStatus(conn_.get(), "client_encoding");
  if (encoding == nullptr || strcmp(encoding, "UTF8") != 0) {
    if (Execute("SET client_encoding = 'UTF8'") != 0) return -1;
  }
  return 0;
}

bool PostgresSession::Reconnect() {
  if (!conn_) return false;
  Failure lost = std::move(failure_);
  // libpq keeps the parameters of the logon, the password among them.
  pq->PQreset(conn_.get());
  const bool back = pq->PQstatus(conn_.get()) == CONNECTION_OK &&
                    pq->PQexitPipelineMode(conn_.get()) == 1 &&
                    pq->PQsetnonblocking(conn_.get(), 0) == 0 && SetUpSession() == 0;
  failure_ = std::move(lost);
  // Only a known difference counts: a server whose identity cannot be read keeps the old
  // trust in its answers.
  char before[sizeof server_];
  memcpy(before, server_, sizeof before);
  otherServer_ = false;
  if (!back) return false;
  idle_ = true;
  ResultPtr server(pq->PQexec(conn_.get(), kServerQuery));
  NoteServer(server.get());
  otherServer_ = before[0] != '\0' && server_[0] != '\0' && strcmp(before, server_) != 0;
  return true;
}

void PostgresSession::NoteServer(const PGresult* result) {
  server_[0] = '\0';
  if (result == nullptr || pq->PQresultStatus(result) != PGRES_TUPLES_OK ||
      pq->PQntuples(result) != 1 || pq->PQnfields(result) != 2 || pq->PQgetisnull(result, 0, 0)) {
    return;
  }
  snprintf(server_, sizeof server_, "%s/%.8s", pq->PQgetvalue(result, 0, 0),
           pq->PQgetvalue(result, 0, 1));
}

void PostgresSession::KeepState(const PGresult* result) {
  const char* state = result ? pq->PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  snprintf(failure_.code, sizeof failure_.code, "%s", state != nullptr ? state : "");
  const MomentClass* moment = PostgresMoment(failure_.code);
  failure_.conflict = moment != nullptr && moment->conflict;
}

Blame PostgresSession::StateBlame() const {
  return PostgresMoment(failure_.code) != nullptr ? Blame::Every : Blame::Record;
}

int PostgresSession::BeginTrial() {
  if (Execute("BEGIN") != 0) return -1;
  return Execute(kImmediate);
}

bool PostgresSession::InTransaction() const {
  return conn_ && pq->PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
}

// The user's own path with pg_catalog in front: the INSERT's functions, operators and casts
// are then the catalogue's, whatever the path says, while the table and whatever its
// triggers and defaults name unqualified resolve as the user set them. Set for each
// transaction (SET LOCAL's set_config), never for the session: a pooler hands the session's
// server connection to others between transactions. The schemas an unquoted table name
// then reaches, in order, are kept for the dictionary.
int PostgresSession::ReadSearchPath() {
  // The server's identity in the same round trip, as a second statement: its failure (a role
  // denied the functions, a server without them) fails no logon, it leaves the identity unknown.
  server_[0] = '\0';
  ResultPtr path;
  const std::string both =
      std::string("SELECT pg_catalog.current_setting('search_path');") + kServerQuery;
  if (pq->PQsendQuery(conn_.get(), both.c_str()) == 1) {
    for (ResultPtr r(pq->PQgetResult(conn_.get())); r; r.reset(pq->PQgetResult(conn_.get()))) {
      if (!path) {
        path = std::move(r);
      } else {
        NoteServer(r.get());
      }
    }
  }
  if (!path || pq->PQresultStatus(path.get()) != PGRES_TUPLES_OK ||
      pq->PQntuples(path.get()) != 1) {
    SetStatementError(path.get());
    return -1;
  }
  const std::string loadPath = std::string("pg_catalog, ") + pq->PQgetvalue(path.get(), 0, 0);
  loadPin_ = "SELECT pg_catalog.set_config('search_path', '";
  for (char c : loadPath) {
    if (c == '\'') loadPin_ += '\'';
    loadPin_ += c;
  }
  loadPin_ += "', true)";
  ResultPtr schemas =
      Run(loadPin_.c_str(), "SELECT pg_catalog.current_schemas(true)::pg_catalog.text");
  if (!schemas || pq->PQresultStatus(schemas.get()) != PGRES_TUPLES_OK ||
      pq->PQntuples(schemas.get()) != 1) {
    SetStatementError(schemas.get());
    return -1;
  }
  schemas_ = pq->PQgetvalue(schemas.get(), 0, 0);
  return 0;
}

ResultPtr PostgresSession::Run(const char* pin, const char* sql) {
  // Inside a transaction block the pin of its BEGIN holds; a block in error would refuse it.
  if (pq->PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) pin = nullptr;
  pinChars_ = 0;
  // The server splits a text into statements only at ';'. Without that byte the text holds
  // at most one statement, and the simple protocol spares the server the extended one's
  // extra steps; one Query message of several statements is one transaction. Any other text
  // goes the extended way, which refuses a second statement, in a pipeline that makes the
  // pin and the statement one transaction.
  if (strchr(sql, ';') == nullptr) {
    if (pin == nullptr) return ResultPtr(pq->PQexec(conn_.get(), sql));
    // Once per record: the buffer keeps its size from one statement to the next.
    text_.assign(pin);
    text_ += ';';
    for (const char* p = text_.c_str(); *p != '\0'; ++p) {
      if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++pinChars_;
    }
    text_ += sql;
    return ResultPtr(pq->PQexec(conn_.get(), text_.c_str()));
  }
  if (pin == nullptr) {
    return ResultPtr(pq->PQexecParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
  }
  return RunAfterPin(pin, sql);
}

ResultPtr PostgresSession::RunAfterPin(const char* pin, const char* sql) {
  PGconn* conn = conn_.get();
  if (pq->PQenterPipelineMode(conn) != 1) return nullptr;
  ResultPtr kept;
  if (pq->PQsendQueryParams(conn, pin, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      pq->PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      pq->PQpipelineSync(conn) == 1) {
    kept = ReadPinnedResult();
  }
  if (pq->PQexitPipelineMode(conn) != 1) kept.reset();
  return kept;
}

ResultPtr PostgresSession::ReadPinnedResult() {
  PGconn* conn = conn_.get();
  ResultPtr kept;
  int answered = 0;
  for (;;) {
    ResultPtr result(pq->PQgetResult(conn));
    if (!result) {
      if (pq->PQstatus(conn) != CONNECTION_OK) return kept;
      continue;
    }
    const ExecStatusType status = pq->PQresultStatus(result.get());
    if (status == PGRES_PIPELINE_SYNC) return kept;
    ++answered;
    if (answered == 2 && status == PGRES_PIPELINE_ABORTED) continue;
    if (answered == 2 || status != PGRES_TUPLES_OK) kept = std::move(result);
  }
}

int PostgresSession::Execute(const char* sql) {
  if (!conn_) return NotConnected();
  // Lost after a statement whose outcome came, outside a transaction: nothing is in doubt,
  // and a new connection serves on.
  if (pq->PQstatus(conn_.get()) != CONNECTION_OK && idle_) Reconnect();
  if (strchr(sql, ';') != nullptr && !HoldsOneStatement(sql)) {
    failure_.Restart(Blame::Record);
    failure_.blame = ExecuteBlame(nullptr);
    failure_.text = MultipleCommands;
    return -1;
  }
  ResultPtr result = Run(loadPin_.empty() ? nullptr : loadPin_.c_str(), sql);
  if (pq->PQstatus(conn_.get()) == CONNECTION_OK) {
    idle_ = pq->PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
  }
  ExecStatusType status = result ? pq->PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return 0;
  failure_.Restart(Blame::Record);
  KeepState(result.get());
  failure_.blame = ExecuteBlame(result.get());
  // What became of it is not known: no new connection is made behind the caller's back.
  if (failure_.blame == Blame::Doubt) idle_ = false;
  SetStatementError(result.get());
  // The server counts from the start of what it got: the pin in front of the statement too.
  failure_.position = failure_.position > pinChars_ ? failure_.position - pinChars_ : 0;
  return -1;
}

Blame PostgresSession::ExecuteBlame(const PGresult* result) const {
  if (!conn_ || pq->PQstatus(conn_.get()) != CONNECTION_OK) {
    // The statement's own error came: it changed nothing, whatever became of the connection.
    const char* severity =
        result != nullptr ? pq->PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
    if (severity == nullptr || strcmp(severity, "ERROR") != 0) return Blame::Doubt;
  }
  return StateBlame();
}

std::unique_ptr<ResultRows> PostgresSession::Query(const char* sql) {
  if (!conn_) {
    NotConnected();
    return nullptr;
  }
  if (strchr(sql, ';') != nullptr && !HoldsOneStatement(sql)) {
    failure_.Restart(Blame::Record);
    failure_.text = MultipleCommands;
    return nullptr;
  }
  // The dictionary and the program's query around it resolve nothing outside the catalogue.
  std::string text;
  DictionaryQuery(schemas_.c_str(), sql, &text);
  ResultPtr result =
      Run("SELECT pg_catalog.set_config('search_path', 'pg_catalog, pg_temp', true)", text.c_str());
  ExecStatusType status = result ? pq->PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK) {
    failure_.Restart(Blame::Record);
    KeepState(result.get());
    failure_.blame = ExecuteBlame(result.get());
    SetStatementError(result.get());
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
  failure_.Restart(Blame::Every);
  failure_.text = "not connected to the database";
  return -1;
}

void PostgresSession::SetError(const char* text, bool firstLineOnly) {
  failure_.text.clear();
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\n') {
      failure_.text += *p;
      continue;
    }
    if (firstLineOnly) break;
    while (p[1] == '\t' || p[1] == ' ') ++p;
    if (p[1] != '\0' && !failure_.text.empty()) failure_.text += ' ';
  }
}

// A duplicate key's DETAIL says which key. Taken from the fields, not from the message's
// text, whose labels follow the server's language; its other lines (the statement's position,
// CONTEXT) repeat what the log holds.
void PostgresSession::AddDetailAndHint(const PGresult* result) {
  if (result == nullptr || failure_.text.empty()) return;
  if (const char* detail = pq->PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    failure_.text += "\nDETAIL:  ";
    failure_.text += detail;
  }
  if (const char* hint = pq->PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) {
    failure_.text += "\nHINT:  ";
    failure_.text += hint;
  }
  while (!failure_.text.empty() && failure_.text.back() == '\n') failure_.text.pop_back();
}

void PostgresSession::SetStatementError(const PGresult* result) {
  // The result's own text while the connection stands: one read in a pipeline is gone from
  // the connection once it leaves the pipeline. Else the connection's: a pooler's or the
  // server's FATAL comes before libpq's own line about the closed connection, which is all
  // the result would tell.
  const char* own = result != nullptr ? pq->PQresultErrorMessage(result) : "";
  const bool standing = pq->PQstatus(conn_.get()) == CONNECTION_OK;
  SetError(standing && own[0] != '\0' ? own : pq->PQerrorMessage(conn_.get()), true);
  if (failure_.text.empty()) SetError(own, true);
  AddDetailAndHint(result);
  NoteWhere(result);
  // Only statuses that carry no server message (an empty statement, COPY, a query that
  // returns no rows) get here without text.
  if (failure_.text.empty()) {
    failure_.text = "unexpected result: ";
    failure_.text +=
        pq->PQresStatus(result != nullptr ? pq->PQresultStatus(result) : PGRES_FATAL_ERROR);
  }
}

void PostgresSession::NoteWhere(const PGresult* result) {
  failure_.position = failure_.parameter = 0;
  failure_.columnName.clear();
  if (result == nullptr) return;
  if (const char* position = pq->PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION)) {
    failure_.position = atoi(position);
  }
  const char* context = pq->PQresultErrorField(result, PG_DIAG_CONTEXT);
  failure_.parameter = ParameterOfContext(context);
  if (const char* column = pq->PQresultErrorField(result, PG_DIAG_COLUMN_NAME)) {
    failure_.columnName = column;
  } else {
    ColumnOfCopyContext(context, &failure_.columnName, nullptr);
  }
}

}  // namespace rowfeed::client::pg
