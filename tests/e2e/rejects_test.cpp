// --max-errors: failing records go to rowfeed.bad as the file holds them, with their reasons in
// rowfeed.err; the load goes on, on both engines, a statement at a time or in batches; the
// fixed reject file loads with the command the run prints; a killed run leaves rows, log and
// reject file that agree.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "fault_proxy.h"
#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

const char* const Columns = "ID NUMBER PRIMARY KEY, N NUMBER NOT NULL, V VARCHAR2(20)";

struct RejectCase {
  const char* name;
  int records;               // records 1..records, one a line, no blank line
  std::vector<int> failing;  // their N is empty: NULL, which the table refuses
  int maxErrors;
  bool cp932Crlf;  // a CP932 file with CR LF line ends; else UTF-8 with LF and no last line end
  int stopAt;      // the record the load stops at; 0: it completes
  int skip = 0;    // --skip
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

std::vector<RejectCase> RejectCases() {
  // With --commit-every=3 the batches are records 1-3, 4-6, 7-9, 10.
  return {
      {"Spread", 10, {2, 5, 10}, 5, false, 0},
      {"FirstAndLastOfBatchesLimitReached", 9, {1, 3, 4, 6, 9}, 5, true, 0},
      {"LimitExceededAfterSkip", 10, {1, 2, 5, 8}, 2, false, 8, 1},
      {"LimitExceededCp932", 9, {1, 4, 7}, 2, true, 7},
  };
}

bool Fails(const RejectCase& c, int record) {
  for (int f : c.failing) {
    if (f == record) return true;
  }
  return false;
}

// The value of V in the file's encoding, and as the database shows it (UTF-8).
std::string FileValue(const RejectCase& c, int i) {
  const std::string v = (c.cp932Crlf ? "値" : "v") + std::to_string(i);
  return c.cp932Crlf ? ToCp932(v) : v;
}
std::string DbValue(const RejectCase& c, int i) {
  return (c.cp932Crlf ? "値" : "v") + std::to_string(i);
}

std::string Line(const RejectCase& c, int i, bool fixed) {
  const bool bad = !fixed && Fails(c, i);
  std::string line =
      std::to_string(i) + "," + (bad ? "" : std::to_string(i * 10)) + "," + FileValue(c, i);
  if (c.cp932Crlf) return line + "\r\n";
  return i == c.records ? line : line + "\n";
}

std::string Statement(const std::string& t, const RejectCase& c, int i) {
  return "insert into " + t + " values(" + std::to_string(i) + "," +
         (Fails(c, i) ? "NULL" : std::to_string(i * 10)) + ",'" + FileValue(c, i) + "')";
}

std::string RejectLine(int n) {
  return std::to_string(n) +
         "件をrowfeed.badに書き出しました。理由はrowfeed.errを参照してください。\n";
}

const std::string kReloadPrefix = "直したrowfeed.badは、次のコマンドで読み込めます：";

// The command of the closing line that `out` ends with; "" when it ends with no such line.
std::string ReloadCommand(const std::string& out) {
  const size_t at = out.rfind(kReloadPrefix);
  if (at == std::string::npos || out.back() != '\n') return "";
  const size_t from = at + kReloadPrefix.size();
  const std::string command = out.substr(from, out.size() - 1 - from);
  return command.find('\n') == std::string::npos ? command : "";
}

class Rejects : public ::testing::TestWithParam<std::tuple<Engine, int, RejectCase>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(Rejects, LeaveOutFailingRecordsAndLoadOnceFixed) {
  const Engine engine = std::get<0>(GetParam());
  const int every = std::get<1>(GetParam());
  const RejectCase& c = std::get<2>(GetParam());
  TempDir dir;
  Target db(engine, dir);
  const std::string t = db.Name("rj");
  db.Create(t, Columns);
  std::string csv;
  for (int i = 1; i <= c.records; ++i) csv += Line(c, i, false);
  WriteFile(dir / "in.csv", csv);

  std::vector<std::string> options = {"--max-errors=" + std::to_string(c.maxErrors),
                                      "--commit-every=" + std::to_string(every)};
  if (c.cp932Crlf) options.push_back("--encoding=CP932");
  if (c.skip > 0) options.push_back("--skip=" + std::to_string(c.skip));
  std::vector<std::string> args = options;
  for (const std::string& a : db.Args(t, "all")) args.push_back(a);
  const Result r = RunRowfeed(dir.path(), args);

  // What the engine saw and kept, what was left out and why.
  const int last = c.stopAt ? c.stopAt : c.records;
  std::string rows, bad, log;
  std::vector<int> rejected;
  for (int i = c.skip + 1; i <= last; ++i) {
    log += Entry(i, Statement(t, c, i));
    if (i == c.stopAt) break;
    if (Fails(c, i)) {
      rejected.push_back(i);
      bad += Line(c, i, false);
    } else {
      rows += std::to_string(i) + "|" + std::to_string(i * 10) + "|" + DbValue(c, i) + "\n";
    }
  }
  const int inserted = static_cast<int>(last - c.skip - rejected.size()) - (c.stopAt ? 1 : 0);
  EXPECT_EQ(db.Query("select ID, N, V from " + t + " order by 1;"), rows);
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), bad);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), log);
  EXPECT_EQ(r.err, "");

  // One entry a rejected record: its line in rowfeed.bad, its place in the file, the engine's
  // text, and PostgreSQL's DETAIL indented under it.
  const std::string err = ReadFile(dir / "rowfeed.err").value_or("<none>");
  size_t at = 0;
  int badLine = 0;
  for (int i : rejected) {
    const std::string head = "rowfeed.badの" + std::to_string(++badLine) + "行目（元の" +
                             std::to_string(i) + "行目、No" + std::to_string(i) + "）：";
    ASSERT_EQ(err.compare(at, head.size(), head), 0) << Printable(err);
    at = err.find('\n', at) + 1;
    if (db.pg()) {
      ASSERT_EQ(err.compare(at, 10, "  DETAIL: "), 0) << Printable(err);
      at = err.find('\n', at) + 1;
    }
    // The NOT NULL column, named.
    const std::string column =
        std::string("  エラーの列：") + (db.pg() ? "n" : "N") + "　CSVファイルの値：「」\n";
    ASSERT_EQ(err.compare(at, column.size(), column), 0) << Printable(err);
    at += column.size();
  }
  EXPECT_EQ(at, err.size()) << Printable(err);

  const std::string command = ReloadCommand(r.out);
  const std::string closing =
      RejectLine(static_cast<int>(rejected.size())) + kReloadPrefix + command + "\n";
  if (c.stopAt == 0) {
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_EQ(r.out, text::SmallLoad(inserted) + closing);
  } else {
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    const std::string tail = StopReport(c.stopAt, c.stopAt, inserted, c.stopAt - 1) + closing;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << Describe(r);
    EXPECT_EQ(r.out.substr(0, text::kHeader.size()), text::kHeader);
  }
  const std::string encoding = c.cp932Crlf ? "CP932" : "UTF-8";
  EXPECT_EQ(command.rfind(std::string(ROWFEED_BIN) + " --encoding=" + encoding + " ", 0), 0u)
      << command;
  EXPECT_EQ(command.find("--skip"), std::string::npos) << command;
  if (db.pg()) {
    EXPECT_EQ(command.find(Pg().password), std::string::npos) << command;
  }

  // The user fixes rowfeed.bad where it is and runs the command as printed: every record the
  // run did not skip is in the table as a clean load leaves it (the first after the skipped
  // ones too), the run read the fixed file under the name it was set aside to, and it
  // rejected nothing.
  std::string fixed;
  for (int i : rejected) fixed += Line(c, i, true);
  WriteFile(dir / "rowfeed.bad", fixed);
  RunOptions typed;
  if (db.pg()) typed.input = Pg().password + "\n";
  const Result second = RunProgram("/bin/sh", {"-c", command}, dir.path(), typed);
  EXPECT_EQ(second.exitCode, 0) << Describe(second);
  EXPECT_EQ(second.out.rfind("前回のrowfeed.badとrowfeed.errを、rowfeed.bad.1とrowfeed.err.1に"
                             "名前を変えて残しました。\n",
                             0),
            0u)
      << Describe(second);
  std::string clean;
  for (int i = c.skip + 1; i < (c.stopAt ? c.stopAt : c.records + 1); ++i) {
    clean += std::to_string(i) + "|" + std::to_string(i * 10) + "|" + DbValue(c, i) + "\n";
  }
  EXPECT_EQ(db.Query("select ID, N, V from " + t + " order by 1;"), clean);
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad.1"), fixed);
  EXPECT_EQ(ReadFile(dir / "rowfeed.err.1"), err);
  EXPECT_FALSE(PathExists(dir / "rowfeed.bad"));
  EXPECT_FALSE(PathExists(dir / "rowfeed.err"));
}

std::vector<std::tuple<Engine, int, RejectCase>> RejectParams() {
  std::vector<std::tuple<Engine, int, RejectCase>> v;
  for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
    for (int every : {1, 3}) {
      for (const RejectCase& c : RejectCases()) v.emplace_back(e, every, c);
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, Rejects, ::testing::ValuesIn(RejectParams()), [](const auto& info) {
  return EngineName(std::get<0>(info.param)) + "_Every" + std::to_string(std::get<1>(info.param)) +
         "_" + std::get<2>(info.param).name;
});

// Where the engine takes back more than the failed statement (SQLite's ON CONFLICT ROLLBACK),
// or the failure shows only at COMMIT (a deferred constraint), batches still leave exactly
// what a statement at a time leaves: the same rows, log, reject files and console.
struct EngineRejectCase {
  const char* name;
  Engine engine;
  const char* table;  // CREATE TABLE's column list; %P names the parent table
};

class RejectsLikeAutocommit : public ::testing::TestWithParam<EngineRejectCase> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(RejectsLikeAutocommit, BatchesLeaveWhatOneStatementAtATimeLeaves) {
  const EngineRejectCase& c = GetParam();
  TempDir dir;
  Target db(c.engine, dir);
  const std::string parent = db.Name("rp");
  const std::string t = db.Name("rc");
  db.Create(parent, "ID NUMBER PRIMARY KEY");
  db.Exec("insert into " + parent + " values (1);");
  std::string columns = c.table;
  columns.replace(columns.find("%P"), 2, parent);
  db.Exec("create table " + t + " (" + columns + ");");
  WriteFile(dir / "in.csv", "1,1\n2,9\n3,1\n1,1\n5,1\n6,9\n7,1\n");

  struct Run {
    Result r;
    std::string rows, log, bad, err;
  };
  auto load = [&](const std::string& every) {
    db.Exec("delete from " + t + ";");
    // Each load on its own: the first's pair would be set aside, with a line saying so.
    unlink((dir / "rowfeed.bad").c_str());
    unlink((dir / "rowfeed.err").c_str());
    std::vector<std::string> args = {"--max-errors=5", every};
    for (const std::string& a : db.Args(t, "all")) args.push_back(a);
    Run run;
    run.r = RunRowfeed(dir.path(), args);
    run.rows = db.Query("select * from " + t + " order by 1;");
    run.log = ReadFile(dir / "rowfeed.log").value_or("<none>");
    run.bad = ReadFile(dir / "rowfeed.bad").value_or("<none>");
    run.err = ReadFile(dir / "rowfeed.err").value_or("<none>");
    return run;
  };
  const Run one = load("--commit-every=1");
  const Run batched = load("--commit-every=3");
  db.Exec("drop table " + t + ";");

  EXPECT_EQ(one.r.exitCode, 2) << Describe(one.r);
  EXPECT_EQ(one.bad, "2,9\n1,1\n6,9\n");
  EXPECT_EQ(batched.r.out, one.r.out) << Describe(batched.r);
  EXPECT_EQ(batched.r.exitCode, 2);
  EXPECT_EQ(batched.rows, one.rows);
  EXPECT_EQ(batched.log, one.log);
  EXPECT_EQ(batched.bad, one.bad);
  EXPECT_EQ(batched.err, one.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectsLikeAutocommit,
    ::testing::Values(
        EngineRejectCase{"SqliteConflictRollsBack", Engine::SQLite,
                         "ID NUMBER, P NUMBER references %P(ID), UNIQUE (ID) ON CONFLICT ROLLBACK"},
        EngineRejectCase{
            "SqliteDeferred", Engine::SQLite,
            "ID NUMBER UNIQUE, P NUMBER references %P(ID) deferrable initially deferred"},
        EngineRejectCase{
            "PostgresDeferred", Engine::PostgreSQL,
            "ID numeric UNIQUE, P numeric references %P(ID) deferrable initially deferred"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure that any record would meet says nothing of the record: the table the account may
// read but not write stops the load at its first record, a statement at a time or in batches,
// and nothing is rejected.
TEST(RejectsPostgres, FailureOfEveryRecordStopsAtTheFirst) {
  E2E_REQUIRE_PG();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("ro");
  ASSERT_EQ(Psql("create table " + t + " (id numeric, v varchar(5)); grant select on " + t +
                     " to " + Pg().user + ";",
                 true)
                .exitCode,
            0);
  WriteFile(dir / "in.csv", "1,a\n2,b\n3,c\n");
  for (const char* every : {"--commit-every=1", "--commit-every=2"}) {
    SCOPED_TRACE(every);
    const Result r = RunRowfeed(dir.path(), {"--max-errors=5", every, Pg().user, std::string(),
                                             Pg().Url(), t, "all", "in.csv"});
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    EXPECT_NE(r.out.find("1行目（No1）で停止しました。コミット済み：0件。"), std::string::npos)
        << Describe(r);
    EXPECT_FALSE(PathExists(dir / "rowfeed.bad"));
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entry(1, "insert into " + t + " values(1,'a')"));
  }
  Psql("drop table " + t + ";", true);
}

// The connection lost while the records before a rejected one run again: 20 records in
// batches of 10, No7 refused by a CHECK, the reply to the COMMIT of records 1-6 run again lost
// or replaced by a FATAL. That COMMIT's fate decides as any batch's: the load goes on when it
// can be asked, else the report is in doubt of records 1-6 and its resume gives a clean load.
struct RerunLostCase {
  const char* name;
  testsupport::FaultProxy::Drop drop;
  bool serverDown;
};

void PrintTo(const RerunLostCase& c, std::ostream* os) { *os << c.name; }

class RejectsRerunLost : public ::testing::TestWithParam<RerunLostCase> {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

TEST_P(RejectsRerunLost, NothingStoredRunsAgain) {
  using testsupport::FaultProxy;
  const RerunLostCase& c = GetParam();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("rl");
  db.Create(t, "ID NUMBER PRIMARY KEY, N NUMBER CHECK (N > 0)");
  std::string csv;
  for (int i = 1; i <= 20; ++i) csv += std::to_string(i) + "," + (i == 7 ? "-1" : "1") + "\n";
  WriteFile(dir / "in.csv", csv);
  const std::vector<std::string> options = {"--commit-every=10", "--max-errors=5"};
  auto load = [&](const std::string& url, const std::string& skip) {
    std::vector<std::string> args = options;
    if (!skip.empty()) args.push_back("--skip=" + skip);
    for (const std::string& a :
         {Pg().user, std::string(), url, t, std::string("all"), std::string("in.csv")}) {
      args.push_back(a);
    }
    // Each run's reject lists stand alone here: none is set aside.
    for (const char* name : {"rowfeed.bad", "rowfeed.err", "rowfeed.bad.1", "rowfeed.err.1"}) {
      unlink((dir / name).c_str());
    }
    return RunRowfeed(dir.path(), args);
  };
  // The console but the command that reloads the rejects, which names the service it was given.
  auto withoutReload = [](const std::string& out) {
    const size_t at = out.find("直したrowfeed.badは、");
    return at == std::string::npos ? out : out.substr(0, at);
  };
  auto rows = [&] { return db.Query("select ID from " + t + " order by 1;"); };
  const Result clean = load(Pg().Url(), "");
  const std::string cleanRows = rows();
  const std::string cleanLog = ReadFile(dir / "rowfeed.log").value_or("<none>");
  ASSERT_EQ(clean.exitCode, 2) << Describe(clean);
  ASSERT_EQ(ReadFile(dir / "rowfeed.bad"), "7,-1\n");
  db.Exec("delete from " + t + ";");

  FaultProxy proxy;
  FaultProxy::Plan plan;
  plan.drop = c.drop;
  plan.atCommit = 1;
  plan.downAfterDrop = c.serverDown;
  ASSERT_TRUE(proxy.Start(Pg().host, Pg().port, plan));
  const Result r = load("postgresql://127.0.0.1:" + std::to_string(proxy.port()) + "/" + Pg().db +
                            "?sslmode=disable&gssencmode=disable",
                        "");
  ASSERT_TRUE(proxy.dropped()) << Describe(r);
  EXPECT_EQ(r.err, "");
  if (!c.serverDown) {
    EXPECT_EQ(withoutReload(r.out), withoutReload(clean.out)) << Describe(r);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(rows(), cleanRows);
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), cleanLog);
    EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), "7,-1\n");
    return;
  }
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  const std::string query = DoubtQueryIn(r.out);
  ASSERT_FALSE(query.empty()) << Describe(r);
  const std::string report = DoubtReport(1, 6, 1, 6, 0, query);
  EXPECT_TRUE(r.out.size() > report.size() &&
              r.out.compare(r.out.size() - report.size(), report.size(), report) == 0)
      << Describe(r);
  EXPECT_EQ(db.Query(query), "committed\n");
  EXPECT_EQ(rows(), "1\n2\n3\n4\n5\n6\n");
  const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
  ASSERT_TRUE(log.wellFormed) << log.problem;
  EXPECT_EQ(log.statements.size(), 6u);

  const Result resumed = load(Pg().Url(), "6");
  EXPECT_EQ(resumed.exitCode, 2) << Describe(resumed);
  EXPECT_EQ(rows(), cleanRows);
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), "7,-1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectsRerunLost,
    ::testing::Values(
        RerunLostCase{"ReplyLost", testsupport::FaultProxy::Drop::AfterCommitReply, false},
        RerunLostCase{"FatalForTheReply", testsupport::FaultProxy::Drop::FatalForCommitReply,
                      false},
        RerunLostCase{"ReplyLostServerDown", testsupport::FaultProxy::Drop::AfterCommitReply, true},
        RerunLostCase{"FatalForTheReplyServerDown",
                      testsupport::FaultProxy::Drop::FatalForCommitReply, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The reject files are the run's own, as the log is: 0600, and a name planted by someone else
// is refused rather than written through. A check that may reject writes them too.
TEST(RejectFiles, PrivateAndWrittenByTheCheck) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", Columns);
  WriteFile(dir / "in.csv", "1,10,a\n2,,b\n3,30,c\n");
  const Result check =
      RunRowfeed(dir.path(), {"--check", "--max-errors=1", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(check.exitCode, 2) << Describe(check);
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), "2,,b\n");
  EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
  EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
  struct stat info;
  ASSERT_EQ(stat((dir / "rowfeed.bad").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((dir / "rowfeed.err").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The next run removes them first, a link as a name.
  ASSERT_EQ(unlink((dir / "rowfeed.err").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (dir / "rowfeed.err").c_str()), 0);
  db.Exec("delete from T;");
  const Result planted =
      RunRowfeed(dir.path(), {"--max-errors=1", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(planted.exitCode, 2) << Describe(planted);
  EXPECT_FALSE(PathExists(dir / "elsewhere"));
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), "2,,b\n");
}

// With --csv a record may span lines: the reject file holds all of them as the file does,
// CR LF inside the quotes included, and each entry names the record's first line, in the file
// and in rowfeed.bad.
TEST(RejectFiles, RecordSpanningLinesIsWrittenWhole) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER PRIMARY KEY, V VARCHAR2(20)");
  const std::string spanning = "1,\"multi\r\nline\"\r\n";
  const std::string again = "2,\"z\r\nw\"\r\n";
  WriteFile(dir / "in.csv", "1,\"a\r\nb\"\r\n2,x\r\n" + spanning + "3,\"y\"\r\n" + again);
  const Result r =
      RunRowfeed(dir.path(), {"--csv", "--max-errors=2", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), spanning + again);
  EXPECT_EQ(ReadFile(dir / "rowfeed.err"),
            "rowfeed.badの1行目（元の4行目、No3）：UNIQUE constraint failed: T.ID\n"
            "  エラーの列：ID　CSVファイルの値：「1」\n"
            "rowfeed.badの3行目（元の7行目、No5）：UNIQUE constraint failed: T.ID\n"
            "  エラーの列：ID　CSVファイルの値：「2」\n");
  EXPECT_EQ(db.Query("select ID from T order by 1;"), "1\n2\n3\n");
}

// ---------------------------------------------------------------------------------------------
// A killed run

class RejectsKill : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// Whatever the moment: the rows are the records up to a commit point but the rejected ones,
// every rejected record is a failing one with its entry in the log, and every failing record
// before the last row is in the reject file, in order.
TEST_P(RejectsKill, RowsLogAndRejectFileAgree) {
  const bool pg = GetParam() == Engine::PostgreSQL;
  const int every = 100;
  const int runs = 6;
  std::string csv;
  for (int i = 1; i <= 200000; ++i) {
    csv += std::to_string(i) + "," + (i % 97 == 0 ? "" : "1") + ",x\n";
  }
  std::mt19937 random(pg ? 11 : 13);
  int midLoad = 0;
  for (int run = 0; run < runs; ++run) {
    const unsigned delayUs = static_cast<unsigned>(random() % (pg ? 400000 : 200000));
    SCOPED_TRACE("run " + std::to_string(run) + ", killed " + std::to_string(delayUs) + " us in");
    TempDir dir;
    Target db(GetParam(), dir);
    const std::string t = db.Name("rk");
    db.Create(t, Columns);
    WriteFile(dir / "in.csv", csv);
    std::vector<std::string> args = db.Args(t, "all");
    args.insert(args.begin(), {"--commit-every=" + std::to_string(every), "--max-errors=100000"});
    Child child;
    ASSERT_TRUE(child.Start(ROWFEED_BIN, args, dir.path(), RunOptions{}));
    ASSERT_TRUE(WaitUntil([&] { return PathExists(dir / "rowfeed.log") || !child.Running(); }, 60));
    usleep(delayUs);
    kill(child.pid(), SIGKILL);
    const Result r = child.Finish();
    ASSERT_EQ(r.signal, SIGKILL) << "the load ended before the kill: " << Describe(r);

    const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
    ASSERT_TRUE(log.wellFormed) << log.problem;
    const int n = static_cast<int>(log.statements.size());
    const std::string q = db.Query("select count(*), coalesce(max(ID), 0) from " + t + ";");
    int rows = 0, max = 0;
    ASSERT_EQ(sscanf(q.c_str(), "%d|%d", &rows, &max), 2) << q;
    EXPECT_EQ(rows, max - max / 97) << "records 1 to " << max << " but the failing ones";
    EXPECT_LE(max, n);
    // PostgreSQL's next batch is logged and sent while the one before commits.
    EXPECT_LE(n - max, (pg ? 2 : 1) * every + 1) << max << " the last row, " << n << " entries";

    std::string expected;
    for (int i = 97; i <= max; i += 97) expected += std::to_string(i) + ",,x\n";
    const std::string bad = ReadFile(dir / "rowfeed.bad").value_or("");
    ASSERT_LE(expected.size(), bad.size());
    EXPECT_EQ(bad.substr(0, expected.size()), expected);
    // Past the last row, at most the failing records of the batch the kill cut short.
    for (size_t p = expected.size(); p < bad.size();) {
      const size_t e = bad.find('\n', p);
      const int id = atoi(bad.substr(p, e - p).c_str());
      EXPECT_EQ(id % 97, 0);
      EXPECT_LE(id, n);
      p = e == std::string::npos ? bad.size() : e + 1;
    }
    if (rows > 0) ++midLoad;
  }
  EXPECT_GE(midLoad, runs / 2) << "most kills must fall inside the load";
}

INSTANTIATE_TEST_SUITE_P(Engines, RejectsKill,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

}  // namespace
}  // namespace e2e
