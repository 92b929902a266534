// The embedded engine: one SQLite connection per ODatabase, in autocommit.
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/limits.h"
#include "db/client/backend.h"
#include "db/client/bound_shape.h"
#include "db/client/failed_column.h"
#include "db/client/failure.h"
#include "db/client/sqlite_connection.h"

namespace rowfeed::client {
namespace {

// failure.h names SQLite's codes by their numbers (a code it lacks fails to compile here).
constexpr bool Named(int code) { return SqliteMoment(code)->sqlite == (code & 0xff); }
static_assert(Named(SQLITE_BUSY) && Named(SQLITE_LOCKED) && Named(SQLITE_FULL) &&
                  Named(SQLITE_NOMEM) && Named(SQLITE_READONLY) && Named(SQLITE_IOERR_WRITE) &&
                  Named(SQLITE_CORRUPT) && Named(SQLITE_NOTADB) && Named(SQLITE_CANTOPEN) &&
                  Named(SQLITE_PERM) && Named(SQLITE_AUTH),
              "failure.h's SQLite codes");

constexpr const char* OneStatementOnly = "only one statement may be executed at a time";
constexpr const char* NoStatement = "no SQL statement to execute";
constexpr const char* NotLoggedOn = "not logged on";

// Prepared forms of the load's statements, one per pattern of value kinds: a table of 8
// columns with NULLs in 3 of them has 8 at most. Beyond this the text runs as it is.
constexpr int MaxTemplates = 32;
// The template of a statement: its text with each value but NULL a parameter, and the CAST
// around a number's (at most 16 bytes for a token of 1).
constexpr int TemplateSize = EngineTextSize + 16 * MaxColumns;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The blanks of SQLite's tokenizer.
bool OnlyBlanks(const char* text) {
  for (; *text != '\0'; ++text) {
    const char c = *text;
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return true;
}

class SqliteRows : public ResultRows {
 public:
  SqliteRows(int fieldCount, std::vector<std::string> cells)
      : fieldCount_(fieldCount), cells_(std::move(cells)) {}

  int FieldCount() const override { return fieldCount_; }
  bool AtEnd() const override { return fieldCount_ == 0 || next_ >= cells_.size(); }
  const char* Field(int index) const override {
    if (AtEnd() || index < 0 || index >= fieldCount_) return "";
    return cells_[next_ + static_cast<size_t>(index)].c_str();
  }
  void Next() override {
    if (!AtEnd()) next_ += static_cast<size_t>(fieldCount_);
  }

 private:
  int fieldCount_;
  std::vector<std::string> cells_;  // row after row
  size_t next_ = 0;                 // first cell of the current row
};

class SqliteBackend : public Backend {
 public:
  int Open(const char* serviceName, const char* userId, const char* password) override {
    // A connection's prepared statements go before it.
    templates_.clear();
    for (Statement& s : savepoint_) s.reset();
    schemaQuery_.reset();
    ForgetKept();
    db_.reset();
    std::string why;
    if (OpenDatabase(serviceName, userId, password, &db_, &journalModeFound_, &why) != 0) {
      return Fail(why.c_str(), Blame::Every);
    }
    return 0;
  }

  // A bound statement stores what its text stores: a quoted value binds as text; an integer
  // that fits 64 bits (leading zeros and '+' included) as that integer, as SQLite reads the
  // literal; any other bare literal binds its text inside CAST(? AS REAL), so that SQLite's own
  // conversion makes the value (a strtod double differs: SQLite's is not correctly rounded);
  // NULL stays. Binding every value as text would not be the same: a trigger on a view sees
  // TEXT '0' where the literal gives INTEGER 0.
  int ExecuteBound(const BoundStatement& statement) override {
    const bool inTransaction = db_ && sqlite3_get_autocommit(db_.get()) == 0;
    const int ran = TryBound(statement);
    if (ran == 0) return 0;
    if (ran == LeftViolation) return -1;
    // Nothing of it stayed and the text runs in its place, unless the failure took an open
    // transaction back with it (ON CONFLICT ROLLBACK, RAISE(ROLLBACK), a full disk), as the
    // text's would: the text would then run on its own and commit.
    if (inTransaction && sqlite3_get_autocommit(db_.get()) != 0) return -1;
    return Execute(statement.sql);
  }

  // The hot path of a load, once per record: nothing is allocated here unless it fails.
  int Execute(const char* sql) override {
    leftViolation_ = false;
    Statement statement;
    if (Prepare(sql, &statement) != 0) return -1;
    return Run(statement.get());
  }

  int ExecuteKept(const char* sql) override {
    leftViolation_ = false;
    if (!db_) return Fail(NotLoggedOn, Blame::Every);
    KeptStatement* free = nullptr;
    for (KeptStatement& k : kept_) {
      if (k.sql == sql) {
        const int ran = Run(k.statement.get());
        sqlite3_reset(k.statement.get());
        return ran;
      }
      if (k.sql == nullptr && free == nullptr) free = &k;
    }
    if (free == nullptr) return Execute(sql);
    Statement statement;
    if (Prepare(sql, &statement) != 0) return -1;
    free->sql = sql;
    free->statement = std::move(statement);
    const int ran = Run(free->statement.get());
    sqlite3_reset(free->statement.get());
    return ran;
  }

 private:
  // Runs a prepared statement to its end, as Execute tells it.
  int Run(sqlite3_stmt* statement) {
    // Inside a transaction SQLite checks a deferred key only at COMMIT; a statement that leaves
    // one unresolved, where none was before, fails here as its own commit would fail.
    const bool inTransaction = sqlite3_get_autocommit(db_.get()) == 0;
    const bool clean = !inTransaction || !Unresolved();
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      const int code = sqlite3_extended_errcode(db_.get());
      return Fail(sqlite3_errmsg(db_.get()), Blame::Record, code);
    }
    if (inTransaction && clean && Unresolved()) {
      leftViolation_ = true;
      return Fail("FOREIGN KEY constraint failed", Blame::Record, SQLITE_CONSTRAINT_FOREIGNKEY);
    }
    return 0;
  }

 public:
  std::unique_ptr<ResultRows> Query(const char* sql) override {
    Statement statement;
    if (Prepare(sql, &statement) != 0) return nullptr;
    const int fieldCount = sqlite3_column_count(statement.get());
    std::vector<std::string> cells;
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
      for (int i = 0; i < fieldCount; ++i) {
        const unsigned char* text = sqlite3_column_text(statement.get(), i);
        cells.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    if (rc != SQLITE_DONE) {
      const int code = sqlite3_extended_errcode(db_.get());
      Fail(sqlite3_errmsg(db_.get()), Blame::Record, code);
      return nullptr;
    }
    return std::make_unique<SqliteRows>(fieldCount, std::move(cells));
  }

  int Close() override {
    if (!db_) return 0;
    templates_.clear();
    for (Statement& s : savepoint_) s.reset();
    schemaQuery_.reset();
    ForgetKept();
    const int synced = SyncJournal();
    if (synced != SQLITE_OK) return Fail(sqlite3_errstr(synced), Blame::Every, synced);
    RestoreJournalMode();
    if (sqlite3_close_v2(db_.get()) != SQLITE_OK) return FailOfEngine(Blame::Every);
    static_cast<void>(db_.release());  // closed above
    return 0;
  }

  const Failure& LastFailure() const override { return failure_; }

  // Statements run as they are given; BEGIN waits for the batch's first statement, so that
  // a batch that stays empty costs nothing. A deferred BEGIN takes the write lock at the first
  // statement, which then waits for another writer as an autocommit statement would.
  int BeginBatch() override {
    if (failed_) return -1;
    beginDue_ = true;
    return 0;
  }

  int BatchExecute(const char* sql) override { return BatchRun(sql, nullptr); }
  int BatchExecuteBound(const BoundStatement& statement) override {
    return BatchRun(statement.sql, &statement);
  }

 private:
  int BatchRun(const char* sql, const BoundStatement* bound) {
    const long long number = ++given_;
    if (failed_) return -1;
    if (beginDue_) {
      if (!db_) return FailBatch(NotLoggedOn, number);
      beginDue_ = false;
      if (sqlite3_exec(db_.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return FailBatch(sqlite3_errmsg(db_.get()), number);
      }
      schemaRead_ = false;
      failFree_ = false;
    }
    const int ran = bound != nullptr ? TryBound(*bound, !failFree_) : -1;
    if (ran == 0) {
      NoteSchema();
      return 0;
    }
    // A bound statement that failed is undone when the transaction is still open: the text
    // then runs in its place and decides, as it would alone. Else the failure is the
    // transaction's, or the key it left unresolved, as the text would have left it.
    const bool textRuns = bound == nullptr || (ran != LeftViolation && InTransaction());
    if (textRuns && Execute(sql) == 0) {
      NoteSchema();
      return 0;
    }
    failed_ = true;
    failure_.statement = number;
    failure_.named = true;
    // Most failures undo the statement alone; SQLITE_FULL, SQLITE_NOMEM or a conflict clause
    // ROLLBACK undo the whole transaction; a key left unresolved stays with its statement.
    failure_.keptOpen = db_ && sqlite3_get_autocommit(db_.get()) == 0 && !leftViolation_;
    return -1;
  }

 public:
  int BatchRefuse(const char* why) override {
    const long long number = ++given_;
    if (failed_) return -1;
    // Nothing of it ran: the batch stays as the statements before it left it.
    Fail(why, Blame::Record);
    failed_ = true;
    failure_.statement = number;
    failure_.named = true;
    failure_.keptOpen = true;
    return -1;
  }

  // A failed COMMIT leaves the transaction open or rolls it back; either way nothing of it
  // stays once RollbackBatches has run.
  Fate SettleFate() override {
    failure_.settleQuery[0] = '\0';
    return Fate::RolledBack;
  }

  int BeginTrial() override { return Execute("BEGIN"); }

  bool InTransaction() const override { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }

  int CommitBatch() override {
    if (failed_) {
      if (!failure_.keptOpen) return -1;
      failed_ = false;
    }
    if (beginDue_) {
      beginDue_ = false;
      return 0;
    }
    if (!db_) return FailBatch(NotLoggedOn, given_);
    if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return FailBatch(sqlite3_errmsg(db_.get()), given_);
    }
    return 0;
  }

  int SettleBatches() override { return failed_ ? -1 : 0; }
  int AwaitBatches() override { return failed_ ? -1 : 0; }

  int RollbackBatches() override {
    failed_ = false;
    beginDue_ = false;
    if (!db_ || sqlite3_get_autocommit(db_.get()) != 0) return 0;
    if (sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return FailOfEngine(Blame::Every);
    }
    return 0;
  }

 private:
  struct Template {
    BoundShape shape;
    Statement statement;
  };

  // How each value stands in a template: '?', CAST(? AS REAL), or the NULL of the text.
  enum Slot : unsigned char { Bound, Real, Null };
  static void SlotsOf(const BoundStatement& b, unsigned char* slots) {
    for (int i = 0; i < b.count; ++i) {
      const BoundValue::Kind kind = b.value[i].kind;
      slots[i] = kind == BoundValue::Number ? Real : kind == BoundValue::Null ? Null : Bound;
    }
  }

  // Builds the statement's template into template_; its length.
  int BuildTemplate(const BoundStatement& b, const unsigned char* slots) {
    static const char* const SlotText[] = {"?", "CAST(? AS REAL)", "NULL"};
    int used = 0;
    int from = 0;
    auto put = [&](const char* text, int n) {
      memcpy(template_ + used, text, static_cast<size_t>(n));
      used += n;
    };
    for (int i = 0; i < b.count; ++i) {
      const BoundValue& v = b.value[i];
      put(b.sql + from, v.offset - from);
      const char* slot = SlotText[slots[i]];
      put(slot, static_cast<int>(strlen(slot)));
      from = v.offset + v.length;
    }
    put(b.sql + from, b.length - from);
    template_[used] = '\0';
    return used;
  }

  // The prepared template of the statement, prepared now if new; nullptr when there is no
  // room for another or it does not prepare (the text then runs and tells why).
  sqlite3_stmt* TemplateFor(const BoundStatement& b) {
    if (!db_ || b.length < 0 || b.length > EngineTextSize - 1 || b.count > MaxColumns) {
      return nullptr;
    }
    unsigned char slots[MaxColumns];
    SlotsOf(b, slots);
    const int count = static_cast<int>(templates_.size());
    for (int k = 0; k < count; ++k) {
      const int i = (lastTemplate_ + k) % count;
      Template& t = templates_[static_cast<size_t>(i)];
      if (t.shape.Matches(b, slots)) {
        lastTemplate_ = i;
        return t.statement.get();
      }
    }
    if (count >= MaxTemplates) return nullptr;
    const int n = BuildTemplate(b, slots);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_.get(), template_, n + 1, SQLITE_PREPARE_PERSISTENT, &raw, &tail) !=
            SQLITE_OK ||
        raw == nullptr || (tail != nullptr && !OnlyBlanks(tail))) {
      sqlite3_finalize(raw);
      return nullptr;
    }
    templates_.push_back(Template{BoundShape(), Statement(raw)});
    templates_.back().shape.Take(b, slots);
    lastTemplate_ = count;
    return raw;
  }

  // Inside a transaction when `inTransaction` (TryBound's savepoint aside).
  // 0: the statement ran with its values bound. -1: it could not be bound, or it failed
  // (ErrorText() tells why); what it did before failing is the caller's savepoint's to undo.
  // LeftViolation: it ran and, as Execute tells it, left a deferred key unresolved where none was;
  // running its text would do the same.
  static constexpr int LeftViolation = -2;
  int RunBound(const BoundStatement& b, bool inTransaction) {
    sqlite3_stmt* statement = TemplateFor(b);
    if (statement == nullptr) return -1;
    leftViolation_ = false;
    const bool clean = !inTransaction || !Unresolved();
    int parameter = 0;
    int rc = SQLITE_OK;
    for (int i = 0; i < b.count && rc == SQLITE_OK; ++i) {
      const BoundValue& v = b.value[i];
      switch (v.kind) {
        case BoundValue::Text:
        case BoundValue::Date:
        case BoundValue::Number:
          rc = sqlite3_bind_text(statement, ++parameter, v.text, v.textLength, SQLITE_STATIC);
          break;
        case BoundValue::Integer:
          rc = sqlite3_bind_int64(statement, ++parameter, v.integer);
          break;
        case BoundValue::Null:
          break;
      }
    }
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      }
    }
    sqlite3_reset(statement);
    // Its own failure, whatever the code: where the text does not run in its place, the
    // failure took its transaction back with it.
    if (rc != SQLITE_DONE) return FailOfEngine(Blame::Record);
    if (inTransaction && clean && Unresolved()) {
      leftViolation_ = true;
      Fail("FOREIGN KEY constraint failed", Blame::Record, SQLITE_CONSTRAINT_FOREIGNKEY);
      return LeftViolation;
    }
    return 0;
  }

  // TryBound's savepoint: opened, released, rolled back to; each prepared once.
  enum SavepointStep { SavepointOpen, SavepointRelease, SavepointRollback, SavepointSteps };
  bool Mark(SavepointStep step) {
    static const char* const Text[] = {"SAVEPOINT rowfeed_bound", "RELEASE rowfeed_bound",
                                       "ROLLBACK TO rowfeed_bound"};
    Statement& s = savepoint_[step];
    if (!s) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v3(db_.get(), Text[step], -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
          SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
      }
      s.reset(raw);
    }
    const int rc = sqlite3_step(s.get());
    sqlite3_reset(s.get());
    return rc == SQLITE_DONE;
  }

  // RunBound under a savepoint of its own: a failure under ON CONFLICT FAIL or RAISE(FAIL)
  // keeps what the statement did before it, and the text that runs in its place must find
  // none of it. Outside a transaction the release is the statement's commit, where a deferred
  // key it left unresolved fails, as the text's commit fails. A failure that took the
  // transaction back (ON CONFLICT ROLLBACK, RAISE(ROLLBACK), a full disk) took the savepoint
  // with it.
  // Without `marked` (a batch whose schema knows no FAIL) it runs as it is.
  int TryBound(const BoundStatement& b, bool marked = true) {
    if (!db_) return -1;
    const bool inTransaction = sqlite3_get_autocommit(db_.get()) == 0;
    if (!marked) return RunBound(b, inTransaction);
    if (!Mark(SavepointOpen)) return -1;
    int ran = RunBound(b, inTransaction);
    if (ran != -1 && !Mark(SavepointRelease)) ran = FailOfEngine(Blame::Record);
    if (ran != -1 || sqlite3_get_autocommit(db_.get()) != 0) return ran;
    if (!Mark(SavepointRollback) || !Mark(SavepointRelease)) {
      // What it did cannot be told apart from what the transaction did before: all goes, as
      // after a failure that takes the transaction back.
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return -1;
  }

  // Only a FAIL (a conflict clause, RAISE(FAIL) in a trigger, OR FAIL in its body) keeps part
  // of a failed statement, and none is spelled without the word. Once a statement of the
  // batch has run, its transaction sees one schema to its end: when no object names FAIL, the
  // batch's bound tries go without the savepoint, which costs a batch a third of its time.
  void NoteSchema() {
    if (schemaRead_) return;
    schemaRead_ = true;
    if (!schemaQuery_) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v3(db_.get(),
                             "SELECT NOT EXISTS (SELECT 1 FROM main.sqlite_schema WHERE sql LIKE "
                             "'%fail%') AND NOT EXISTS (SELECT 1 FROM temp.sqlite_schema WHERE "
                             "sql LIKE '%fail%')",
                             -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return;
      }
      schemaQuery_.reset(raw);
    }
    failFree_ = sqlite3_step(schemaQuery_.get()) == SQLITE_ROW &&
                sqlite3_column_int(schemaQuery_.get(), 0) == 1;
    sqlite3_reset(schemaQuery_.get());
  }

  // The batch's BEGIN or COMMIT failed, told against statement `at`.
  int FailBatch(const char* text, long long at) {
    Fail(text, Blame::Every, db_ ? sqlite3_extended_errcode(db_.get()) : 0);
    failed_ = true;
    failure_.statement = at;
    return -1;
  }

  // Prepares exactly one statement; anything after it but blanks refuses the whole text
  // before any of it runs.
  int Prepare(const char* sql, Statement* statement) {
    if (!db_) return Fail(NotLoggedOn, Blame::Every);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql, -1, &raw, &tail);
    statement->reset(raw);
    // A statement that does not prepare is its own failure, whatever the code.
    if (rc != SQLITE_OK) return FailOfEngine(Blame::Record);
    if (raw == nullptr) return Fail(NoStatement, Blame::Record);
    if (tail != nullptr && !OnlyBlanks(tail)) {
      statement->reset();
      return Fail(OneStatementOnly, Blame::Record);
    }
    return 0;
  }

  // What is committed is on the disk once the connection closes: with synchronous=NORMAL the
  // WAL's last commits may still be in the page cache. One fsync of the WAL covers them all
  // (and the folder's entry of a WAL just made). In rollback-journal mode every commit has
  // synced already, and no journal is open between transactions.
  int SyncJournal() {
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) !=
            SQLITE_OK ||
        journal == nullptr || journal->pMethods == nullptr) {
      return SQLITE_OK;
    }
    return journal->pMethods->xSync(journal, SQLITE_SYNC_NORMAL);
  }

  // WAL served the load; a database found in another mode gets it back. Leaving WAL needs the
  // database to itself: while another connection holds it, it stays in WAL, a valid state,
  // and nothing is reported. No waiting for that connection either.
  void RestoreJournalMode() {
    if (journalModeFound_.empty() || journalModeFound_ == "wal") return;
    sqlite3_busy_timeout(db_.get(), 0);
    const std::string pragma = "PRAGMA journal_mode=" + journalModeFound_;
    sqlite3_exec(db_.get(), pragma.c_str(), nullptr, nullptr, nullptr);
  }

  // A new failure. Keeps a copy of the text: SQLite's own message changes with the next call
  // on the connection. `code`: SQLite's extended result code, 0 for this layer's own failures;
  // one of failure.h's classes is every statement's, whichever statement got it.
  int Fail(const char* text, Blame blame, int code = 0) {
    failure_.Restart(SqliteMoment(code) != nullptr ? Blame::Every : blame);
    if (code != 0) snprintf(failure_.code, sizeof failure_.code, "%d", code);
    std::string& t = failure_.text;
    t.assign(text ? text : "unknown SQLite error");
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if ((code & 0xff) == SQLITE_CONSTRAINT) failure_.columnName = SqliteFailedColumn(t.c_str());
    return -1;
  }
  // A new failure told by the connection's last call.
  int FailOfEngine(Blame blame) {
    return Fail(sqlite3_errmsg(db_.get()), blame, sqlite3_extended_errcode(db_.get()));
  }
  Connection db_;
  std::vector<Template> templates_;  // after db_: finalized before the connection closes
  Statement savepoint_[SavepointSteps];
  Statement schemaQuery_;  // NoteSchema's
  // ExecuteKept's statements, by the address of their text.
  struct KeptStatement {
    const char* sql = nullptr;
    Statement statement;
  };
  KeptStatement kept_[4];  // after db_, as templates_
  void ForgetKept() {
    for (KeptStatement& k : kept_) {
      k.sql = nullptr;
      k.statement.reset();
    }
  }
  int lastTemplate_ = 0;
  char template_[TemplateSize];
  Failure failure_;
  std::string journalModeFound_;  // before the session settings: "delete", "wal", ...

  // Whether a foreign key of the connection is left unresolved (a deferred one, until COMMIT).
  bool Unresolved() {
    int current = 0;
    int highest = 0;
    return sqlite3_db_status(db_.get(), SQLITE_DBSTATUS_DEFERRED_FKS, &current, &highest, 0) ==
               SQLITE_OK &&
           current != 0;
  }

  bool leftViolation_ = false;  // Execute's last failure: a key it left unresolved

  // ---- batches
  long long given_ = 0;      // statements given to BatchExecute so far
  bool beginDue_ = false;    // a batch is open and its BEGIN not yet run
  bool schemaRead_ = false;  // NoteSchema has looked in the open batch
  bool failFree_ = false;    // and found no FAIL
  bool failed_ = false;      // a batch failed (failure_ tells how): the state stays until ended
};

}  // namespace

std::unique_ptr<Backend> MakeSqliteBackend() { return std::make_unique<SqliteBackend>(); }

void ConfigureSqliteForOneThread() {
  // Must come before SQLite initialises; a later call fails harmlessly with SQLITE_MISUSE.
  sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

}  // namespace rowfeed::client
