// PostgreSQL batches, in libpq's pipeline mode or as COPY, and the trial statements of a check,
// over the session of postgres_session.h. One class, its methods defined by job:
//   postgres_pipeline.cpp    batches of statements in the pipeline, bound ones as prepared
//   postgres_copy_batch.cpp  batches whose records go as COPY rows
//   postgres_trial.cpp       the trial statements of a check
//   postgres_backend.cpp     what they share: failures, the fate of a lost batch, the rollback
#pragma once

#include <libpq-fe.h>
#include <stddef.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/limits.h"
#include "db/client/backend.h"
#include "db/client/bound_shape.h"
#include "db/client/postgres_copy.h"
#include "db/client/postgres_session.h"

namespace rowfeed::client::pg {

class PostgresBackend final : public PostgresSession {
 public:
  // A literal with Unicode escapes: the session keeps standard_conforming_strings on.
  LineBreakForm LineBreaks() const override { return LineBreakForm::Escaped; }

  // ---- Batches (postgres_pipeline.cpp, postgres_copy_batch.cpp): the contracts are Backend's.
  int BeginBatch() override;
  int BatchExecute(const char* sql) override;
  // A bound statement is a named prepared statement, one per pattern of value kinds, sent and
  // run in the pipeline like the text. The parameters are typed as the server types the
  // literals: a quoted value has no type (OID 0: resolved as an unknown literal is); a bare
  // integer is int4 when it fits 32 bits, else int8 when it fits 64 (so -2147483648 is int8),
  // else numeric; a decimal or exponent literal is numeric. A bound statement fails as its text
  // fails, with the server's same message (checked over a corpus of values and column types),
  // and is told as its own failure: the caller's re-run of the statements before it is of
  // their texts.
  int BatchExecuteBound(const BoundStatement& b) override;
  int CommitBatch() override;
  int SettleBatches() override;
  int AwaitBatches() override;
  int BatchRefuse(const char* why) override;
  void TakeTextsError(const char* sql) override;

  // ---- After a failure (postgres_backend.cpp).
  // The server's position or parameter number; else, for a statement that fails as a COPY row
  // failed before it (the batch run again as texts), with the same error and the same value,
  // the column COPY named.
  int FailedColumn(const BoundStatement& b) const override;
  Fate SettleFate() override;
  int RollbackBatches() override;

  // ---- Trial statements (postgres_trial.cpp).
  int TrialDepth() const override { return TrialWindow; }
  int TrialGive(const char* sql) override { return TrialSend(nullptr, sql); }
  int TrialGiveBound(const BoundStatement& b) override;
  Verdict TrialJudge(bool wait) override;
  void EndTrialStatements() override;

 private:
  // One batch in flight: what was sent for it, and how many of its results were read.
  // Its results come in the order sent: the preamble (see Preamble), the statements,
  // COMMIT, then the sync.
  struct Segment {
    long long first = 0;     // number of its first statement
    long long count = 0;     // statements sent (or refused unsent)
    long long answered = 0;  // results read, the preamble and the prepares included
    bool committed = false;  // COMMIT sent
    bool synced = false;     // the sync sent: the batch is ended
    // Prepares sent in it, by the position of their result (the preamble first).
    long long prepareAt[32] = {};
    int prepares = 0;
    int preparesTaken = 0;
    char txid[24] = "";     // its transaction id, once read
    bool decided = true;    // false until its first statement chooses its form
    bool copy = false;      // in the COPY form: pieces of one simple query each (SendPiece)
    long long inlined = 0;  // COPY form: statements that run as their texts
    bool begun = false;     // COPY form: its BEGIN has been sent
  };
  static constexpr int MaxSegments = 3;
  // Results ahead of a batch's statements: BEGIN, the search path's pin, SET CONSTRAINTS,
  // the transaction id.
  static constexpr long long Preamble = 4;

  // ---- The pipeline (postgres_pipeline.cpp)

  // Opens the open batch in the pipeline: its BEGIN and the rest of its preamble are sent.
  int StartPipelined();
  // A batch's first queries (see Preamble), sent.
  bool SendPreamble();
  // Refuses statement `number` unsent; an earlier statement that failed is the stop, if there
  // is one. The server holds its results back until asked to flush them.
  int Refuse(long long number, const char* why);
  // Sends what is buffered and reads the results that have come. With `wait`, goes on until
  // at most `keep` batches are in flight, or, with `openAnswers`, until only the open batch is
  // and that many of its results are read (the server holds them back until a flush request).
  // false when the connection failed (told as a failure).
  bool Pump(bool wait, int keep, long long openAnswers = 0);
  // The results of every query sent for the open batch so far.
  long long OpenResults() const {
    const Segment& s = segments_[segmentCount_ - 1];
    return s.count + s.prepares + Preamble;
  }
  // One result of the oldest batch in flight.
  void Take(PGresult* result);
  bool LeavePipeline();

  static constexpr int MaxTemplates = 32;
  struct Template {
    BoundShape shape;  // the statements it serves
    std::string name;  // of the prepared statement
  };
  // The prepared statement for the statement's shape, prepared now (in the pipeline) if new.
  // nullptr when no more fit: the text then runs.
  const Template* TemplateFor(const BoundStatement& b, Segment& segment);
  // Builds the template of a statement whose values stand as `slots` into templateText_ and
  // its parameter types into types_; how many parameters.
  int BuildTemplate(const BoundStatement& b, const unsigned char* slots);
  // The values of a bound statement, each with its NUL, in the order of its parameters (NULL
  // stays in the text): how many.
  int ParameterValues(const BoundStatement& b, const char** values);

  // ---- Failures (postgres_backend.cpp)

  // A new failure of the batches, told against statement `at`: the state stays until
  // RollbackBatches.
  void FailAt(Blame blame, long long at, bool named);
  // The connection is lost: what SettleFate will need to ask about the oldest batch, the only
  // one whose COMMIT can be on its way (the next is sent once it is done).
  void NoteLoss();
  // A statement's failure told by `result`: the server's first line, its DETAIL and HINT.
  void SetResultError(const PGresult* result);
  // A COPY row's failure that names its column: kept for FailedColumn.
  void KeepCopyFailure(const PGresult* result);
  // Whether the server ends the session with the error `result` (FATAL, a connection's or a
  // shutdown's SQLSTATE), or already has: whatever it answers, the oldest batch's fate is
  // asked as after a lost connection.
  bool EndsSession(const PGresult* result) const;
  // The connection is lost with `result` as its last word, which is the failure's text.
  void LoseWith(const PGresult* result);
  bool Send(const char* sql);
  bool SendPrepared(const char* name);
  // The connection failed while results were read: false, every batch gone.
  bool ConnectionLost();
  // The connection failed while `at` was sent: -1.
  int FailConnection(long long at);
  // A call out of order, told against statement `at`: -1.
  int FailBatch(const char* text, long long at);

  // ---- The COPY form (postgres_copy_batch.cpp)

  // Chooses the form of the open batch at its first statement, bound as `b`.
  int Decide(const BoundStatement& b);
  // The preamble of the COPY batch `s`, in the pipeline with a flush and no sync: its
  // transaction id is known before any of its COMMIT can be on the way, and the batch stays
  // one transaction up to one ReadyForQuery, as a pipelined batch is.
  int BeginCopyBatch(Segment& s);
  // Whether the statement's table is plain, its columns resolved as the statement resolves
  // them (prepared, never run: no privilege is needed beyond the INSERT's); fills the COPY
  // statement and the columns' kinds. One transaction in the pipeline, rolled back, one sync at
  // its end (a pooler in statement mode sees one transaction); nothing of it stays.
  bool CheckCopyTarget(const BoundStatement& b);
  // Reads the pipeline's results up to its sync (or the end of what comes), each one shown to
  // `each` first.
  template <typename Each>
  void ReadToSync(Each each);
  // The columns the statement writes: their kinds (ColumnsOf), the COPY statement and the
  // catalogue query (`plainQuery`) that tells whether their table is plain.
  bool DescribeTarget(const PGresult* described, int count, const std::string& table,
                      const std::string& columns, std::string* plainQuery);
  // The kinds of the first `count` columns of `described`, for the statements of copyHead_.
  void ColumnsOf(const PGresult* described, int count);
  // Whether a template may take the statement's values: each quoted one is stored as its
  // literal would be (ReadsItsModifier), as far as the columns of its head are known.
  bool BindsAsItsText(const BoundStatement& b) const;
  bool KnowsColumnsOf(const BoundStatement& b) const;
  // In a check, before its first statement is sent: the columns of the statement's head, from
  // its table as the statement names it (under a savepoint: nothing of it stays).
  void LearnColumns(const BoundStatement& b);
  // A statement of the COPY batch `s` that runs as its text, in its place.
  void AddToPiece(Segment& s, const char* sql);
  void ClearPiece();
  // Sends what the COPY batch `s` holds as one query, with its COMMIT when `last`, and feeds
  // its COPY statements their rows. A piece before the last is waited for; the last one's
  // results after its rows are read by FinishCopy. 0, or -1 (a failure as for the pipeline).
  int SendPiece(Segment& s, bool last);
  // Reads the results of the piece in flight, feeding each COPY its rows; with `last`, stops
  // once every COPY is fed and nothing failed (FinishCopy reads the rest).
  void ReadPiece(Segment& s, bool last);
  // Rows [from, to) of the piece to the COPY that asks for them, and the end of its data.
  bool PutRows(size_t from, size_t to);
  // One result of the COPY batch `s` other than a COPY's request for rows.
  void TakeCopyResult(const Segment& s, const PGresult* result);
  // Reads the rest of the results of the COPY batch in flight, if there is one. false: it
  // failed (told as a failure).
  bool FinishCopy();
  void DrainCopy(Segment& s);

  // ---- Trial statements (postgres_trial.cpp)

  static constexpr int TrialWindow = 256;
  // Statements per sync, and at most per group: each sync makes the server send what it has.
  static constexpr int TrialSyncEvery = 32;
  struct TrialSlot {     // a statement; its results' places are those in its group's results
    int prepareAt = -1;  // its template's prepare, when the template is new
    int statementAt = 0;
    size_t templatesBefore = 0;  // templates_ made before it
  };
  // Statements under one savepoint. Its results come in this order: the prepares of the
  // savepoint and its release when they are new, the savepoint, for each statement a prepare
  // when its template is new and the statement, then (once it is closed) the release.
  struct TrialGroup {
    int statements = 0;  // given and not judged
    int results = 0;     // sent
    int markAt = 0;
    int answered = 0;
    int failedAt = -1;    // the result that failed first, when it is the trial's failure
    bool closed = false;  // its release is sent: no more statements join it
  };

  TrialGroup& TrialGroupAt(int index) {
    return trial_.group[(trial_.groupHead + index) % TrialWindow];
  }
  // Of the statements given and not judged, the one of group `group` whose results hold `at`
  // (the first failed result), or the group's last one.
  int TrialStatementOf(int group, int at);
  // The templates that a failure at result `at` leaves prepared, `failed` being the statement
  // that holds it: a prepare that failed made nothing, those of the void ones after it never
  // ran.
  static size_t TemplatesMade(const TrialSlot& failed, int at);
  void TrialClear();
  // The oldest statement passed.
  Verdict TrialPass();
  int TrialSend(const BoundStatement* b, const char* sql);
  // Whether the trial can take one more statement: 0, or -1 with the error set.
  int TrialReady();
  // Begins the group the next statement joins: its savepoint sent, after the prepares of the
  // savepoint and its release when they are not made yet. Nothing is sent, only counted, when
  // not `sending` (a send before it failed). false when a send failed.
  bool OpenTrialGroup(bool sending);
  // Sends the statement into `slot` of the newest group `g`: prepared when `b` has a template
  // that is made or can be, else its text. false when a send failed.
  bool SendTrialStatement(const BoundStatement* b, const char* sql, TrialGroup& g, TrialSlot& slot);
  // The newest group, when open, gets its release.
  bool CloseTrialGroup();
  bool TrialSync();
  // Reads the results that have come; with `wait`, until `groups` of the oldest are answered
  // and, when that is all of them, every sync is read. false when the connection failed (the
  // error text says so).
  bool TrialRead(bool wait, int groups);
  // One result: a sync's, or one of the oldest group not answered.
  void TrialTake(PGresult* result);
  // The first `made` templates and the savepoint's statements (when prepared), deallocated
  // after the statements of `sql` (a text of several, run as one simple query inside the
  // transaction); every template is forgotten.
  void AppendDeallocations(size_t made, std::string* sql);
  bool LeaveTrialPipeline();
  // The results that have come and are not taken.
  void TrialTakeReady();
  // The connection failed under the trial: -1, and no more is read. What came before the loss
  // is taken first: those outcomes stand, and a server that ends the session says why. The
  // error text is the failed statement's when one came, else libpq's first line, as for a
  // statement that runs alone.
  int TrialLost();
  Verdict TrialBroken();

  // ---- The COPY form's state
  enum class CopyState { Unknown, Plain, NotPlain };
  // Records of one batch that COPY cannot take, beyond which the load's later batches are run
  // as pipelined statements.
  static constexpr long long MaxInlined = 16;
  CopyState copyState_ = CopyState::Unknown;
  std::string copyHead_;       // the statements' text before their first value
  std::string copyStatement_;  // COPY table(columns) FROM STDIN
  CopyColumn copyColumns_[MaxColumns] = {};
  int copyColumnCount_ = 0;
  // The columns of copyHead_ are known: their kinds, and which read a quoted parameter
  // otherwise than its literal.
  bool columnsKnown_ = false;
  bool readsModifier_[MaxColumns] = {};
  std::string copyNames_[MaxColumns];  // the columns' names as the server keeps them
  // The last COPY failure that named its column: the statement's value it names and what it
  // said of it; column -1: none.
  struct {
    int column = -1;
    char code[12] = "";
    std::string text;
    std::string value;  // as COPY read it
  } copyFailure_;
  std::string pieceSql_;         // the open COPY batch's statements not yet sent, ';' between
  std::string copyData_;         // the rows of the piece's COPY statements, one after another
  std::vector<size_t> runEnds_;  // where each COPY statement's rows end in copyData_
  bool runOpen_ = false;         // the piece's last statement is a COPY still taking rows
  int runRows_ = 0;              // rows of the open COPY statement
  int runLimit_ = 0;             // rows a COPY statement takes before the next begins (CopyRunRows)
  long long batchRows_ = 0;      // the open batch's rows in COPY form, and their bytes
  long long batchBytes_ = 0;
  bool copyPending_ = false;  // the COPY batch in flight (segments_[0]) has results unread

  // ---- Prepared statements
  static constexpr Oid Int4Oid = 23;
  static constexpr Oid Int8Oid = 20;
  static constexpr Oid NumericOid = 1700;

  std::vector<Template> templates_;
  int lastTemplate_ = 0;
  long long generation_ = 0;  // batches begun: in the names of the prepared statements
  // This run on this machine: the process and the clock when the backend was made.
  unsigned long long runId_ = static_cast<unsigned long long>(getpid()) * 1000003ULL ^
                              static_cast<unsigned long long>(time(nullptr));
  Oid types_[MaxColumns];
  char templateText_[EngineTextSize + 4 * MaxColumns + sizeof(Oid) * MaxColumns + 1];
  char parameterText_[EngineTextSize + MaxColumns];

  // ---- Batches
  long long given_ = 0;            // statements given to BatchExecute so far
  bool pipeline_ = false;          // the connection is in pipeline mode
  Segment segments_[MaxSegments];  // batches in flight, oldest first; the last may be open
  int segmentCount_ = 0;
  bool failed_ = false;  // a batch failed (failure_ tells how): the state stays until rollback
  struct {
    bool lost = false;        // the failure is the connection's: SettleFate asks, once
    bool committing = false;  // the oldest batch had its COMMIT sent, unanswered
    char txid[24] = "";       // its transaction id, when it was read
  } inDoubt_;

  // ---- Trial statements
  struct {
    TrialSlot slot[TrialWindow];  // given and not judged, from `head` on, in the order given
    int head = 0;
    int count = 0;
    TrialGroup group[TrialWindow];  // of those statements, from `groupHead` on
    int groupHead = 0;
    int groups = 0;
    int done = 0;      // of the groups, those answered
    int failed = -1;   // of the groups, the one that failed (the ones after it are void); -1: none
    int unsynced = 0;  // statements given since the last sync
    int unsyncedGroups = 0;  // groups begun since the last sync
    int alone = 0;           // the next statements given each under a savepoint of its own
    int syncs = 0;           // syncs sent and not read
    bool pipeline = false;
    bool lost = false;    // the connection failed: what was read before it still stands
    bool marked = false;  // the savepoint and its release are prepared, under these names
    char mark[64] = "";
    char release[64] = "";
  } trial_;
};

}  // namespace rowfeed::client::pg
