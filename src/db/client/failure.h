// What a failure of the client layer tells its caller and the report, as one value: filled when
// a call fails, left as it is by a success.
#pragma once

#include <string.h>

#include <string>

#include "base/limits.h"

namespace rowfeed::client {

// Whose fault a failure is.
enum class Blame : unsigned char {
  // The statement's own: another statement may well pass.
  Record,
  // Any statement would meet it: a privilege the account lacks, a read-only transaction, the
  // engine's or the connection's state, a batch's BEGIN or COMMIT, a call this layer refuses.
  Every,
  // The connection was lost while the statement, or its batch's COMMIT, ran: it may have
  // committed all the same. For a batch, SettleFate tells what became of it.
  Doubt,
};

struct Failure {
  Blame blame = Blame::Every;

  // ---- Batches, whose statements are numbered 1, 2, 3 ... over the connection's life.
  // The statement that failed when `named`; else the last of the batch whose BEGIN or COMMIT
  // failed or whose connection was lost. 0 when no batch failed.
  long long statement = 0;
  // The failure is statement `statement`'s own (it may still blame Every: a privilege).
  bool named = false;
  // Named: the engine undid only that statement and its batch is still open with the statements
  // before it; CommitBatch commits those.
  bool keptOpen = false;
  // Not named: the batch ran in a form that names no failing statement and nothing of it stays;
  // its statements, run again as their texts, tell which fails.
  bool whole = false;

  // The engine's text with its DETAIL and HINT lines, or this layer's: a backend's in UTF-8,
  // ODatabase's in the console's encoding. Written only when a call fails.
  std::string text;
  // The engine's code for it, "" when it gave none: PostgreSQL's SQLSTATE, SQLite's extended
  // result code in decimal.
  char code[12] = "";
  // After SettleFate said Unknown: the query that tells later, on any connection, whether the
  // batch committed (the engine's own, in UTF-8 ASCII); "" when there is none.
  char settleQuery[DoubtQuerySize] = "";
  // After SettleFate said Unknown: the server reached again is not the one the batch ran on (a
  // failover, another cluster), where its transaction id may name another transaction, so
  // settleQuery's "committed" there proves nothing.
  bool otherServer = false;
  // A serialization failure or a deadlock (blame Every): the engine took the whole transaction
  // back, the connection stands, and the same statements run again may pass.
  bool conflict = false;
  // Named: told in a form whose error may be another than the text's, for a record with two
  // faults (a prepared statement reads its values and plans them otherwise); the text's own is
  // the one to report (ODatabase::TakeTextsError).
  bool askText = false;
  // Where the engine points the failure among the statement's values, as it tells it, for
  // FailedColumn (backend.h): a character position in the statement's text (from 1), a bound
  // parameter's number (from 1), 0 when it told none; and the column it names as the engine
  // keeps it (a constraint's column, COPY's), "" when none: in UTF-8 from a backend, in the
  // file's encoding from ODatabase.
  int position = 0;
  int parameter = 0;
  std::string columnName;

  // A new failure, with nothing known of it but `b`; the text stays until it is written.
  void Restart(Blame b) {
    blame = b;
    statement = 0;
    named = keptOpen = whole = conflict = askText = otherServer = false;
    position = parameter = 0;
    columnName.clear();
    code[0] = '\0';
    settleQuery[0] = '\0';
  }
  // The same failure as `from`, whose text and column name the caller writes in its own
  // encoding.
  void CopyAllButText(const Failure& from) {
    blame = from.blame;
    statement = from.statement;
    named = from.named;
    keptOpen = from.keptOpen;
    whole = from.whole;
    conflict = from.conflict;
    askText = from.askText;
    position = from.position;
    parameter = from.parameter;
    memcpy(code, from.code, sizeof code);
    memcpy(settleQuery, from.settleQuery, sizeof settleQuery);
    otherServer = from.otherServer;
  }
  // A new failure of a batch, told against `at`.
  void RestartAt(Blame b, long long at, bool isNamed) {
    Restart(b);
    statement = at;
    named = isNamed;
  }
};

// Failures that no value of a record brings about, by the engine's code, whichever statement
// got them: they stop the load (--max-errors never rejects them), and a conflict is run again.
// One row a class; a row names PostgreSQL's SQLSTATE (a class of two characters or a whole
// code), SQLite's primary result code, or both where they mean the same.
struct MomentClass {
  const char* sqlstate;  // "" when PostgreSQL has none
  int sqlite;            // 0 when SQLite has none
  bool conflict;         // the engine took the transaction back: see Failure::conflict
};
inline constexpr MomentClass kMomentClasses[] = {
    {"40", 0, true},      // transaction rollback: serialization failure, deadlock
    {"55P03", 5, false},  // lock not available: lock timeout; SQLITE_BUSY
    {"", 6, false},       // SQLITE_LOCKED
    {"53", 13, false},    // insufficient resources: disk full; SQLITE_FULL
    {"53200", 7, false},  // out of memory; SQLITE_NOMEM
    {"57", 0, false},     // operator intervention: cancel, shutdown, termination
    {"08", 0, false},     // the connection
    {"25", 8, false},     // the transaction's state, read-only; SQLITE_READONLY
    {"58", 10, false},    // system error, I/O; SQLITE_IOERR
    {"XX", 11, false},    // internal error, corruption; SQLITE_CORRUPT
    {"", 26, false},      // SQLITE_NOTADB
    {"", 14, false},      // SQLITE_CANTOPEN
    {"42501", 3, false},  // a privilege the account lacks; SQLITE_PERM
    {"", 23, false},      // SQLITE_AUTH
};

// The class of a PostgreSQL SQLSTATE; nullptr when the failure may be the record's.
inline const MomentClass* PostgresMoment(const char* sqlstate) {
  for (const MomentClass& m : kMomentClasses) {
    const size_t n = strlen(m.sqlstate);
    if (n > 0 && strncmp(sqlstate, m.sqlstate, n) == 0 && (n == 2 || sqlstate[n] == '\0')) {
      return &m;
    }
  }
  return nullptr;
}

// The class of an SQLite result code, extended or not; nullptr as above.
constexpr const MomentClass* SqliteMoment(int code) {
  for (const MomentClass& m : kMomentClasses) {
    if (m.sqlite != 0 && (code & 0xff) == m.sqlite) return &m;
  }
  return nullptr;
}

}  // namespace rowfeed::client
