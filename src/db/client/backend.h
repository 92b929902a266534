// The engine under the client layer. Nothing above src/db/client sees this interface.
//
// Every method returns its result without printing anything and without throwing. A
// connection has one failure (db/client/failure.h), its error text among it; it is set by every
// failure and stays as it is until the next failure, so a success leaves the last failure (or
// an empty one when nothing failed yet).
//
// The session a backend owes the program once Open has succeeded; the program's own SQL is
// written for it and nothing else, so every engine gives the same answers to it:
// - A relation user_tab_columns, with the columns TABLE_NAME, COLUMN_NAME, DATA_TYPE and
//   COLUMN_ID (a table's columns in their own order, from 1), and REAL_TABLE_NAME and
//   REAL_COLUMN_NAME, one row per column of every table and view the user may name. A name is
//   shown in upper case when the engine, folding that upper-case form as it folds an unquoted
//   name, reaches the real name; otherwise as it really is. The REAL_ columns hold the names
//   exactly as the engine keeps them. all_tab_columns likewise for every schema, with OWNER
//   and REAL_OWNER. upper('...') in a query folds a name as the dictionary's shown names are
//   folded. DATA_TYPE is one of VARCHAR2, CHAR, CLOB, NUMBER, FLOAT, DATE, TIMESTAMP(n),
//   or the engine's own type name in upper case. Nothing of it outlives the statement or
//   transaction that reads it, and nobody else can put their own objects behind it. An engine
//   whose users own schemas adds, after those six columns of user_tab_columns, where a plain
//   name leads (db/table_origin.h: REAL_OWNER, TABLE_OWNER, OWNED, PINNED, PLAIN_OWNER).
// - to_date('text', 'mask') with the program's masks, giving a value the column's date type
//   stores.
// - A literal '...' in which a doubled apostrophe is the only escape: a backslash is an
//   ordinary byte.
// - Text in and out in UTF-8, whatever the database or the environment says.
#pragma once

#include <stddef.h>

#include <memory>

#include "base/limits.h"
#include "db/client/failure.h"
#include "db/client/row.h"

namespace rowfeed::client {

// A statement with its row's values, for an engine to run with bound values what the text
// says. Every text is UTF-8, and each value's token stands where its offset says in `sql`.
using BoundValue = RowValue;

struct BoundStatement {
  const char* sql;  // the statement as logged; what runs wherever the bound form cannot
  int length;
  int count;  // values, in the order of the text
  BoundValue value[MaxColumns];
};

// The rows of one query, all fetched when the query ran. Independent of the connection: the
// rows stay readable after the connection has closed.
class ResultRows {
 public:
  virtual ~ResultRows() = default;
  // Fields of every row, fixed for the whole result; at least 0.
  virtual int FieldCount() const = 0;
  // True when no row is current: the result was empty, or Next() has gone past the last row.
  virtual bool AtEnd() const = 0;
  // The text of field `index` of the current row, NUL-terminated; "" for NULL, for an index
  // out of range and when AtEnd(). Never null. The pointer stays valid until the next call of
  // Next() or the destruction of the rows, whichever comes first.
  virtual const char* Field(int index) const = 0;
  // Makes the next row current; does nothing when AtEnd().
  virtual void Next() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Logs on. 0: the connection is open and its session set up. -1: ErrorText() tells why and
  // nothing stays open, no file was created and nothing was written to the database; the
  // backend may be opened again.
  virtual int Open(const char* serviceName, const char* userId, const char* password) = 0;
  // Runs exactly one statement in autocommit. 0: it ran and its effect is committed. -1: it
  // was refused or failed, ErrorText() tells why, and it changed nothing (a text holding a
  // second statement is refused before any of it runs). -1 without a connection.
  virtual int Execute(const char* sql) = 0;
  // Runs one query and fetches all its rows. Non-null: the rows, owned by the caller.
  // nullptr: ErrorText() tells why (also without a connection).
  virtual std::unique_ptr<ResultRows> Query(const char* sql) = 0;
  // Closes the connection. 0: closed, also when it was never open or is already closed.
  // -1: ErrorText() tells why, and the connection stays open (a later Close may succeed).
  virtual int Close() = 0;
  // The last failure: whose fault it is, the batch statement it names, the engine's text and
  // code. Valid until the next call of any other method on this backend. Its blame is told
  // after a failure of Execute, and of a batch's statement that it names.
  virtual const Failure& LastFailure() const = 0;
  // The text of the last failure, NUL-terminated, without a trailing line feed; never null.
  const char* ErrorText() const { return LastFailure().text.c_str(); }
  // Runs the statement with its values bound where the engine stores exactly what running its
  // text stores, and runs the text itself otherwise; after a failure the text runs, so that
  // the outcome and the error are the text's own. The contract is Execute's.
  virtual int ExecuteBound(const BoundStatement& statement) { return Execute(statement.sql); }
  // Execute for a text the caller runs again and again (a trial's savepoint): `sql` stays
  // valid and unchanged while the connection is open, so the engine may keep it prepared.
  virtual int ExecuteKept(const char* sql) { return Execute(sql); }
  // How the statements written for this engine spell a value's CR and LF (row.h); fixed for
  // the engine, known without a connection.
  virtual LineBreakForm LineBreaks() const { return LineBreakForm::Concatenated; }
  // After the last failure, told for `statement` (as ExecuteBound takes it): the index of the
  // value the failure points at, -1 when it points at none this backend can place. The column
  // it names, if any, is the failure's columnName.
  virtual int FailedColumn(const BoundStatement& /*statement*/) const { return -1; }

  // ---- Batches: several statements in one transaction, for a load that commits every N
  // records. Inside a batch every statement's constraints, deferred ones too, are checked
  // when the statement ends, so a batch fails where autocommit would, never at its COMMIT for
  // a statement's sake; a COMMIT then fails only for a reason of the moment (a deadlock, a
  // serialization failure, a lock timeout, the connection). The statements given to BatchExecute
  // are numbered 1, 2, 3 ... over the life of the connection. An engine may run them later than
  // they are given (pipelining), so a failure may be told by a later call than the one that gave
  // the statement. Once any of BeginBatch, BatchExecute, CommitBatch or SettleBatches has returned
  // -1, LastFailure() describes the failure (its statement, named, keptOpen, whole), every later
  // call of those four returns -1 at once, and only RollbackBatches() (or CommitBatch() when
  // keptOpen) ends the state. Execute and Query are not used while batches are open.

  // Opens a batch: a transaction that the following statements join (until CommitBatch). 0, or
  // -1 (a failure as above, told against the batch's first statement).
  virtual int BeginBatch() = 0;
  // Runs one statement in the open batch, or sends it to be run. A text holding a second
  // statement is refused as Execute refuses it, before any of it is sent. 0: it ran, or was
  // sent; -1: it, or a statement given earlier, failed.
  virtual int BatchExecute(const char* sql) = 0;
  // The same for BatchExecute: one statement number, BatchExecute's contract. An engine that
  // cannot run the text in place of a failed bound statement (a pipeline) tells the failure
  // as the statement's own, with the error its text gets.
  virtual int BatchExecuteBound(const BoundStatement& statement) {
    return BatchExecute(statement.sql);
  }
  // Ends the open batch with a commit, which may complete later. 0: the commit ran, or was
  // sent, and every batch ended before this one is committed. -1: a failure as above.
  virtual int CommitBatch() = 0;
  // Waits until every batch ended so far is done. 0: every statement given is committed.
  virtual int SettleBatches() = 0;
  // Waits until every statement given so far has run; the open batch stays open and nothing
  // more is committed. 0: none of them failed (so far); -1: a failure as above.
  virtual int AwaitBatches() = 0;
  // A failure that keeps its batch open (keptOpen): CommitBatch commits the statements before the
  // failed one and ends the failure state, and SettleBatches confirms it. A batch that failed
  // whole (the engine ran its statements as one, where it stores the same): SettleFate is not
  // asked, and the connection serves on.
  // Ends every batch with a rollback: nothing of a batch not yet committed stays, and the
  // connection is back in autocommit, ready for Execute or a new batch. 0, or -1 when the
  // connection could not be brought back (ErrorText() tells why; Execute will fail too).
  virtual int RollbackBatches() = 0;
  // Numbers the next statement and fails it unsent, in its place in the open batch, with
  // `why` as the error text (a text the client layer refused: one it could not convert, one
  // holding a second statement). The statements given before it are as after a statement's
  // own failure: the failure names it, keptOpen tells whether they are still open.
  // Always -1; an earlier statement's failure, if one is told now, is the one described.
  virtual int BatchRefuse(const char* why) = 0;
  // After a failure with askText, with no batch open: the statement's text runs in a
  // transaction that is taken back, and when it fails on its own the failure takes its error
  // text, code and the place it points at; the rest of the failure stays, and askText is
  // cleared. Nothing of it stays.
  virtual void TakeTextsError(const char* /*sql*/) {}

  // What became of the batch that holds the failure's statement, after a failure that names no
  // statement. Asked once, before RollbackBatches. A lost connection is opened again with the
  // same parameters where the engine can, to ask whether that batch committed; the new
  // connection then serves the calls that follow. After Unknown the failure's settleQuery
  // tells later, on any connection, whether that batch committed ("" when nothing can).
  enum class Fate {
    RolledBack,  // nothing of it stays
    Committed,   // all of it stays; any batch after it is not committed
    Unknown,     // it may or may not have committed, and cannot be asked now
  };
  virtual Fate SettleFate() = 0;

  // ---- A trial (--check): a transaction whose statements are all taken back. Inside it every
  // statement's constraints, deferred ones too, are checked when the statement ends, as the
  // commit of an autocommit statement checks them: a statement that would fail at its commit
  // fails when it runs (its effect stays until the caller rolls back to a savepoint set
  // before it). Execute runs its statements; the caller ends it with a ROLLBACK.
  virtual int BeginTrial() = 0;
  // True while a transaction is open: an engine may take a whole transaction back on a
  // statement's failure, savepoints included.
  virtual bool InTransaction() const = 0;

  // ---- Trial statements judged later: an engine that can send a trial's statements ahead of
  // their outcomes. Each is given under a savepoint (of its own, or shared with the ones given
  // next to it), released after it, and judged in the order given; each sees the effects of
  // the ones before it that passed. At most
  // TrialDepth() statements are given and not judged at a time; 0 (the default): none is sent
  // ahead, and the caller runs each with Execute between savepoints of its own. Execute and
  // Query are not used while statements are given and not judged, except after Broken.

  virtual int TrialDepth() const { return 0; }
  // Gives one statement of the open trial. 0: given. 1: not given, the caller runs it with
  // Execute once every statement given before it is judged (a text that must be refused
  // there, as one holding a second statement is). -1: the trial itself failed (ErrorText()
  // tells why); nothing given and not judged will be.
  virtual int TrialGive(const char* /*sql*/) { return 1; }
  // The same with the statement's values, bound where the engine stores exactly what its text
  // stores (as BatchExecuteBound).
  virtual int TrialGiveBound(const BoundStatement& statement) { return TrialGive(statement.sql); }
  enum class Verdict {
    Pending,  // none yet (only without `wait`), or nothing was given
    Passed,   // it ran: its effect stays for the statements after it
    // It failed. Its effect is undone and its savepoint gone: the transaction is as it was
    // before it, and every statement given after it is void (nothing of it ran, no verdict
    // comes for it). The caller runs it again with Execute, which gives its own outcome and
    // error text, and then gives the void ones again.
    Failed,
    // A statement sharing its savepoint with it failed: it and every statement given after it
    // are void (nothing of them stays, no verdict comes for them), and the transaction is as it
    // was before it. The caller gives them all again, in the same order; the engine then
    // judges the ones up to the failed one each under a savepoint of its own.
    Void,
    // The trial itself failed (the connection, a savepoint, a release): ErrorText() tells why,
    // no more verdicts come, and only the ROLLBACK that ends the trial is left.
    Broken,
  };
  // The verdict on the oldest statement given and not judged; with `wait`, waits for it.
  virtual Verdict TrialJudge(bool /*wait*/) { return Verdict::Pending; }
  // Before the ROLLBACK that ends the trial: the statements given and not judged are dropped,
  // and whatever the engine made for the trial's statements goes. Never fails: what it could
  // not drop ends with the transaction or the connection.
  virtual void EndTrialStatements() {}
};

// What the program knows of an engine before it logs on: the engine table. Code above
// this layer asks here instead of reading service names itself.
// Cuts every secret (a password) out of a service name, in place, leaving what may be shown
// (in the process list); true when there was one.
using CutSecrets = bool (*)(char* service);
struct Engine {
  const char* name;  // "PostgreSQL", "SQLite"
  // A backend with no connection yet; it never fails to be made.
  std::unique_ptr<Backend> (*makeBackend)();
  // nullptr when the engine's service names hold no secrets.
  CutSecrets cutSecretsFromServiceName;
};

// The engine a service name reaches: PostgreSQL for a postgresql:// or postgres:// URI or a
// libpq keyword string (it contains '='), SQLite otherwise (also for every file: URI and
// every name that begins with '/', './' or '../').
const Engine& EngineFor(const char* serviceName);
inline bool IsPostgresService(const char* serviceName) {
  return EngineFor(serviceName).cutSecretsFromServiceName != nullptr;
}

// Backends with no connection yet; they never fail to be made.
std::unique_ptr<Backend> MakeSqliteBackend();
std::unique_ptr<Backend> MakePostgresBackend();
// The program has one thread: SQLite can leave out its global mutexes and memory statistics.
// Called once, before anything else uses SQLite; a later call changes nothing.
void ConfigureSqliteForOneThread();

}  // namespace rowfeed::client
