// Loads that stop part-way: refused statements, a log that cannot be written, statements
// over the limit. What was executed before the failure stays; nothing after it runs.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "reject_entries.h"
#include "stop_report.h"

namespace e2e {
namespace {

class LoadFailure : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
  // The output of a load that printed its header, the error line of the server and the stop
  // report.
  void ExpectHeaderThenErrorLine(const Result& r, const std::string& sqliteError,
                                 const std::string& stopReport) {
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    ASSERT_EQ(r.out.substr(0, text::kHeader.size()), text::kHeader) << Describe(r);
    ASSERT_GE(r.out.size(), text::kHeader.size() + stopReport.size()) << Describe(r);
    EXPECT_EQ(r.out.substr(r.out.size() - stopReport.size()), stopReport) << Describe(r);
    std::string line =
        r.out.substr(text::kHeader.size(), r.out.size() - text::kHeader.size() - stopReport.size());
    // The line naming the failure's column, when the engine points at one, comes last.
    const size_t column = line.find("\n  エラーの列：");
    if (column != std::string::npos) line.erase(column + 1);
    // PostgreSQL's DETAIL and HINT, when it has them, follow on lines of their own, indented.
    const size_t detail = line.find("\n  DETAIL:  ");
    EXPECT_TRUE(IsOneLine(detail == std::string::npos ? line : line.substr(0, detail + 1)));
    if (GetParam() == Engine::SQLite && !sqliteError.empty()) {
      EXPECT_EQ(line, sqliteError + "\n");
    }
  }
};

TEST_P(LoadFailure, RefusedStatementIsTheLastLogEntry) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("pk");
  db.Create(t, "ID NUMBER PRIMARY KEY, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", "1,a\n2,b\n1,c\n3,d\n");
  Result r = RunRowfeed(dir.path(), db.Args(t, "all"));
  ExpectHeaderThenErrorLine(r, "UNIQUE constraint failed: " + t + ".ID", StopReport(3, 3, 2, 2));
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
            Entries({"insert into " + t + " values(1,'a')", "insert into " + t + " values(2,'b')",
                     "insert into " + t + " values(1,'c')"}));
  EXPECT_EQ(db.Query("select ID, V from " + t + " order by ID;"), "1|a\n2|b\n");
}

TEST_P(LoadFailure, ImpossibleDateIsRefused) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("dt");
  db.Create(t, "ID NUMBER, D DATE");
  WriteFile(dir / "in.csv", "1,2024/02/29\n2,2023/02/29\n3,2024/03/01\n");
  Result r = RunRowfeed(dir.path(), db.Args(t, "all"));
  ExpectHeaderThenErrorLine(r, "", StopReport(2, 2, 1, 1));
  EXPECT_NE(r.out.find("2023/02/29"), std::string::npos) << "the message names the value";
  const std::string mask = "','YYYY/MM/DD HH24:MI:SS')";
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
            Entries({"insert into " + t + " values(1,to_date('2024/02/29" + mask + ")",
                     "insert into " + t + " values(2,to_date('2023/02/29" + mask + ")"}));
  EXPECT_EQ(db.Query("select ID, " + db.DateText("D") + " from " + t + ";"), "1|2024-02-29\n");
}

// rowfeed.log as a folder with something in it: the log reset cannot remove it, and the run
// stops there, before anything is read or logged on.
TEST_P(LoadFailure, LogNameThatIsAFolderStopsAtTheReset) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("lg");
  db.Create(t, "ID NUMBER, V VARCHAR2(5)");
  ASSERT_EQ(mkdir((dir / "rowfeed.log").c_str(), 0755), 0);
  WriteFile(dir / "rowfeed.log/keep", "x");
  WriteFile(dir / "in.csv", "1,a\n2,b\n");
  Result r = RunRowfeed(dir.path(), db.Args(t, "all"));
  EXPECT_EQ(r.out, "rowfeed.logはフォルダです。LOGファイルを作成できません。\n") << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "0\n");
  EXPECT_EQ(ListDir(dir / "rowfeed.log"), std::vector<std::string>{"keep"});
}

TEST_P(LoadFailure, BlankLinesOnlyNeverCreateTheLog) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("bl");
  db.Create(t, "V VARCHAR2(5)");
  WriteFile(dir / "in.csv", "\n\r\n\n");
  Result r = RunRowfeed(dir.path(), db.Args(t, "all"));
  EXPECT_EQ(r.out, text::SmallLoad(0)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
}

// A log entry that cannot be written whole is a failure of the log: that statement is not
// executed. The file size limit lets four entries through and cuts the fifth.
TEST_P(LoadFailure, LogWriteFailureStopsBeforeThatStatement) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("fs");
  db.Create(t, "ID NUMBER, N NUMBER");
  // Long numeric literals make long entries for tiny rows, so the database's own files
  // stay far below the limit.
  std::string csv;
  std::vector<std::string> statements;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::string(9000, '0') + std::to_string(i);
    csv += std::to_string(i) + "," + n + "\n";
    statements.push_back("insert into " + t + " values(" + std::to_string(i) + "," + n + ")");
  }
  WriteFile(dir / "in.csv", csv);
  const std::string full = Entries(statements);
  const std::string four = Entries({statements.begin(), statements.begin() + 4});
  RunOptions options;
  options.fileSizeLimit = static_cast<long long>(four.size()) + 1000;

  Result r = RunRowfeed(dir.path(), db.Args(t, "all"), options);

  // Stopped at the record whose entry failed, with the count and the resume.
  EXPECT_EQ(r.out, text::kHeader + text::kLogFailed + StopReport(5, 5, 4, 4)) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.signal, 0);
  const std::string log = ReadFile(dir / "rowfeed.log").value_or("");
  EXPECT_GE(log.size(), four.size());
  EXPECT_LT(log.size(), full.size());
  EXPECT_EQ(log, full.substr(0, log.size())) << "the log holds a prefix of the entries";
  EXPECT_EQ(db.Query("select ID, N from " + t + " order by ID;"), "1|1\n2|2\n3|3\n4|4\n");
}

// A record left out that the reject files cannot take is where the load stops, with the count
// and the resume, a statement at a time and in batches. A trigger refuses it with a long text,
// so a file size limit the log stays under cuts rowfeed.err.
TEST(RejectWriteFailure, StopsAtThatRecordWithTheResume) {
  E2E_REQUIRE_PG();
  for (const char* every : {"--commit-every=1", "--commit-every=10"}) {
    SCOPED_TRACE(every);
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("rw");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    db.Exec("create function " + t +
            "_f() returns trigger language plpgsql as $$begin if new.V = 'bad' then raise "
            "exception '%', repeat('x', 5000); end if; return new; end$$; create trigger tr "
            "before insert on " +
            t + " for each row execute function " + t + "_f();");
    WriteFile(dir / "in.csv", "1,a\n2,b\n3,bad\n4,d\n");
    RunOptions options;
    options.fileSizeLimit = 2000;
    std::vector<std::string> args = db.Args(t, "all");
    args.insert(args.begin(), {"--max-errors=5", every});

    const Result r = RunRowfeed(dir.path(), args, options);

    EXPECT_EQ(r.out, text::kHeader + "rowfeed.errの出力に失敗しました。\n" + StopReport(3, 3, 2, 2))
        << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(db.Query("select ID from " + t + " order by 1;"), "1\n2\n");
  }
}

// Statements longer than 10,499 bytes are refused before their log entry. Apostrophes,
// written twice, make a 9,999-byte line into a longer statement.
TEST_P(LoadFailure, StatementOverTheLimitIsRefusedBeforeItsEntry) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("sl");
  db.Create(t, "V VARCHAR2(10000)");
  // "insert into T values('" + value + "')" is 23 bytes plus the table name and the value.
  const int doubled = 10499 - 23 - static_cast<int>(t.size());
  const int apostrophes = doubled - 9998;  // raw value of 9,998 bytes, line of 9,999
  ASSERT_GT(apostrophes, 0);
  auto value = [](int quotes, int total) {
    return std::string(static_cast<size_t>(quotes), '\'') +
           std::string(static_cast<size_t>(total - quotes), 'x');
  };
  auto doubledValue = [](int quotes, int total) {
    return std::string(static_cast<size_t>(2 * quotes), '\'') +
           std::string(static_cast<size_t>(total - quotes), 'x');
  };
  const std::string fits = value(apostrophes, 9998);
  const std::string over = value(apostrophes + 1, 9998);
  WriteFile(dir / "in.csv", "ok\n" + fits + "\n" + over + "\nlater\n");

  Result r = RunRowfeed(dir.path(), db.Args(t, "all"));

  EXPECT_EQ(r.out,
            text::kHeader + text::StatementTooLong(3) +
                "3行目（No3）で停止しました。コミット済み：2件。続きから読み込むには --skip=2 "
                "を指定してください。\n")
      << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  const std::string second =
      "insert into " + t + " values('" + doubledValue(apostrophes, 9998) + "')";
  ASSERT_EQ(second.size(), 10499u);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries({"insert into " + t + " values('ok')", second}));
  EXPECT_EQ(db.Query("select length(V) from " + t + " order by length(V);"), "2\n9998\n");
  EXPECT_EQ(db.Query("select count(*) from " + t + " where V = '" +
                     doubledValue(apostrophes, 9998) + "';"),
            "1\n");
}

// A value holding ';' takes another way to the server; its failure still carries the engine's
// own text, in the error line as in rowfeed.err, a statement at a time or in batches.
TEST_P(LoadFailure, ValueHoldingASemicolonKeepsTheEnginesText) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("sc");
  db.Create(t, "ID NUMBER PRIMARY KEY, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", "1,a;b\n1,c;d\n2,e;f\n");
  const std::string reason = db.pg() ? "ERROR:  duplicate key value violates unique constraint \"" +
                                           t + "_pkey\"\n  DETAIL:  Key (id)=(1) already exists.\n"
                                     : "UNIQUE constraint failed: " + t +
                                           ".ID\n  エラーの列：ID　CSVファイルの値：「1」\n";
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {}, {"--max-errors=5"}, {"--max-errors=5", "--commit-every=2"}}) {
    SCOPED_TRACE(options.empty() ? "alone" : options.back());
    db.Exec("delete from " + t + ";");
    std::vector<std::string> args = options;
    for (const std::string& a : db.Args(t, "all")) args.push_back(a);
    const Result r = RunRowfeed(dir.path(), args);
    if (options.empty()) {
      EXPECT_EQ(r.out, text::kHeader + reason + StopReport(2, 2, 1, 1)) << Describe(r);
      EXPECT_EQ(db.Query("select ID, V from " + t + " order by ID;"), "1|a;b\n");
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_EQ(AsCheckLines(ReadFile(dir / "rowfeed.err").value_or("")), "2行目（No2）：" + reason);
    EXPECT_EQ(db.Query("select ID, V from " + t + " order by ID;"), "1|a;b\n2|e;f\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LoadFailure,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

// ---------------------------------------------------------------------------------------------
// Failures classed by the engine's code, whichever statement got them: the record's own is
// rejected; one of the moment stops the load, --max-errors or not; a conflict (a serialization
// failure, a deadlock) runs again, at most three times. Record 3 of 6 gets the SQLSTATE from a
// CHECK's function, `times` times (-1: always). Once the cause is gone, the resume the stop
// report gives completes the load.
struct ClassCase {
  const char* name;
  const char* sqlstate;
  int times;
  enum { Rejected, Stopped, Loaded } outcome;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class FailureClass : public ::testing::TestWithParam<ClassCase> {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

TEST_P(FailureClass, DecidesByTheEnginesCode) {
  const ClassCase& c = GetParam();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("fc");
  const std::string raising =
      "create or replace function " + t +
      "_f(id numeric) returns boolean language plpgsql as $$ begin if id = 3 and (" +
      std::to_string(c.times) + " < 0 or nextval('" + t + "_n') <= " + std::to_string(c.times) +
      ") then raise exception 'raised %', '" + c.sqlstate + "' using errcode = '" + c.sqlstate +
      "'; end if; return true; end $$;";
  db.Exec("create sequence " + t + "_n; " + raising + " create table " + t +
          " (id numeric, v varchar(5), check (" + t + "_f(id)));");
  WriteFile(dir / "in.csv", "1,a\n2,b\n3,c\n4,d\n5,e\n6,f\n");
  const std::string all = "1\n2\n3\n4\n5\n6\n";
  const std::string reason = std::string("ERROR:  raised ") + c.sqlstate + "\n";
  // A plain table's batches go as COPY; a trigger makes them statements.
  const std::string trigger = "create function " + t +
                              "_t() returns trigger language plpgsql as 'begin return null; end'; "
                              "create trigger tr after insert on " +
                              t + " for each row execute function " + t + "_t();";
  for (const char* mode : {"--commit-every=1", "--commit-every=4", "statements"}) {
    SCOPED_TRACE(mode);
    if (std::string(mode) == "statements") db.Exec(trigger);
    const std::string every = mode[0] == '-' ? mode : "--commit-every=4";
    db.Exec("delete from " + t + "; select setval('" + t + "_n', 1, false); " + raising);
    std::vector<std::string> args = {"--max-errors=5", every};
    for (const std::string& a : db.Args(t, "all")) args.push_back(a);
    const Result r = RunRowfeed(dir.path(), args);
    const std::string rows = db.Query("select id from " + t + " order by 1;");
    EXPECT_EQ(r.err, "");
    switch (c.outcome) {
      case ClassCase::Rejected:
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), "3,c\n");
        EXPECT_EQ(AsCheckLines(ReadFile(dir / "rowfeed.err").value_or("")),
                  "3行目（No3）：" + reason);
        EXPECT_EQ(rows, "1\n2\n4\n5\n6\n");
        break;
      case ClassCase::Loaded:
        EXPECT_EQ(r.out, text::SmallLoad(6)) << Describe(r);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(PathExists(dir / "rowfeed.bad"));
        EXPECT_EQ(rows, all);
        break;
      case ClassCase::Stopped: {
        EXPECT_EQ(r.out, text::kHeader + reason + StopReport(3, 3, 2, 2)) << Describe(r);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_FALSE(PathExists(dir / "rowfeed.bad"));
        EXPECT_EQ(rows, "1\n2\n");
        const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
        EXPECT_EQ(log.statements.size(), 3u);
        // The cause gone, the resume as told.
        db.Exec("create or replace function " + t +
                "_f(id numeric) returns boolean language sql as 'select true';");
        std::vector<std::string> resume = {"--skip=2"};
        resume.insert(resume.end(), args.begin(), args.end());
        const Result resumed = RunRowfeed(dir.path(), resume);
        EXPECT_EQ(resumed.exitCode, 0) << Describe(resumed);
        EXPECT_EQ(db.Query("select id from " + t + " order by 1;"), all);
        break;
      }
    }
  }
  db.Exec("drop table " + t + "; drop function " + t + "_f; drop function " + t +
          "_t; drop sequence " + t + "_n;");
}

INSTANTIATE_TEST_SUITE_P(
    Classes, FailureClass,
    ::testing::Values(ClassCase{"CheckViolation", "23514", -1, ClassCase::Rejected},
                      ClassCase{"LockTimeout", "55P03", -1, ClassCase::Stopped},
                      ClassCase{"DiskFull", "53100", -1, ClassCase::Stopped},
                      ClassCase{"Canceled", "57014", -1, ClassCase::Stopped},
                      ClassCase{"SerializationTwice", "40001", 2, ClassCase::Loaded},
                      ClassCase{"DeadlockThrice", "40P01", 3, ClassCase::Loaded},
                      ClassCase{"SerializationAlways", "40001", -1, ClassCase::Stopped}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The disk under an SQLite database fills up: every record would meet that, so --max-errors
// rejects none, and the load stops where autocommit stops, a statement at a time or in batches.
// The resume the report gives, on a disk with room, completes the load. Root only: the
// database is on a 64 KiB tmpfs mounted for the test.
TEST(SqliteFullDisk, StopsTheLoadWhateverMaxErrors) {
  TempDir work;
  TempDir files;
  if (geteuid() != 0 ||
      mount("tmpfs", files.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
  }
  std::string csv;
  for (int i = 1; i <= 20000; ++i) csv += std::to_string(i) + ",x\n";
  WriteFile(work / "in.csv", csv);
  for (const char* every : {"--commit-every=1", "--commit-every=100"}) {
    SCOPED_TRACE(every);
    for (const char* suffix : {"", "-wal", "-shm"})
      ::remove((files / "t.db").append(suffix).c_str());
    Target db(Engine::SQLite, files);
    db.Create("T", "ID NUMBER, V VARCHAR2(5)");
    const std::vector<std::string> args = {
        "--max-errors=100000", every, "", "", db.db(), "T", "all", "in.csv"};

    const Result r = RunRowfeed(work.path(), args);

    const std::string q = db.Query("select count(*), count(distinct ID), max(ID) from T;");
    int rows = 0, distinct = 0, max = 0;
    ASSERT_EQ(sscanf(q.c_str(), "%d|%d|%d", &rows, &distinct, &max), 3) << q;
    EXPECT_TRUE(rows > 0 && rows < 20000 && distinct == rows && max == rows) << q;
    EXPECT_EQ(r.out, text::kHeader + "database or disk is full\n" +
                         StopReport(rows + 1, rows + 1, rows, rows))
        << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(PathExists(work / "rowfeed.bad"));
    EXPECT_EQ(SqliteQuery(db.db(), "pragma integrity_check;"), "ok\n");
    const StatementLog log = ParseLog(ReadFile(work / "rowfeed.log").value_or(""));
    EXPECT_EQ(log.statements.size(), static_cast<size_t>(rows + 1)) << "the failed one's last";

    TempDir roomy;
    SqliteExec(db.db(), ".backup '" + (roomy / "t.db") + "'");
    std::vector<std::string> resume = args;
    resume[4] = roomy / "t.db";
    resume.insert(resume.begin(), "--skip=" + std::to_string(rows));
    const Result resumed = RunRowfeed(work.path(), resume);
    EXPECT_EQ(resumed.exitCode, 0) << Describe(resumed);
    EXPECT_EQ(SqliteQuery(roomy / "t.db", "select count(*), count(distinct ID) from T;"),
              "20000|20000\n");
  }
  umount2(files.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace e2e
