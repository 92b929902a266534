// Runs the real rowfeed binary in fresh folders and reads back what it left: console bytes,
// exit status, files, and rows as the databases' own clients (sqlite3, psql) see them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace e2e {

// ---------------------------------------------------------------------------------------------
// Processes

struct Result {
  std::string out;    // standard output, exact bytes
  std::string err;    // standard error, exact bytes
  int exitCode = -1;  // exit status; -1 when the process did not exit normally
  int signal = 0;     // the signal that ended it, if any
  bool timedOut = false;
};

struct RunOptions {
  // NAME=VALUE entries added to the child's environment, replacing a default of the same
  // name. The defaults are PATH, HOME (the working folder) and LC_ALL=C.
  std::vector<std::string> env;
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in the child (SIGXFSZ ignored); -1: unlimited
  std::string input;             // standard input; empty means /dev/null
  int timeoutSeconds = 120;
};

// A started process whose output is collected by Finish().
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  ~Child();

  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const RunOptions& options);
  pid_t pid() const { return pid_; }
  bool Running() const;
  Result Finish();  // reads both streams to their end and waits for the process

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int inFd_ = -1;
  std::string input_;
  int timeoutSeconds_ = 120;
};

Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const RunOptions& options = {});
Result RunRowfeed(const std::string& cwd, const std::vector<std::string>& args,
                  const RunOptions& options = {});

// For failure messages: bytes shown with escapes.
std::string Printable(const std::string& bytes);
std::string Describe(const Result& r);

// Whether the local account `name` exists, made through scripts/test-accounts.sh when it does
// not (as root; the suite's setup made it already, this serves a test binary run alone).
bool TestAccount(const std::string& name);

// ---------------------------------------------------------------------------------------------
// Files

using TempDir = testsupport::TempDir;

void WriteFile(const std::string& path, const std::string& bytes);
std::optional<std::string> ReadFile(const std::string& path);
bool PathExists(const std::string& path);
// Sorted names, without . and .. and the folder's lock file, which every run leaves behind.
std::vector<std::string> ListDir(const std::string& path);

std::string Repeat(const std::string& piece, int times);
std::string ToCp932(const std::string& utf8);  // through iconv(3)

// ---------------------------------------------------------------------------------------------
// SQLite through the sqlite3 shell

// Runs SQL text (fed on standard input) on a database file; adds a test failure on error.
void SqliteExec(const std::string& db, const std::string& sql);
// Rows of a query: fields separated by '|', NULL shown as <NULL>, one line per row.
std::string SqliteQuery(const std::string& db, const std::string& sql);

// ---------------------------------------------------------------------------------------------
// PostgreSQL through psql, on the test server described by ROWFEED_TEST_PG_INFO

struct PgInfo {
  bool running = false;
  std::string why;  // when not running
  std::string host, port, user, password, db, superuser, superpassword, dir, bin;
  std::string Url() const { return "postgresql://" + host + ":" + port + "/" + db; }
};
const PgInfo& Pg();

// In a test's SetUp: skip when the server is not there, except under CI=true.
#define E2E_REQUIRE_PG() \
  do { \
    if (!::e2e::Pg().running) { \
      if (::e2e::UnderCi()) FAIL() << "PostgreSQL test server: " << ::e2e::Pg().why; \
      GTEST_SKIP() << "PostgreSQL test server not available: " << ::e2e::Pg().why; \
    } \
  } while (0)
bool UnderCi();

Result Psql(const std::string& sql, bool asSuperuser = false);
void PgExec(const std::string& sql);
std::string PgQuery(const std::string& sql);

// Runs a server binary of PGTEST_BIN (pg_ctl) as the account that owns the server.
Result PgCtl(const std::vector<std::string>& args);

// ---------------------------------------------------------------------------------------------
// One target database of either engine, for the load cases that run on both.

enum class Engine { SQLite, PostgreSQL };
std::string EngineName(Engine e);
inline void PrintTo(Engine e, std::ostream* os) { *os << EngineName(e); }

class Target {
 public:
  Target(Engine engine, const TempDir& dir);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  Engine engine() const { return engine_; }
  bool pg() const { return engine_ == Engine::PostgreSQL; }

  // A table name of this test: the base itself on SQLite (a file of its own), a unique
  // lower-case name on the shared PostgreSQL server. Dropped again at the end.
  std::string Name(const std::string& base);
  // Creates `table` with column definitions written with the classic type names
  // (VARCHAR2(n), CHAR(n), NUMBER, DATE, CLOB, FLOAT, TIMESTAMP); mapped for PostgreSQL.
  void Create(const std::string& table, const std::string& columns);
  // The same for a name that needs quotation marks: `quotedName` is pasted as it stands,
  // `dropName` drops it again on PostgreSQL.
  void CreateQuoted(const std::string& quotedName, const std::string& dropName,
                    const std::string& columns);
  void Exec(const std::string& sql);
  std::string Query(const std::string& sql);
  // SQL expression giving a DATE column as YYYY-MM-DD on this engine.
  std::string DateText(const std::string& column) const;

  // The command line: service-given mode with this target's service name.
  std::vector<std::string> Args(const std::string& table, const std::string& columns,
                                const std::string& csv = "in.csv") const;
  std::string service() const;
  std::string db() const { return dbPath_; }

 private:
  Engine engine_;
  std::string dbPath_;
  std::vector<std::string> dropList_;
};

// ---------------------------------------------------------------------------------------------
// Expected console texts and log entries

namespace text {
extern const std::string kUsage;
extern const std::string kTooFew;
extern const std::string kTooMany;
extern const std::string kCsvName;
extern const std::string kCsvTooManyFields;
extern const std::string kTooManyNames;
extern const std::string kQueryTooLong;
extern const std::string kLogFailed;
extern const std::string kHeader;
extern const std::string kBlock;
extern const std::string kTenBlocks;
std::string CsvLineTooLong(int line);
std::string ColumnNameTooLong(const std::string& name);
std::string ColumnNotFound(const std::string& name);
std::string TableNameNotPlain(const std::string& name);
std::string ColumnNameNotPlain(const std::string& name);
std::string StatementTooLong(int record);
std::string Mismatch(int csvColumns, int rows);
// A loaded record whose field count is not the first loaded record's.
std::string FieldCount(int line, int record, int fields, int firstLine, int count);
extern const std::string kQuotingHint;
std::string TableNotFound(const std::string& name);  // the cause after the mismatch lines
// The CSV file that does not open: the classic line, then its name and the C library's reason.
std::string CsvOpenFailed(const std::string& name, const std::string& reason);
std::string Summary(int records);             // after the ten-block line
std::string SummaryAfterBlocks(int records);  // with its leading line feed
// Console output of a load of a file with at most 10 line feeds and no blank line on top.
std::string SmallLoad(int records);
}  // namespace text

std::string Entry(int record, const std::string& statement);
std::string Entries(const std::vector<std::string>& statements);

// The error line: one line of text and its line feed, nothing after it.
::testing::AssertionResult IsOneLine(const std::string& s);

// ---------------------------------------------------------------------------------------------
// Checks shared by the fault and bad-input tests

// Polls `ready` every few milliseconds; false when it is still not true after `seconds`.
bool WaitUntil(const std::function<bool()>& ready, double seconds);

// A statement log read back entry by entry. `partial` is an incomplete last entry (a write
// cut short), which must be a beginning of the entry of the next record.
struct StatementLog {
  bool wellFormed = false;
  std::string problem;                  // why not, when not
  std::vector<std::string> statements;  // complete entries, record 1 first
  std::string partial;
};
StatementLog ParseLog(const std::string& log);

// A process run that only printed catalogue texts: progress header and at most ten blocks,
// then the summary (exit 0), or one message or error line (exit 255), the three mismatch
// lines, or the query echo and an error line. Nothing on standard error, no signal.
::testing::AssertionResult IsCatalogueOutput(const Result& r);

}  // namespace e2e
