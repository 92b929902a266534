// Faults from outside during a load: a server that goes away, another writer's lock, a
// killed rowfeed, a log that cannot be written, a CSV file that changes after the pre-scan,
// an SQLite file that is no database or is read-only. Whatever happens, the table holds
// exactly the statements of rowfeed.log that ran, and the database stays whole.
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// Fixtures

// Lines "i,x" (or "i,<value>") for i = 1 .. n, each with its line feed.
std::string Lines(int n, const std::string& value = "x") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + "," + value + "\n";
  return s;
}

std::string Insert(const std::string& table, int i, const std::string& value = "x") {
  return "insert into " + table + " values(" + std::to_string(i) + ",'" + value + "')";
}

std::vector<std::string> Inserts(const std::string& table, int n, const std::string& value = "x") {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(Insert(table, i, value));
  return v;
}

std::string IntegrityCheck(const std::string& db) {
  return SqliteQuery(db, "pragma integrity_check;");
}

// What the statement of the last complete log entry did.
enum class Last { Ran, Failed, Either };

// The table (ID NUMBER, V VARCHAR2) holds exactly the rows of the log's statements that ran,
// every statement being Insert(table, i, value). Returns the number of rows.
int ExpectTableMatchesLog(Target& db, const std::string& table, const std::string& logPath,
                          Last last, const std::string& value = "x") {
  const StatementLog log = ParseLog(ReadFile(logPath).value_or(""));
  EXPECT_TRUE(log.wellFormed) << log.problem;
  const int n = static_cast<int>(log.statements.size());
  for (int i = 0; i < n; ++i) {
    if (log.statements[i] != Insert(table, i + 1, value)) {
      ADD_FAILURE() << "entry " << i + 1 << ": " << Printable(log.statements[i]);
      break;
    }
  }
  if (!log.partial.empty()) {
    EXPECT_EQ(Entry(n + 1, Insert(table, n + 1, value)).compare(0, log.partial.size(), log.partial),
              0)
        << "cut entry: " << Printable(log.partial);
  }

  const std::string q = db.Query(
      "select count(*), count(distinct ID), coalesce(min(ID),0), coalesce(max(ID),0), "
      "count(case when V = '" +
      value + "' then 1 end) from " + table + ";");
  std::vector<int> f;
  for (size_t at = 0; at < q.size() && f.size() < 5;) {
    size_t end = q.find_first_of("|\n", at);
    f.push_back(std::atoi(q.substr(at, end - at).c_str()));
    at = end == std::string::npos ? q.size() : end + 1;
  }
  if (f.size() != 5) {
    ADD_FAILURE() << "cannot read the table: " << q;
    return -1;
  }
  const int rows = f[0];
  // Distinct IDs from 1 to rows with every value right: the rows of records 1 .. rows.
  EXPECT_TRUE(f[1] == rows && f[2] == (rows > 0 ? 1 : 0) && f[3] == rows && f[4] == rows)
      << "count|distinct|min|max|values = " << q;
  // An entry cut short never ran; otherwise the last entry ran, failed, or either.
  if (!log.partial.empty() || last == Last::Ran) {
    EXPECT_EQ(rows, n) << "rows against " << n << " complete entries";
  } else if (last == Last::Failed) {
    EXPECT_EQ(rows, n - 1) << "rows against " << n << " entries, the last one failed";
  } else {
    EXPECT_TRUE(rows == n || (n > 0 && rows == n - 1))
        << rows << " rows against " << n << " entries";
  }
  return rows;
}

// The output of a load that stopped: the header, maybe blocks, then one line (and the stop
// report after an error line, which is left out here).
std::string LastLine(const Result& r) {
  std::string rest = WithoutStopReport(WithoutDoubtReport(r.out));
  if (rest.compare(0, text::kHeader.size(), text::kHeader) == 0)
    rest.erase(0, text::kHeader.size());
  while (rest.compare(0, text::kBlock.size(), text::kBlock) == 0)
    rest.erase(0, text::kBlock.size());
  return rest;
}

// Another writer: a sqlite3 process that holds a transaction on `db` from its start until
// Release(). The transaction is opened with `begin` (BEGIN IMMEDIATE or BEGIN EXCLUSIVE).
class OtherWriter {
 public:
  OtherWriter(const TempDir& dir, const std::string& db, const std::string& begin)
      : held_(dir / "other-writer-holds") {
    // Ends by itself when the marker goes, also with the folder after a failed test.
    const std::string wait = ".shell i=0; while [ -e '" + held_ +
                             "' ] && [ $i -lt 600 ]; do sleep 0.02; i=$((i+1)); done";
    started_ = child_.Start("/usr/bin/sqlite3",
                            {"-batch", "-bail", db, ".timeout 20000", begin + ";",
                             ".shell touch '" + held_ + "'", wait, "COMMIT;"},
                            dir.path(), RunOptions{});
  }
  ~OtherWriter() { Release(); }

  // Waits until the transaction is open.
  ::testing::AssertionResult Holds() {
    if (!started_) return ::testing::AssertionFailure() << "sqlite3 did not start";
    WaitUntil([&] { return PathExists(held_) || !child_.Running(); }, 30);
    if (PathExists(held_)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "sqlite3 did not get its lock: " << Describe(child_.Finish());
  }

  Result Release() {
    if (released_) return {};
    released_ = true;
    ::remove(held_.c_str());
    return child_.Finish();
  }

 private:
  std::string held_;
  Child child_;
  bool started_ = false;
  bool released_ = false;
};

// Whether the process has `path` open (compared as the kernel names it, without links).
bool HasOpen(pid_t pid, const std::string& file) {
  char real[PATH_MAX];
  if (realpath(file.c_str(), real) == nullptr) return false;
  const std::string path = real;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : ListDir(fds)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return true;
  }
  return false;
}

bool LogHas(const TempDir& dir, int record) {
  return ReadFile(dir / "rowfeed.log").value_or("").find("No" + std::to_string(record) + "\n") !=
         std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// rowfeed killed at random points of a load

class KillDuringLoad : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// The kill may fall anywhere, also between an entry's append and its statement's commit.
// The delays come from a fixed seed, so a failing run can be repeated.
TEST_P(KillDuringLoad, TableMatchesLogAfterEveryKill) {
  const bool pg = GetParam() == Engine::PostgreSQL;
  const int runs = pg ? 10 : 20;
  const uint32_t maxDelayUs = pg ? 300000 : 150000;  // well inside the load on either engine
  const std::string csv = Lines(pg ? 20000 : 100000);
  std::mt19937 random(pg ? 15 : 3);
  int midLoad = 0;
  for (int run = 0; run < runs; ++run) {
    const uint32_t delayUs = static_cast<uint32_t>(random() % maxDelayUs);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed " + std::to_string(delayUs) +
                 " us after the first entry");
    TempDir dir;
    Target db(GetParam(), dir);
    const std::string t = db.Name("kill");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", csv);

    Child child;
    ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args(t, "all"), dir.path(), RunOptions{}));
    ASSERT_TRUE(WaitUntil([&] { return PathExists(dir / "rowfeed.log") || !child.Running(); }, 60));
    usleep(delayUs);
    kill(child.pid(), SIGKILL);
    const Result r = child.Finish();
    ASSERT_EQ(r.signal, SIGKILL) << "the load ended before the kill: " << Describe(r);
    EXPECT_EQ(r.err, "");
    // The kernel let go of the folder lock with the process: the next run may start.
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(flock(folder, LOCK_EX | LOCK_NB), 0) << "the folder is still locked";
    close(folder);

    if (!pg) {
      EXPECT_EQ(IntegrityCheck(db.db()), "ok\n");
    }
    const int rows = ExpectTableMatchesLog(db, t, dir / "rowfeed.log", Last::Either);
    if (rows > 0) ++midLoad;
  }
  EXPECT_GE(midLoad, runs / 2) << "most kills must fall inside the load";
}

INSTANTIATE_TEST_SUITE_P(Engines, KillDuringLoad,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

// ---------------------------------------------------------------------------------------------
// Another writer holds the SQLite database

// The first entries load; then another writer takes the lock and keeps it past the busy
// timeout: the statement that waited fails, and it is the last entry.
TEST(SqliteLock, LockPastTheBusyTimeoutFailsTheWaitingStatement) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  SqliteExec(db.db(), "pragma journal_mode=wal;");
  WriteFile(dir / "in.csv", Lines(200000));

  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args("T", "all"), dir.path(), RunOptions{}));
  ASSERT_TRUE(WaitUntil([&] { return LogHas(dir, 100) || !child.Running(); }, 60));
  OtherWriter other(dir, db.db(), "BEGIN IMMEDIATE");
  ASSERT_TRUE(other.Holds());
  const auto locked = std::chrono::steady_clock::now();
  const Result r = child.Finish();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - locked).count();
  other.Release();

  EXPECT_TRUE(IsCatalogueOutput(r));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(LastLine(r), "database is locked\n") << Describe(r);
  EXPECT_GE(waited, 4.5) << "the busy timeout is 5 s";
  EXPECT_EQ(IntegrityCheck(db.db()), "ok\n");
  const int rows = ExpectTableMatchesLog(db, "T", dir / "rowfeed.log", Last::Failed);
  EXPECT_GE(rows, 100);
}

// A lock held for a while before the first statement: the load waits and then completes.
TEST(SqliteLock, LockShorterThanTheBusyTimeoutIsWaitedFor) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  SqliteExec(db.db(), "pragma journal_mode=wal;");
  WriteFile(dir / "in.csv", Lines(3));

  OtherWriter other(dir, db.db(), "BEGIN IMMEDIATE");
  ASSERT_TRUE(other.Holds());
  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args("T", "all"), dir.path(), RunOptions{}));
  // Entry 1 is written, its statement waits for the lock.
  ASSERT_TRUE(WaitUntil([&] { return LogHas(dir, 1) || !child.Running(); }, 60));
  usleep(1500000);
  EXPECT_TRUE(child.Running()) << "the statement waits for the lock";
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entry(1, Insert("T", 1)));
  other.Release();
  const Result r = child.Finish();

  EXPECT_EQ(r.out, text::SmallLoad(3)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(IntegrityCheck(db.db()), "ok\n");
  EXPECT_EQ(ExpectTableMatchesLog(db, "T", dir / "rowfeed.log", Last::Ran), 3);
}

// ---------------------------------------------------------------------------------------------
// The CSV file changes between the pre-scan and the load

struct CsvChange {
  const char* name;
  bool nonRootOnly;
  std::function<void(const std::string& csv)> change;
  std::string out;  // what rowfeed prints
  int exitCode;
  std::vector<std::string> statements;  // the log, table T
  std::string rows;                     // select ID, V from T order by ID
};

void PrintTo(const CsvChange& c, std::ostream* os) { *os << c.name; }

std::vector<CsvChange> CsvChanges() {
  return {
      {"Removed",
       false,
       [](const std::string& csv) { ::remove(csv.c_str()); },
       text::CsvOpenFailed("in.csv", "No such file or directory"),
       255,
       {},
       ""},
      {"Unreadable",
       true,
       [](const std::string& csv) { chmod(csv.c_str(), 0); },
       text::CsvOpenFailed("in.csv", "Permission denied"),
       255,
       {},
       ""},
      {"TruncatedAtALineEnd", false,
       [](const std::string& csv) { ASSERT_EQ(truncate(csv.c_str(), 8), 0); }, text::SmallLoad(2),
       0, Inserts("T", 2), "1|x\n2|x\n"},
      {"TruncatedInsideALine",
       false,
       [](const std::string& csv) { ASSERT_EQ(truncate(csv.c_str(), 10), 0); },
       text::SmallLoad(3),
       0,
       {Insert("T", 1), Insert("T", 2), Insert("T", 3, "")},
       "1|x\n2|x\n3|\n"},
      {"ReplacedByOneWithAnOverlongLine", false,
       [](const std::string& csv) {
         WriteFile(csv + ".new", "1,x\n2," + std::string(9997, 'y') + "\n3,x\n");
         ASSERT_EQ(rename((csv + ".new").c_str(), csv.c_str()), 0);
       },
       text::kHeader + text::CsvLineTooLong(2), 255, Inserts("T", 1), "1|x\n"},
  };
}

class CsvChangedAfterPreScan : public ::testing::TestWithParam<CsvChange> {};

// The window: another writer holds the database exclusively, so rowfeed, with its pre-scan
// done, waits in the logon; the file is changed, the lock is let go, the load opens the file.
TEST_P(CsvChangedAfterPreScan, LoadsWhatIsLeftOrStopsWithAMessage) {
  const CsvChange& c = GetParam();
  if (c.nonRootOnly && geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(5));

  OtherWriter other(dir, db.db(), "BEGIN EXCLUSIVE");
  ASSERT_TRUE(other.Holds());
  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args("T", "all"), dir.path(), RunOptions{}));
  ASSERT_TRUE(WaitUntil([&] { return HasOpen(child.pid(), db.db()) || !child.Running(); }, 60));
  ASSERT_TRUE(child.Running()) << Describe(child.Finish());
  c.change(dir / "in.csv");
  other.Release();
  const Result r = child.Finish();

  EXPECT_EQ(r.out, c.out) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, c.exitCode);
  if (c.statements.empty()) {
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
  } else {
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries(c.statements));
  }
  EXPECT_EQ(db.Query("select ID, V from T order by ID;"), c.rows);
  EXPECT_EQ(IntegrityCheck(db.db()), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Changes, CsvChangedAfterPreScan, ::testing::ValuesIn(CsvChanges()),
                         [](const auto& info) { return std::string(info.param.name); });

// A CP932 file replaced after the pre-scan by one whose record 5 no longer converts: the client
// layer refuses that statement in its place, so every N leaves what one statement per
// transaction leaves (records 1-4 in the table, the stop at No5).
TEST(CsvChangedAfterPreScanCp932, RecordThatNoLongerConvertsStopsInItsPlace) {
  std::string before, after;
  for (int i = 1; i <= 12; ++i) {
    before += std::to_string(i) + ",\x82\xa0\n";                            // あ
    after += std::to_string(i) + (i == 5 ? ",\x85\x40\n" : ",\x82\xa0\n");  // 0x8540: unassigned
  }
  std::string reference;
  for (int every : {1, 3, 10}) {
    SCOPED_TRACE("--commit-every=" + std::to_string(every));
    TempDir dir;
    Target db(Engine::SQLite, dir);
    db.Create("T", "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", before);
    OtherWriter other(dir, db.db(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(other.Holds());
    std::vector<std::string> args = db.Args("T", "all");
    args.insert(args.begin(), {"--encoding=cp932", "--commit-every=" + std::to_string(every)});
    Child child;
    ASSERT_TRUE(child.Start(ROWFEED_BIN, args, dir.path(), RunOptions{}));
    ASSERT_TRUE(WaitUntil([&] { return HasOpen(child.pid(), db.db()) || !child.Running(); }, 60));
    ASSERT_TRUE(child.Running()) << Describe(child.Finish());
    WriteFile(dir / "in.csv.new", after);
    ASSERT_EQ(rename((dir / "in.csv.new").c_str(), (dir / "in.csv").c_str()), 0);
    other.Release();
    const Result r = child.Finish();

    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(StopReport(5, 5, 4, 4)), std::string::npos) << Describe(r);
    EXPECT_EQ(db.Query("select ID from T order by ID;"), "1\n2\n3\n4\n");
    const std::string log = ReadFile(dir / "rowfeed.log").value_or("<no log>");
    const std::string outcome = r.out + "|" + log;
    if (every == 1) {
      reference = outcome;
    } else {
      EXPECT_EQ(outcome, reference);
    }
  }
}

// Cut while the load reads it: the first statement waits for another writer, the file is
// truncated well past what any read-ahead holds, and the load ends where the file now ends.
TEST(CsvChangedDuringLoad, TruncatedFileIsLoadedAsFarAsItGoes) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(1000)");
  SqliteExec(db.db(), "pragma journal_mode=wal;");
  const std::string value(995, 'v');
  const std::string csv = Lines(3000, value);  // lines of 1,000 bytes or so
  WriteFile(dir / "in.csv", csv);
  size_t cut = 0;
  for (int i = 0; i < 1500; ++i) cut = csv.find('\n', cut) + 1;

  OtherWriter other(dir, db.db(), "BEGIN IMMEDIATE");
  ASSERT_TRUE(other.Holds());
  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args("T", "all"), dir.path(), RunOptions{}));
  ASSERT_TRUE(WaitUntil([&] { return LogHas(dir, 1) || !child.Running(); }, 60));
  ASSERT_EQ(truncate((dir / "in.csv").c_str(), static_cast<off_t>(cut)), 0);
  other.Release();
  const Result r = child.Finish();

  EXPECT_TRUE(IsCatalogueOutput(r));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - text::SummaryAfterBlocks(1500).size()),
            text::SummaryAfterBlocks(1500))
      << Describe(r);
  EXPECT_EQ(IntegrityCheck(db.db()), "ok\n");
  EXPECT_EQ(ExpectTableMatchesLog(db, "T", dir / "rowfeed.log", Last::Ran, value), 1500);
}

// ---------------------------------------------------------------------------------------------
// The log entry cannot be written

// A file size limit that cuts the log at the end of entry 2, in the head of entry 3, right
// after its statement, and between its two closing line feeds: statement 3 never runs.
// PostgreSQL, so that the limit falls on the log alone and not on database files.
TEST(LogWriteFailure, EntryCutAnywhereIsNotExecuted) {
  E2E_REQUIRE_PG();
  for (const int extra : {0, 2, -2, -1}) {
    SCOPED_TRACE("cut " + std::to_string(extra));
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("cut");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", Lines(5));
    const std::string two = Entries(Inserts(t, 2));
    const std::string three = Entries(Inserts(t, 3));
    // 0: after entry 2; 2: inside "No3"; -2: after statement 3; -1: after its first line feed.
    const size_t limit = extra >= 0 ? two.size() + static_cast<size_t>(extra)
                                    : three.size() - static_cast<size_t>(-extra);
    RunOptions options;
    options.fileSizeLimit = static_cast<long long>(limit);

    const Result r = RunRowfeed(dir.path(), db.Args(t, "all"), options);

    EXPECT_EQ(r.out, text::kHeader + text::kLogFailed + StopReport(3, 3, 2, 2)) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), three.substr(0, limit));
    EXPECT_EQ(ExpectTableMatchesLog(db, t, dir / "rowfeed.log", Last::Ran), 2);
  }
}

// A batch's entries go in one write; when that write is cut, they go one by one, and the stop
// is where autocommit stops: the same log, the rows before the cut entry committed.
TEST(LogWriteFailure, BatchEntryCutStopsWhereAutocommitStops) {
  E2E_REQUIRE_PG();
  for (const int extra : {0, 2, -1}) {
    SCOPED_TRACE("cut " + std::to_string(extra));
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("cutb");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", Lines(5));
    const std::string two = Entries(Inserts(t, 2));
    const std::string three = Entries(Inserts(t, 3));
    const size_t limit = extra >= 0 ? two.size() + static_cast<size_t>(extra)
                                    : three.size() - static_cast<size_t>(-extra);
    RunOptions options;
    options.fileSizeLimit = static_cast<long long>(limit);
    std::vector<std::string> args = db.Args(t, "all");
    args.insert(args.begin(), "--commit-every=4");

    const Result r = RunRowfeed(dir.path(), args, options);

    EXPECT_EQ(r.out, text::kHeader + text::kLogFailed + StopReport(3, 3, 2, 2)) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), three.substr(0, limit));
    EXPECT_EQ(ExpectTableMatchesLog(db, t, dir / "rowfeed.log", Last::Ran), 2);
  }
}

// A tmpfs of 64 KiB mounted over a folder, taken off again at the end; root only.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& path) : path_(path) {
    if (geteuid() == 0)
      mounted_ =
          mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The working folder fills up while the log grows: the entry that does not fit whole is not
// executed. The database and the CSV file live elsewhere.
TEST(LogWriteFailure, FullFileSystemStopsBeforeTheStatementOfTheCutEntry) {
  TempDir work;
  TempDir files;
  SmallFileSystem fs(work.path());
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
  Target db(Engine::SQLite, files);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  WriteFile(files / "in.csv", Lines(5000));

  const Result r = RunRowfeed(work.path(), {"", "", db.db(), "T", "all", files / "in.csv"});

  EXPECT_TRUE(IsCatalogueOutput(r));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(LastLine(r), text::kLogFailed) << Describe(r);
  EXPECT_EQ(IntegrityCheck(db.db()), "ok\n");
  const int rows = ExpectTableMatchesLog(db, "T", work / "rowfeed.log", Last::Ran);
  EXPECT_GT(rows, 100);
  EXPECT_LT(rows, 5000);
  // The report says what the table holds and where to go on.
  const std::string report = StopReport(rows + 1, rows + 1, rows, rows);
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), report.size())), report)
      << Describe(r);
}

TEST(LogWriteFailure, UnwritableFolderStopsBeforeTheFirstStatement) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  TempDir work;
  TempDir files;
  Target db(Engine::SQLite, files);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  WriteFile(files / "in.csv", Lines(3));
  ASSERT_EQ(chmod(work.path().c_str(), 0555), 0);

  const Result r = RunRowfeed(work.path(), {"", "", db.db(), "T", "all", files / "in.csv"});
  chmod(work.path().c_str(), 0755);

  EXPECT_EQ(r.out, text::kHeader + text::kLogFailed + StopReport(1, 1, 0, 0)) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(ListDir(work.path()), std::vector<std::string>{});
  EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
}

// ---------------------------------------------------------------------------------------------
// An SQLite file that is no database, or is read-only

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xff);
  return s;
}

TEST(SqliteFile, NotADatabaseIsRefusedAtLogonAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::string service;
  };
  for (const Case& c : {Case{"RandomBytes", "junk.db"}, Case{"TheCsvFileItself", "in.csv"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "junk.db", RandomBytes(8192, 7));
    WriteFile(dir / "in.csv", Lines(3));
    const std::string before = ReadFile(dir / c.service).value_or("");

    const Result r = RunRowfeed(dir.path(), {"", "", c.service, "T", "all", "in.csv"});

    EXPECT_EQ(r.out, "file is not a database\n") << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(ReadFile(dir / c.service), before) << "unchanged byte for byte";
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.csv", "junk.db"}));
  }
}

// Read-only for the program: mode 0444, or for root (who ignores modes) the immutable flag.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      ok_ = chmod(path.c_str(), 0444) == 0;
      return;
    }
    ok_ = SetImmutable(true);
  }
  ~ReadOnlyFile() {
    if (!ok_) return;
    if (geteuid() == 0) SetImmutable(false);
    else chmod(path_.c_str(), 0644);
  }
  bool ok() const { return ok_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }

  std::string path_;
  bool ok_ = false;
};

// A rollback-journal database is refused at the logon, which asks for WAL; a WAL database is
// refused at its first statement. Either way the file stays as it was and nothing is loaded.
TEST(SqliteFile, ReadOnlyDatabaseIsRefusedAndLeftAsItWas) {
  for (const bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    TempDir dir;
    Target db(Engine::SQLite, dir);
    db.Create("T", "ID NUMBER, V VARCHAR2(5)");
    if (wal) SqliteExec(db.db(), "pragma journal_mode=wal;");
    WriteFile(dir / "in.csv", Lines(3));
    const std::string before = ReadFile(db.db()).value_or("");
    Result r;
    {
      ReadOnlyFile readOnly(db.db());
      if (!readOnly.ok()) GTEST_SKIP() << "cannot make the database file read-only here";
      r = RunRowfeed(dir.path(), db.Args("T", "all"));
    }

    // Refused at the logon, the file named; or at the first INSERT, by SQLite's own text.
    const std::string error = "attempt to write a readonly database\n";
    EXPECT_EQ(r.out, wal ? text::kHeader + error + StopReport(1, 1, 0, 0)
                         : "データベースに書き込めません（読み取り専用）：t.db：" + error)
        << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(ReadFile(db.db()), before) << "unchanged byte for byte";
    if (wal) {
      EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entry(1, Insert("T", 1)));
    } else {
      EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
    }
    EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
    EXPECT_EQ(IntegrityCheck(db.db()), "ok\n");
  }
}

// ---------------------------------------------------------------------------------------------
// The PostgreSQL server goes away in the middle of a load (the immediate stop is in
// postgres_test.cpp). These stop the shared test server: CTest runs *Serial suites alone.

class PostgresFaultSerial : public ::testing::Test {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }

  std::string Data() const { return Pg().dir + "/data"; }

  // Starts the server again; a killed server's processes may take a moment to go.
  ::testing::AssertionResult Restart() {
    Result start;
    for (int attempt = 0; attempt < 15; ++attempt) {
      start = PgCtl({"start", "-D", Data(), "-w", "-t", "30", "-l", Pg().dir + "/server.log"});
      if (start.exitCode == 0) return ::testing::AssertionSuccess();
      usleep(1000000);
    }
    return ::testing::AssertionFailure() << "restarting the server: " << Describe(start);
  }

  // Loads until entry 200 is written, runs `stop`, restarts the server and checks the table.
  void StopDuringLoad(const std::function<::testing::AssertionResult()>& stop) {
    ASSERT_TRUE(PathExists(Data() + "/postmaster.pid")) << "no running server in " << Data();
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("stop");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", Lines(100000));

    Child child;
    RunOptions options;
    options.timeoutSeconds = 60;
    ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args(t, "all"), dir.path(), options));
    const bool loading = WaitUntil([&] { return LogHas(dir, 200) || !child.Running(); }, 60);
    const ::testing::AssertionResult stopped = stop();
    const Result r = child.Finish();
    const ::testing::AssertionResult restarted = Restart();
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(loading) << Describe(r);

    EXPECT_TRUE(IsCatalogueOutput(r));
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(IsOneLine(LastLine(r))) << Describe(r);
    // The statement cut off may have committed just before the connection went.
    const int rows = ExpectTableMatchesLog(db, t, dir / "rowfeed.log", Last::Either);
    EXPECT_GE(rows, 199);
  }
};

TEST_F(PostgresFaultSerial, ServerStoppedFastInTheMiddleOfALoad) {
  StopDuringLoad([&] {
    const Result stop = PgCtl({"stop", "-D", Data(), "-m", "fast", "-w", "-t", "60"});
    if (stop.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "stopping the server: " << Describe(stop);
  });
}

// The postmaster killed outright: its backends notice and end their connections.
TEST_F(PostgresFaultSerial, ServerKilledInTheMiddleOfALoad) {
  StopDuringLoad([&] {
    const std::string pidFile = ReadFile(Data() + "/postmaster.pid").value_or("");
    const pid_t pid = static_cast<pid_t>(std::atol(pidFile.c_str()));
    if (pid <= 0 || kill(pid, SIGKILL) != 0)
      return ::testing::AssertionFailure() << "cannot kill the postmaster: " << Printable(pidFile);
    return ::testing::AssertionSuccess();
  });
}

}  // namespace
}  // namespace e2e
