// The database client layer: the operations the program calls, over one backend per engine.
//
// int results: 0 for success, -1 for failure, unless a method says otherwise. Nothing here
// prints or throws. Every failure of any object is told by the connection's LastFailure()
// (db/client/failure.h), whose text GetErrorText() gives: the one error text of the run. Some
// parameters are kept only so that each operation has the signature the program was written
// against; those say so and are ignored.
#pragma once

#include <memory>
#include <string>

#include "base/limits.h"
#include "db/client/backend.h"
#include "db/client/failure.h"
#include "db/client/row.h"

namespace rowfeed::client {

class ODynaset;
class Codec;
struct Binding;

// Starts the layer; `mode` is kept for the signature. Always 0.
int OStartup(int mode);
// Stops the layer. Nothing is left to stop: the engines end with their connections.
void OShutdown();

// The session has no engine state of its own: open and close always succeed.
class OSession {
 public:
  int Open();
  int Close();

 private:
  bool open_ = false;
};

class ODatabase {
 public:
  ODatabase();
  // Closes the connection if it is still open, without reporting.
  ~ODatabase();
  ODatabase(const ODatabase&) = delete;
  ODatabase& operator=(const ODatabase&) = delete;

  // Logs on to the engine the service name chooses. 0: logged on. -1: not logged on, nothing
  // left open, GetErrorText() tells why. `options` is kept for the signature.
  int Open(const char* serviceName, const char* userId, const char* password, int options);
  // Runs one statement in autocommit. 0: it ran and is committed; -1: it changed nothing.
  int ExecuteSQL(const char* sql);
  // The same statement (`length` bytes) with its row, the values its builder wrote into it: the
  // engine may run it with those bound, which stores the same; a failure is the text's own.
  int ExecuteSQL(const char* sql, int length, const Row& row);
  // ExecuteSQL of a constant text run again and again (ASCII, valid while the connection is
  // open): the engine may keep it prepared.
  int ExecuteKeptSQL(const char* sql);
  // How the statements for the engine logged on to spell a value's CR and LF (row.h);
  // Concatenated before Open.
  LineBreakForm LineBreaks() const;
  // 0: closed, also when never opened. -1: still open, GetErrorText() tells why.
  int Close();

  // ---- Batches: several statements in one transaction (a load that commits every N
  // records). The contracts are the backend's (db/client/backend.h): an engine may run a
  // batch's statements later than they are given, so a failure may be told by a later call;
  // the statements given to BatchExecuteSQL are numbered 1, 2, 3 ... over the connection's
  // life, one number per call whatever it returns. LastFailure() tells every failure: the
  // statement it names (or that the BEGIN, the COMMIT or the batch as a whole failed), whether
  // its batch is kept open.
  // Inside a batch every statement's constraints, deferred ones too, are checked when the
  // statement ends (so a batch fails where autocommit would), and a statement this layer
  // refuses fails in its place. A COMMIT then fails only for a reason of the moment (a
  // deadlock, a serialization failure, the connection): SettleFate() says what became of
  // its batch. The caller keeps each batch's statements until it is known committed, to run
  // them again (load/batch.cpp).

  // Opens a batch. 0, or -1 (a failure, told against the batch's first statement).
  int BeginBatch();
  // Runs one statement in the open batch, or sends it to be run. 0, or -1: it or an earlier
  // statement failed.
  int BatchExecuteSQL(const char* sql);
  // The same, with the statement's row as for ExecuteSQL.
  int BatchExecuteSQL(const char* sql, int length, const Row& row);
  // Ends the open batch with a commit that may complete later. 0: sent or done, and every
  // batch before it committed. -1: a failure.
  int CommitBatch();
  // Waits for every batch ended so far. 0: every statement given is committed.
  int SettleBatches();
  // Waits until every statement given so far has run, committing nothing. 0: none failed.
  int AwaitBatches();
  // Ends every batch with a rollback; the connection is back in autocommit. 0, or -1.
  int RollbackBatches();
  // After a batch's failure that names no statement, once, before RollbackBatches: asks the
  // engine whether the batch holding the failure's statement committed. A lost connection is
  // opened again to ask, where it can be; the calls that follow then use the new one. After
  // Unknown, LastFailure().settleQuery tells later whether that batch committed.
  using Fate = Backend::Fate;
  Fate SettleFate();

  // A text this layer refuses (one not in the file's encoding, one holding a second
  // statement) fails as the engine's refusal would: ExecuteSQL returns -1, the statement's own
  // failure; BatchExecuteSQL fails that statement in its place in the batch.

  // ---- A trial (--check): BEGIN, then ExecuteSQL runs each statement, with SAVEPOINT and
  // ROLLBACK TO around it, and a ROLLBACK ends it. Every statement's constraints, deferred
  // ones too, are checked when it ends, as autocommit's commit would check them.
  int BeginTrial();
  // After a failure with askText (a batch's statement told in its bound form), with no batch
  // open: the failure's error becomes the one the statement's text gives (Backend's).
  void TakeTextsError(const char* sql);
  // True while a transaction is open: a statement's failure may have taken the whole trial
  // back, its savepoints with it.
  bool InTransaction() const;
  // Statements of the trial judged later (the backend's contract, db/client/backend.h): sent
  // ahead under savepoints of their own, each judged in order. TrialDepth(): at most that many
  // given and not judged; 0: the engine takes none, ExecuteSQL runs each as above.
  using Verdict = Backend::Verdict;
  int TrialDepth() const;
  // Gives the statement, as ExecuteSQL takes it. 0: given; 1: not given, ExecuteSQL is to run
  // it once every statement before it is judged (a text this layer or the engine refuses, which
  // it then refuses with its own error); -1: the trial failed, GetErrorText() tells why.
  int TrialGiveSQL(const char* sql, int length, const Row& row);
  // The oldest statement given and not judged: Failed leaves it to be run again with ExecuteSQL
  // and the ones given after it to be given again; Void leaves it and the ones after it to be
  // given again; Broken sets GetErrorText().
  Verdict TrialJudge(bool wait);
  // Before the trial's ROLLBACK: drops what the engine made for the trial's statements.
  void EndTrialStatements();
  // The last failure of this connection or of a result set opened on it, its text in the
  // console's encoding: after ExecuteSQL's, whose fault it is (Blame); after a batch's, what it
  // names. Valid until the next call that fails.
  const Failure& LastFailure() const { return failure_; }
  // LastFailure()'s text; "" when nothing failed. Valid until the next call that fails.
  const char* GetErrorText() const;
  // After a failure of the statement given as `sql`, `length` and `row` (as ExecuteSQL takes
  // them): the index in `row` of the value the engine points the failure at, -1 when it
  // points at none it can place; LastFailure().columnName is the column it names, if any.
  int FailedColumn(const char* sql, int length, const Row& row);
  // Adds `line` (in the console's encoding) to LastFailure()'s text, on a line of its own.
  void AddToErrorText(const char* line);

 private:
  friend class ODynaset;
  // A failure of this layer, its `text` (UTF-8) kept in the console's encoding.
  void SetError(Blame blame, const char* text);
  // The backend's last failure, its text in the console's encoding.
  void TakeFailure();
  // The conversions of this connection, opened for the encodings in force.
  Codec& Conversions();
  // Every text bound for the engine goes through here: the UTF-8 form of `text` (in the
  // file's encoding), in a buffer of this connection, valid until the next call; nullptr with
  // the error set when it is no text in that encoding. A UTF-8 file's statements were checked
  // by the pre-scan and go as they are, unless `check`.
  const char* ForEngine(const char* text, bool check);
  // A text from the engine (UTF-8) in the file's encoding, '?' for what it cannot hold.
  void FromEngine(const char* text, std::string* out);
  enum class Route { Autocommit, Batch };
  // Every statement of the program goes to the engine through here; a batch's statement that
  // this layer refuses fails in its place in the batch.
  int SendStatement(const char* sql, Route route);
  // The same with the statement's row; the text alone when it cannot be bound.
  int SendBound(const char* sql, int length, const Row& row, Route route);
  // The bound form of the statement in binding_->bound (BindRow); false when it has none (the
  // text alone goes, and tells why).
  bool Bind(const char* sql, int length, const Row& row);
  // One of the backend's batch calls, its failure copied to the error text.
  int BatchCall(int (Backend::*call)());

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Codec> codec_;
  std::unique_ptr<Binding> binding_;  // made at the first statement with values
  Failure failure_;                   // copied from the backend at each failure
  std::string refused_;               // why ForEngine refused the last text it refused, in UTF-8
  bool backendFailure_ = false;       // failure_ is the backend's: FailedColumn may ask it
};

// The parameter of ODynaset::Open that the signature keeps; never used.
struct OSnapshotID;

// Holds the text of one field, copied when ODynaset::GetFieldValue fills it.
class OValue {
 public:
  // Valid until the holder is filled again or destroyed.
  operator const char*() const { return text_.c_str(); }

 private:
  friend class ODynaset;
  std::string text_;
};

class ODynaset {
 public:
  ODynaset();
  ~ODynaset();
  ODynaset(const ODynaset&) = delete;
  ODynaset& operator=(const ODynaset&) = delete;

  // Runs the query on a logged-on connection. 0: the rows are fetched, the first one current
  // if any. -1: no rows, the connection's GetErrorText() tells why. `options` and `snapshot`
  // are kept for the signature.
  int Open(ODatabase& database, const char* sql, int options, OSnapshotID* snapshot);
  // Fields per row; 0 when not open.
  int GetFieldCount() const;
  // 1 when no row is current (not open, empty, or past the last row), else 0.
  int IsEOF() const;
  // Copies field `index` of the current row into `value` ("" for NULL or an index out of
  // range), in the file's encoding. -1 when no row is current.
  int GetFieldValue(int index, OValue* value) const;
  // Makes the next row current. -1 when no row was current. `mode` is kept for the signature.
  int MoveNext(int mode);
  // Drops the rows. Always 0.
  int Close();

 private:
  std::unique_ptr<ResultRows> rows_;
  ODatabase* database_ = nullptr;  // the connection the rows came from
};

// Tests replace the engines: every ODatabase::Open after this call takes its backend from
// `factory` (nullptr restores the engines).
using BackendFactory = std::unique_ptr<Backend> (*)(const char* serviceName);
void SetBackendFactory(BackendFactory factory);
// The backend ODatabase::Open logs on with: the factory's when one is set, else that of the
// engine the service name reaches (EngineFor).
std::unique_ptr<Backend> MakeBackend(const char* serviceName);

}  // namespace rowfeed::client
