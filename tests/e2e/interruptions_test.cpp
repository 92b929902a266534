// A load that is stopped, piped, limited or run twice: signals, a console that goes away,
// a file size limit, closed standard descriptors, a second run in the same folder, a CSV
// name that is not a regular file, and the SQLite journal mode left as it was found.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + ",x\n";
  return s;
}

std::string Insert(const std::string& table, int i) {
  return "insert into " + table + " values(" + std::to_string(i) + ",'x')";
}

std::vector<std::string> Inserts(const std::string& table, int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(Insert(table, i));
  return v;
}

// The interruption message and, when rows were loaded, where the load stopped (the files
// here have no blank lines, so record n stands on line n).
std::string Interrupted(long long rows) {
  std::string out = "中断の要求により処理を中断しました。(" + std::to_string(rows) +
                    "件のInsertが成功しました)\n";
  if (rows > 0) {
    const std::string n = std::to_string(rows);
    out += n + "行目（No" + n + "）まで読み込んで中断しました。コミット済み：" + n +
           "件。続きから読み込むには --skip=" + n + " を指定してください。\n";
  }
  return out;
}
std::string FolderInUse(pid_t holder) {
  return "このフォルダでは別のROWFEED（プロセスID " + std::to_string(holder) +
         "）が実行中です。同じフォルダで同時に実行することはできません。\n";
}
std::string NotRegular(const std::string& name) {
  return "CSVファイルが通常のファイルではありません：" + name + "\n";
}

// The output after the header and the blocks.
std::string LastLine(const Result& r) {
  std::string rest = r.out;
  if (rest.compare(0, text::kHeader.size(), text::kHeader) == 0)
    rest.erase(0, text::kHeader.size());
  bool blocks = false;
  while (rest.compare(0, text::kBlock.size(), text::kBlock) == 0) {
    rest.erase(0, text::kBlock.size());
    blocks = true;
  }
  // The line feed that ends the line of blocks before a message.
  if (blocks && !rest.empty() && rest[0] == '\n') rest.erase(0, 1);
  return rest;
}

bool LogHas(const TempDir& dir, int record) {
  return ReadFile(dir / "rowfeed.log").value_or("").find("No" + std::to_string(record) + "\n") !=
         std::string::npos;
}

// Whether the process has `file` open.
bool HasOpen(pid_t pid, const std::string& file) {
  char real[PATH_MAX];
  if (realpath(file.c_str(), real) == nullptr) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : ListDir(fds)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == real) return true;
  }
  return false;
}

// Every complete entry is Insert(table, i), none is cut, and the table holds exactly their
// rows: the last logged statement ran. Returns the number of entries.
int ExpectEveryEntryRan(Target& db, const std::string& table, const TempDir& dir) {
  const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
  EXPECT_TRUE(log.wellFormed) << log.problem;
  EXPECT_EQ(log.partial, "");
  const int n = static_cast<int>(log.statements.size());
  EXPECT_EQ(log.statements, Inserts(table, n));
  const std::string expected =
      std::to_string(n) + "|" + std::to_string(n) + "|" + std::to_string(n) + "\n";
  EXPECT_EQ(
      db.Query("select count(*), count(distinct ID), coalesce(max(ID),0) from " + table + ";"),
      expected);
  return n;
}

// Signals at their default action in the children started while this lives, whatever the
// test process inherited (a background job ignores SIGINT; the harness ignores SIGPIPE).
class DefaultSignals {
 public:
  DefaultSignals() {
    for (size_t i = 0; i < kCount; ++i) saved_[i] = signal(kSignals[i], SIG_DFL);
  }
  ~DefaultSignals() {
    for (size_t i = 0; i < kCount; ++i) signal(kSignals[i], saved_[i]);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
  static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
  sighandler_t saved_[kCount];
};

bool StartRowfeed(Child& child, const std::vector<std::string>& args, const TempDir& dir) {
  DefaultSignals defaults;
  return child.Start(ROWFEED_BIN, args, dir.path(), RunOptions{});
}

// A sqlite3 process that holds a transaction (`begin`) on `db` until Release().
class HeldTransaction {
 public:
  HeldTransaction(const TempDir& dir, const std::string& db, const std::string& begin)
      : held_(dir / "held") {
    const std::string wait = ".shell i=0; while [ -e '" + held_ +
                             "' ] && [ $i -lt 600 ]; do sleep 0.02; i=$((i+1)); done";
    started_ = child_.Start("/usr/bin/sqlite3",
                            {"-batch", "-bail", db, ".timeout 20000", begin,
                             ".shell touch '" + held_ + "'", wait, "COMMIT;"},
                            dir.path(), RunOptions{});
  }
  ~HeldTransaction() { Release(); }
  ::testing::AssertionResult Holds() {
    if (!started_) return ::testing::AssertionFailure() << "sqlite3 did not start";
    WaitUntil([&] { return PathExists(held_) || !child_.Running(); }, 30);
    if (PathExists(held_)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no lock: " << Describe(child_.Finish());
  }
  void Release() {
    if (released_) return;
    released_ = true;
    ::remove(held_.c_str());
    child_.Finish();
  }

 private:
  std::string held_;
  Child child_;
  bool started_ = false;
  bool released_ = false;
};

// ---------------------------------------------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP stop the load between two statements

struct SignalCase {
  Engine engine;
  int signal;
  int commitEvery = 1;  // above 1: the open batch is committed before the stop
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << EngineName(c.engine) << c.signal << "_every" << c.commitEvery;
}

class SignalDuringLoad : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// At random points of the load (fixed seed): exit 255, the message with the number of rows,
// and the table holds exactly the logged rows.
TEST_P(SignalDuringLoad, StopsAfterTheStatementInFlight) {
  const bool pg = GetParam().engine == Engine::PostgreSQL;
  const int runs = pg ? 4 : 6;
  const uint32_t maxDelayUs = pg ? 300000 : 150000;
  std::mt19937 random(static_cast<uint32_t>(GetParam().signal) * (pg ? 7 : 5));
  for (int run = 0; run < runs; ++run) {
    const uint32_t delayUs = static_cast<uint32_t>(random() % maxDelayUs);
    SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(delayUs) +
                 " us after the first entry");
    TempDir dir;
    Target db(GetParam().engine, dir);
    const std::string t = db.Name("sig");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    // Long enough that the signal comes before the end: with bound statements 100,000 of
    // these lines load on SQLite, and 20,000 on PostgreSQL in batches, within the longest delay.
    WriteFile(dir / "in.csv", Lines(pg ? 200000 : 1000000));

    std::vector<std::string> args = db.Args(t, "all");
    if (GetParam().commitEvery > 1)
      args.insert(args.begin(), "--commit-every=" + std::to_string(GetParam().commitEvery));
    Child child;
    ASSERT_TRUE(StartRowfeed(child, args, dir));
    ASSERT_TRUE(WaitUntil([&] { return PathExists(dir / "rowfeed.log") || !child.Running(); }, 60));
    usleep(delayUs);
    kill(child.pid(), GetParam().signal);
    const Result r = child.Finish();

    EXPECT_TRUE(IsCatalogueOutput(r));
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    if (!pg) {
      EXPECT_EQ(SqliteQuery(db.db(), "pragma integrity_check;"), "ok\n");
    }
    const int rows = ExpectEveryEntryRan(db, t, dir);
    EXPECT_EQ(LastLine(r), Interrupted(rows)) << Describe(r);
  }
}

// timeout(1) sends its signal to rowfeed and again to the process group rowfeed is in: the two
// copies are one request. The run stops as for one signal and the resume completes the load.
class SignalFromTimeout : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(SignalFromTimeout, IsOneRequestAndTheResumeCompletes) {
  const bool pg = GetParam().engine == Engine::PostgreSQL;
  const int records = pg ? 8000 : 100000;
  // The signal must come during the load: on a machine loaded enough (the sanitizers, the
  // parallel suite) that the start takes longer than the delay, the run is made again later.
  for (const char* delay : {"0.5", "1.5", "4"}) {
    SCOPED_TRACE(std::string("signal after ") + delay + " s");
    TempDir dir;
    Target db(GetParam().engine, dir);
    const std::string t = db.Name("tmo");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", Lines(records));

    std::vector<std::string> args = {"--preserve-status", "-s",
                                     GetParam().signal == SIGINT ? "INT" : "TERM", delay,
                                     ROWFEED_BIN};
    for (const std::string& a : db.Args(t, "all")) args.push_back(a);
    const Result r = RunProgram("/usr/bin/timeout", args, dir.path());
    EXPECT_TRUE(IsCatalogueOutput(r));
    ASSERT_EQ(r.exitCode, 255) << Describe(r);
    const int rows = ExpectEveryEntryRan(db, t, dir);
    EXPECT_EQ(LastLine(r), Interrupted(rows)) << Describe(r);
    if (rows == 0) continue;  // stopped before its first statement
    ASSERT_LT(rows, records) << "the load ended before the signal";

    std::vector<std::string> resume = db.Args(t, "all");
    resume.insert(resume.begin(), "--skip=" + std::to_string(rows));
    RunOptions patient;
    patient.timeoutSeconds = 300;  // a loaded machine under the sanitizers: minutes
    const Result rest = RunRowfeed(dir.path(), resume, patient);
    EXPECT_EQ(rest.exitCode, 0) << Describe(rest);
    EXPECT_EQ(db.Query("select count(*), count(distinct ID), min(ID), max(ID) from " + t + ";"),
              pg ? "8000|8000|1|8000\n" : "100000|100000|1|100000\n");
    return;
  }
  FAIL() << "the signal never came during the load";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalFromTimeout,
                         ::testing::Values(SignalCase{Engine::SQLite, SIGINT},
                                           SignalCase{Engine::SQLite, SIGTERM},
                                           SignalCase{Engine::PostgreSQL, SIGINT},
                                           SignalCase{Engine::PostgreSQL, SIGTERM}),
                         [](const auto& info) {
                           return EngineName(info.param.engine) + "_" +
                                  std::to_string(info.param.signal);
                         });

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalDuringLoad,
    ::testing::Values(SignalCase{Engine::SQLite, SIGINT}, SignalCase{Engine::SQLite, SIGTERM},
                      SignalCase{Engine::SQLite, SIGHUP}, SignalCase{Engine::PostgreSQL, SIGINT},
                      SignalCase{Engine::PostgreSQL, SIGTERM},
                      SignalCase{Engine::SQLite, SIGINT, 100},
                      SignalCase{Engine::PostgreSQL, SIGINT, 100}),
    [](const auto& info) {
      return EngineName(info.param.engine) + "_" + std::to_string(info.param.signal) +
             (info.param.commitEvery > 1 ? "_every" + std::to_string(info.param.commitEvery) : "");
    });

// The statement waiting for another writer's lock when the signal comes still runs, and is
// the last. The same signal again within a second is the same request; one after that does
// not wait for the statement.
TEST(Signals, StatementInFlightFinishesLaterSecondSignalEndsAtOnce) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "second signal after the window" : "second signal within the window");
    TempDir dir;
    Target db(Engine::SQLite, dir);
    db.Create("T", "ID NUMBER, V VARCHAR2(5)");
    SqliteExec(db.db(), "pragma journal_mode=wal;");
    WriteFile(dir / "in.csv", Lines(3));
    HeldTransaction other(dir, db.db(), "BEGIN IMMEDIATE;");
    ASSERT_TRUE(other.Holds());

    Child child;
    ASSERT_TRUE(StartRowfeed(child, db.Args("T", "all"), dir));
    ASSERT_TRUE(WaitUntil([&] { return LogHas(dir, 1) || !child.Running(); }, 60));
    const auto first = std::chrono::steady_clock::now();
    kill(child.pid(), SIGINT);
    // Well apart from the one-second window either way, so that a busy machine's delays
    // cannot move the second signal across it.
    usleep(later ? 2500000 : 200000);
    ASSERT_TRUE(child.Running()) << "statement 1 waits for the lock";
    kill(child.pid(), SIGINT);
    if (!later && std::chrono::steady_clock::now() - first > std::chrono::milliseconds(700)) {
      // This thread slept far past its time: the two signals may be a window apart. What
      // follows cannot be told from a machine this busy; the run is ended unjudged.
      kill(child.pid(), SIGKILL);
      child.Finish();
      other.Release();
      continue;
    }
    if (later) {
      const Result r = child.Finish();
      EXPECT_EQ(r.signal, SIGINT) << Describe(r);
      other.Release();
      EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
      continue;
    }
    usleep(300000);
    EXPECT_TRUE(child.Running()) << "the repeated signal is the same request";
    other.Release();
    const Result r = child.Finish();
    EXPECT_EQ(r.out, text::kHeader + Interrupted(1)) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries(Inserts("T", 1)));
    EXPECT_EQ(db.Query("select ID, V from T;"), "1|x\n");
  }
}

// Held in the logon (another writer keeps the rollback-journal database from WAL): the
// signal ends the run right after it, with no rows and no log entry.
TEST(Signals, BeforeTheLoadNothingIsLoaded) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(3));
  HeldTransaction other(dir, db.db(), "BEGIN EXCLUSIVE;");
  ASSERT_TRUE(other.Holds());
  Child child;
  ASSERT_TRUE(StartRowfeed(child, db.Args("T", "all"), dir));
  ASSERT_TRUE(WaitUntil([&] { return HasOpen(child.pid(), db.db()) || !child.Running(); }, 60));
  kill(child.pid(), SIGTERM);
  usleep(200000);
  other.Release();
  const Result r = child.Finish();

  EXPECT_EQ(r.out, Interrupted(0)) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
  EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
  EXPECT_EQ(SqliteQuery(db.db(), "pragma journal_mode;"), "delete\n");
}

// nohup: a signal ignored when the program starts stays ignored.
TEST(Signals, IgnoredAtStartStaysIgnored) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  SqliteExec(db.db(), "pragma journal_mode=wal;");
  WriteFile(dir / "in.csv", Lines(3));
  HeldTransaction other(dir, db.db(), "BEGIN IMMEDIATE;");
  ASSERT_TRUE(other.Holds());
  Child child;
  {
    DefaultSignals defaults;
    signal(SIGHUP, SIG_IGN);
    ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args("T", "all"), dir.path(), RunOptions{}));
  }
  ASSERT_TRUE(WaitUntil([&] { return LogHas(dir, 1) || !child.Running(); }, 60));
  kill(child.pid(), SIGHUP);
  usleep(100000);
  other.Release();
  const Result r = child.Finish();
  EXPECT_EQ(r.out, text::SmallLoad(3)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
}

// ---------------------------------------------------------------------------------------------
// The console goes away, or was never there

class Console : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// `| head -c1`: the reader leaves after one byte; every row is still loaded, exit 0.
TEST_P(Console, ReaderThatLeavesChangesNothing) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("pipe");
  db.Create(t, "ID NUMBER, V VARCHAR2(5)");
  const int n = GetParam() == Engine::PostgreSQL ? 20000 : 100000;
  WriteFile(dir / "in.csv", Lines(n));
  std::vector<std::string> args = {
      "-c", "\"$0\" \"$@\" | head -c1 >/dev/null; exit ${PIPESTATUS[0]}", ROWFEED_BIN};
  for (const std::string& a : db.Args(t, "all")) args.push_back(a);
  Child child;
  {
    DefaultSignals defaults;
    ASSERT_TRUE(child.Start("/bin/bash", args, dir.path(), RunOptions{}));
  }
  const Result r = child.Finish();
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(db.Query("select count(*), count(distinct ID) from " + t + ";"),
            std::to_string(n) + "|" + std::to_string(n) + "\n");
}

// Standard output (and input, and error) closed: no file of the run takes their place.
TEST_P(Console, ClosedStandardDescriptorsAreNotTheConsole) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("closed");
  db.Create(t, "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(500));
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", ROWFEED_BIN};
  for (const std::string& a : db.Args(t, "all")) args.push_back(a);
  const Result r = RunProgram("/bin/bash", args, dir.path());
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ExpectEveryEntryRan(db, t, dir), 500);
  if (!db.pg()) {
    EXPECT_EQ(SqliteQuery(db.db(), "pragma integrity_check;"), "ok\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Console, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

// `ulimit -f` with SIGXFSZ at its default: the log write that meets the limit is the log
// failure, not a kill with a core. PostgreSQL, so that the limit falls on the log alone.
TEST(FileSizeLimit, LogCutByTheLimitIsTheLogFailure) {
  E2E_REQUIRE_PG();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("fsize");
  db.Create(t, "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(200));
  std::vector<std::string> args = {"-c", "ulimit -f 2; exec \"$0\" \"$@\"", ROWFEED_BIN};
  for (const std::string& a : db.Args(t, "all")) args.push_back(a);
  Child child;
  {
    DefaultSignals defaults;
    ASSERT_TRUE(child.Start("/bin/bash", args, dir.path(), RunOptions{}));
  }
  const Result r = child.Finish();
  EXPECT_EQ(r.signal, 0) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(IsCatalogueOutput(r));
  const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
  const long long ran = static_cast<long long>(log.statements.size());
  // Stopped at the record whose entry was cut, with the count and the resume.
  EXPECT_EQ(LastLine(r), text::kLogFailed + StopReport(ran + 1, ran + 1, ran, ran)) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log").value_or("").size(), 2048u);
  EXPECT_EQ(db.Query("select count(*) from " + t + ";"), std::to_string(ran) + "\n");
}

// ---------------------------------------------------------------------------------------------
// One run per working folder

// The lock file locked as a running rowfeed locks it: the second run is refused before the log
// reset, names the holder, and the first run's log stays as it is. A lock on the folder itself
// (what anyone who can read the folder may take) keeps no run out.
TEST(FolderLock, SecondRunIsRefusedAndLeavesTheLogAlone) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(3));
  const std::string firstLog = Entries(Inserts("T", 2));
  WriteFile(dir / "rowfeed.log", firstLog);
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX | LOCK_NB), 0);
  const int fd = open((dir / ".rowfeed.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

  const Result r = RunRowfeed(dir.path(), db.Args("T", "all"));
  close(fd);

  EXPECT_EQ(r.out, FolderInUse(getpid())) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), firstLog);
  EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.csv", "rowfeed.log", "t.db"}));

  // Let go, the next run loads as always, the folder's flock notwithstanding; the lock file
  // stays, and the log is the user's alone.
  const Result again = RunRowfeed(dir.path(), db.Args("T", "all"));
  close(folder);
  EXPECT_EQ(again.out, text::SmallLoad(3)) << Describe(again);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries(Inserts("T", 3)));
  struct stat info;
  ASSERT_EQ(lstat((dir / ".rowfeed.lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  ASSERT_EQ(lstat((dir / "rowfeed.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Two real runs: the second one comes while the first waits for another writer.
TEST(FolderLock, RunningLoadKeepsTheFolder) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  SqliteExec(db.db(), "pragma journal_mode=wal;");
  WriteFile(dir / "in.csv", Lines(3));
  HeldTransaction other(dir, db.db(), "BEGIN IMMEDIATE;");
  ASSERT_TRUE(other.Holds());
  Child first;
  ASSERT_TRUE(first.Start(ROWFEED_BIN, db.Args("T", "all"), dir.path(), RunOptions{}));
  ASSERT_TRUE(WaitUntil([&] { return LogHas(dir, 1) || !first.Running(); }, 60));

  const Result second = RunRowfeed(dir.path(), db.Args("T", "all"));
  EXPECT_EQ(second.out, FolderInUse(first.pid())) << Describe(second);
  EXPECT_EQ(second.exitCode, 255);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries(Inserts("T", 1)));

  other.Release();
  const Result r = first.Finish();
  EXPECT_EQ(r.out, text::SmallLoad(3)) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries(Inserts("T", 3)));
  EXPECT_EQ(db.Query("select count(*) from T;"), "3\n");
}

// ---------------------------------------------------------------------------------------------
// Only regular files are loaded

TEST(CsvFile, NotARegularFileIsRefusedBeforeTheDatabase) {
  struct Case {
    const char* name;
    std::string csv;
    std::function<void(const TempDir&)> make;
    std::string input;  // standard input
  };
  const std::vector<Case> cases = {
      {"Fifo", "in.csv",
       [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "in.csv").c_str(), 0644), 0); }, ""},
      {"Folder", "in.csv",
       [](const TempDir& d) { ASSERT_EQ(mkdir((d / "in.csv").c_str(), 0755), 0); }, ""},
      {"PipeOnStandardInput", "/dev/stdin", [](const TempDir&) {}, "1,x\n2,x\n"},
      {"Device", "/dev/null", [](const TempDir&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Target db(Engine::SQLite, dir);
    db.Create("T", "ID NUMBER, V VARCHAR2(5)");
    const std::string before = ReadFile(db.db()).value_or("");
    c.make(dir);
    RunOptions options;
    options.input = c.input;
    options.timeoutSeconds = 20;
    const Result r = RunRowfeed(dir.path(), db.Args("T", "all", c.csv), options);
    EXPECT_EQ(r.out, NotRegular(c.csv)) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
    EXPECT_EQ(ReadFile(db.db()), before) << "the database is not touched";
    EXPECT_FALSE(PathExists(db.db() + "-wal"));
  }
}

// ---------------------------------------------------------------------------------------------
// SQLite's journal mode as it was found

TEST(JournalMode, LeftAsItWasFound) {
  for (const char* found : {"delete", "wal"}) {
    SCOPED_TRACE(found);
    TempDir dir;
    Target db(Engine::SQLite, dir);
    db.Create("T", "ID NUMBER, V VARCHAR2(5)");
    SqliteQuery(db.db(), std::string("pragma journal_mode=") + found + ";");
    WriteFile(dir / "in.csv", Lines(3));
    const Result r = RunRowfeed(dir.path(), db.Args("T", "all"));
    EXPECT_EQ(r.out, text::SmallLoad(3)) << Describe(r);
    EXPECT_EQ(SqliteQuery(db.db(), "pragma journal_mode;"), std::string(found) + "\n");
    EXPECT_EQ(db.Query("select count(*) from T;"), "3\n");
    if (std::string(found) == "delete") {
      EXPECT_FALSE(PathExists(db.db() + "-wal"));
    }
  }
}

// Another connection holds the database when the load ends: it stays in WAL, silently.
TEST(JournalMode, StaysInWalWhileAnotherConnectionHoldsIt) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(100000));
  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args("T", "all"), dir.path(), RunOptions{}));
  ASSERT_TRUE(WaitUntil([&] { return LogHas(dir, 100) || !child.Running(); }, 60));
  // A reader in WAL mode that keeps its connection open.
  HeldTransaction reader(dir, db.db(), "select count(*) > 0 from T;");
  ASSERT_TRUE(reader.Holds());
  const Result r = child.Finish();
  EXPECT_TRUE(IsCatalogueOutput(r));
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(SqliteQuery(db.db(), "pragma journal_mode;"), "wal\n");
  reader.Release();
  EXPECT_EQ(db.Query("select count(*) from T;"), "100000\n");
}

// ---------------------------------------------------------------------------------------------
// SQLite paths

TEST(ServiceName, PathWithAnEqualsSignIsAnSqliteFile) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "run=3").c_str(), 0755), 0);
  SqliteExec(dir / "run=3/shop.db", "create table T (ID NUMBER, V VARCHAR2(5));");
  WriteFile(dir / "in.csv", Lines(3));
  for (const std::string& service : {std::string("./run=3/shop.db"), dir / "run=3/shop.db"}) {
    SCOPED_TRACE(service);
    const Result r = RunRowfeed(dir.path(), {"", "", service, "T", "all", "in.csv"});
    EXPECT_EQ(r.out, text::SmallLoad(3)) << Describe(r);
    EXPECT_EQ(r.exitCode, 0);
  }
  EXPECT_EQ(SqliteQuery(dir / "run=3/shop.db", "select count(*) from T;"), "6\n");
  const Result missing = RunRowfeed(dir.path(), {"", "", "./run=4/shop.db", "T", "all", "in.csv"});
  // The name as the shell reads it back, in the hint on how to create it.
  EXPECT_EQ(
      missing.out,
      "./run=4/shop.db: unable to open database file\n"
      "  このファイルはありません。rowfeedはデータベースを作成しません。先にデータベースと表を作成"
      "してください（例：sqlite3 ./run=4/shop.db 'CREATE TABLE 表名(列名 型, …);'）\n")
      << Describe(missing);
  EXPECT_EQ(missing.exitCode, 255);
}

}  // namespace
}  // namespace e2e
