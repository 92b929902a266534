// A PostgreSQL session through libpq: the logon, statements in autocommit and queries. Every
// statement runs on its own; a failure keeps libpq's own message as its text. The batches
// (postgres_backend.h) build on this.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "db/client/backend.h"
#include "db/client/failure.h"
#include "db/client/postgres_libpq.h"

namespace rowfeed::client::pg {

// Every deferrable constraint checked when its statement ends, as autocommit's commit checks
// it: a batch or a trial then fails where one statement per transaction would.
inline constexpr char kImmediate[] = "SET CONSTRAINTS ALL IMMEDIATE";

class PostgresSession : public Backend {
 public:
  int Open(const char* serviceName, const char* userId, const char* password) override;
  int Execute(const char* sql) override;
  std::unique_ptr<ResultRows> Query(const char* sql) override;
  int Close() override;
  const Failure& LastFailure() const override { return failure_; }
  int BeginTrial() override;
  bool InTransaction() const override;

 protected:
  // What every connection needs before the program's first statement. 0, or -1.
  int SetUpSession();
  // A new connection with the parameters of the lost one, set up as that one was. The failure
  // stays the lost connection's. false when the server cannot be reached.
  bool Reconnect();
  int FailOpen();
  int NotConnected();
  // A statement's first line is the server's own message (the rest echoes the statement,
  // already in the log), its DETAIL and HINT added on lines of their own; a connection's
  // lines are one sentence.
  void SetError(const char* text, bool firstLineOnly);
  // The error of a statement that gave `result` (nullptr: none).
  void SetStatementError(const PGresult* result);
  // The server's DETAIL and HINT of `result`, each on a line of its own after the text.
  void AddDetailAndHint(const PGresult* result);
  // Where `result`'s error points among the statement's values (failure.h), as the server
  // tells it: its position, a bound parameter's number, the column a constraint or COPY names.
  void NoteWhere(const PGresult* result);
  // The SQLSTATE of `result` (nullptr: none) as the failure's code, and whether it is a
  // conflict (failure.h).
  void KeepState(const PGresult* result);
  // Whose fault a statement's failure is, by the failure's SQLSTATE: Every for a class of
  // failure.h's table.
  Blame StateBlame() const;
  // The same for a statement run on its own that gave `result` (nullptr: none), in doubt when
  // the connection went with it before its own error came.
  Blame ExecuteBlame(const PGresult* result) const;

  ConnPtr conn_;
  Failure failure_;
  // Sets the load's search path for the current transaction: every transaction of the load
  // runs it first.
  std::string loadPin_;
  // Reconnect reached a server other than the lost connection's (a promoted standby, another
  // cluster): a transaction id of the lost connection may be another transaction's there.
  bool otherServer_ = false;
  // Outside a transaction as the last statement left the connection (or the logon did).
  bool idle_ = true;

 private:
  int ReadSearchPath();
  // The server's identity from the result of kServerQuery (any other result: unknown).
  void NoteServer(const PGresult* result);
  // Runs one statement after `pin` (nullptr: none) in one transaction; the statement's
  // result, or the pin's when the pin failed; nullptr when the connection failed.
  ResultPtr Run(const char* pin, const char* sql);
  // The same for a text that may hold a second statement, which the extended protocol refuses:
  // the pin and the statement in a pipeline, one transaction.
  ResultPtr RunAfterPin(const char* pin, const char* sql);
  // The results of RunAfterPin up to its sync: the statement's, or the pin's when the pin
  // failed (the statement is then skipped); nullptr when the connection failed.
  ResultPtr ReadPinnedResult();

  std::string schemas_;  // the schemas an unquoted table name reaches, as a name[]
  std::string text_;     // a statement with its pin in front
  int pinChars_ = 0;     // the characters in front of the statement Run sent last
  // The server the connection reached: its system identifier and, on a primary, its timeline,
  // which a promotion changes; "" when it could not be read.
  char server_[48] = "";
};

}  // namespace rowfeed::client::pg
