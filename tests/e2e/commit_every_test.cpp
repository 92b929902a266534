// --commit-every: transactions of N statements leave exactly what one statement per
// transaction leaves, at a stop as at the end; a killed run leaves rows that are a prefix of
// the log's entries.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

struct StopCase {
  const char* name;
  const char* columns;  // the table's columns, classic type names
  std::string csv;
  int every;
  bool sqliteOnly;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::string Numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  return s;
}

// Batches of 3: records 1-3, 4-6, 7.
std::vector<StopCase> StopCases() {
  const char* pk = "ID NUMBER PRIMARY KEY, V VARCHAR2(5)";
  return {
      {"DuplicateFirstOfBatch", pk, Numbered(1, 3) + "2,dup\n" + Numbered(5, 7), 3, false},
      {"DuplicateMiddleOfBatch", pk, Numbered(1, 4) + "2,dup\n" + Numbered(6, 7), 3, false},
      {"DuplicateLastOfBatch", pk, Numbered(1, 5) + "2,dup\n" + Numbered(7, 7), 3, false},
      {"DuplicateInTheShortLastBatch", pk, Numbered(1, 6) + "2,dup\n", 3, false},
      {"BadDate", "ID NUMBER, D DATE", "1,2024/02/29\n2,2024/03/01\n3,2023/02/29\n4,2024/03/02\n", 3,
       false},
      {"EveryLargerThanTheFile", pk, Numbered(1, 4) + "1,dup\n" + Numbered(6, 7), 1000, false},
      {"EveryOne", pk, Numbered(1, 4) + "1,dup\n" + Numbered(6, 7), 1, false},
      {"NoFailureShortLastBatch", pk, Numbered(1, 7), 3, false},
      {"BlankLinesBetween", pk, "\n1,a\n\n2,b\n\n\n3,c\n1,d\n", 2, false},
      // A progress block falls after the failed record, before its batch ends.
      {"FailureBeforeAProgressBlock", pk, Numbered(1, 7) + "3,dup\n" + Numbered(9, 30), 1000, false},
      {"NoFailureWithProgressBlocks", pk, Numbered(1, 95), 7, false},
      // The engine rolls the whole transaction back: the batch's earlier statements run again.
      {"ConflictClauseRollsBack", "ID NUMBER, V VARCHAR2(5), UNIQUE (ID) ON CONFLICT ROLLBACK",
       Numbered(1, 4) + "3,dup\n" + Numbered(6, 7), 3, true},
  };
}

struct Outcome {
  Result run;
  std::string log;
  std::string rows;
};

class CommitEveryStop
    : public ::testing::TestWithParam<std::tuple<Engine, StopCase>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

Outcome Load(Target& db, const TempDir& dir, const std::string& t, std::vector<std::string> options) {
  db.Exec("delete from " + t + ";");
  std::vector<std::string> args = db.Args(t, "all");
  options.insert(options.end(), args.begin(), args.end());
  Outcome o;
  o.run = RunRowfeed(dir.path(), options);
  o.log = ReadFile(dir / "rowfeed.log").value_or("<no log>");
  o.rows = db.Query("select * from " + t + " order by 1;");
  return o;
}

class CommitEveryCommitFailure : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(CommitEveryStop, LeavesWhatOneStatementPerTransactionLeaves) {
  const Engine engine = std::get<0>(GetParam());
  const StopCase& c = std::get<1>(GetParam());
  TempDir dir;
  Target db(engine, dir);
  const std::string t = db.Name("ce");
  db.Create(t, c.columns);
  WriteFile(dir / "in.csv", c.csv);

  const Outcome one = Load(db, dir, t, {});
  const Outcome batched = Load(db, dir, t, {"--commit-every=" + std::to_string(c.every)});

  EXPECT_EQ(batched.run.out, one.run.out) << Describe(batched.run);
  EXPECT_EQ(batched.run.err, "");
  EXPECT_EQ(batched.run.exitCode, one.run.exitCode);
  EXPECT_EQ(batched.log, one.log);
  EXPECT_EQ(batched.rows, one.rows);
  // The per-statement run is what the cases say it is: a stop, or every line loaded.
  const bool fails = std::string(c.name).rfind("NoFailure", 0) != 0;
  EXPECT_EQ(one.run.exitCode, fails ? 255 : 0) << Describe(one.run);
}

std::vector<std::tuple<Engine, StopCase>> EngineCases() {
  std::vector<std::tuple<Engine, StopCase>> v;
  for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
    for (const StopCase& c : StopCases()) {
      if (!c.sqliteOnly || e == Engine::SQLite) v.emplace_back(e, c);
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitEveryStop, ::testing::ValuesIn(EngineCases()),
                         [](const auto& info) {
                           return EngineName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A deferred constraint fails at COMMIT, which no statement is to blame for: the batch runs
// again one statement at a time, and the one that fails on its own commit is the stop.
TEST_P(CommitEveryCommitFailure, DeferredConstraintStopsAtItsStatement) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string parent = db.Name("par");
  const std::string t = db.Name("chd");
  db.Create(parent, "ID NUMBER PRIMARY KEY");
  db.Exec("insert into " + parent + " values (1); insert into " + parent + " values (2);");
  db.Exec("create table " + t + " (ID " + std::string(db.pg() ? "numeric" : "NUMBER") + ", P " +
          (db.pg() ? "numeric" : "NUMBER") + " references " + parent +
          "(ID) deferrable initially deferred);");
  WriteFile(dir / "in.csv", "1,1\n2,2\n3,9\n4,1\n");

  const Outcome one = Load(db, dir, t, {});
  const Outcome batched = Load(db, dir, t, {"--commit-every=10"});
  db.Exec("drop table " + t + ";");

  EXPECT_EQ(one.run.exitCode, 255) << Describe(one.run);
  EXPECT_EQ(batched.run.out, one.run.out) << Describe(batched.run);
  EXPECT_EQ(batched.run.exitCode, 255);
  EXPECT_EQ(batched.log, one.log);
  EXPECT_EQ(batched.rows, one.rows);
}

INSTANTIATE_TEST_SUITE_P(Engines, CommitEveryCommitFailure,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

// A batch far over the byte budget ends early and still loads every line, in order.
TEST(CommitEvery, ByteBudgetSplitsALargeBatch) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER PRIMARY KEY, V VARCHAR2(4000)");
  std::string csv;
  const std::string wide(3000, 'w');
  for (int i = 1; i <= 1000; ++i) csv += std::to_string(i) + "," + wide + "\n";
  csv += "500,dup\n";
  WriteFile(dir / "in.csv", csv);
  const Result r = RunRowfeed(dir.path(), {"--commit-every=100000", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  EXPECT_EQ(db.Query("select count(*), min(ID), max(ID) from T;"), "1000|1|1000\n");
  const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
  ASSERT_TRUE(log.wellFormed) << log.problem;
  EXPECT_EQ(log.statements.size(), 1001u);
}

// PostgreSQL runs the batch's statements before the failed one again: a default from a
// sequence sees them twice, and when that makes one of them fail, it is the stop.
TEST(CommitEveryPostgres, RerunThatFailsIsTheStop) {
  E2E_REQUIRE_PG();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("rr");
  const std::string q = t + "_q";
  db.Exec("drop sequence if exists " + q + "; create sequence " + q + ";");
  db.Exec("create table " + t + " (id numeric primary key, v varchar(5), n integer default nextval('" +
          q + "') check (n <= 4));");
  WriteFile(dir / "in.csv", "1,a\n2,b\n3,c\n1,d\n5,e\n");
  const Result r = RunRowfeed(dir.path(), {"--commit-every=10", Pg().user, Pg().password,
                                           Pg().Url(), t, "ID,V", "in.csv"});
  db.Exec("drop table " + t + "; drop sequence " + q + ";");
  ASSERT_EQ(r.exitCode, 255) << Describe(r);
  // Records 1-3 took 1-3, record 4 took 4 and failed on its key; run again they take 5-7,
  // and record 1 is refused by the check: it is the log's last entry.
  EXPECT_EQ(r.out.substr(0, text::kHeader.size()), text::kHeader);
  EXPECT_NE(r.out.find("check constraint"), std::string::npos) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries({"insert into " + t + "(ID,V) values(1,'a')"}));
}

// ---------------------------------------------------------------------------------------------
// A killed run

std::string Insert(const std::string& table, int i) {
  return "insert into " + table + " values(" + std::to_string(i) + ",'x')";
}

class CommitEveryKill : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// Whatever the moment: every row has its entry, the rows are the entries from the first up to
// a commit point, and that point is at most the open batch behind.
TEST_P(CommitEveryKill, RowsAreAPrefixOfTheEntries) {
  const bool pg = GetParam() == Engine::PostgreSQL;
  const int every = 100;
  const int runs = 10;
  // Long enough that the kill comes before the end: with bound statements SQLite loads
  // 200,000 of these lines in less than the longest delay.
  std::string csv;
  for (int i = 1, lines = pg ? 200000 : 1000000; i <= lines; ++i) csv += std::to_string(i) + ",x\n";
  std::mt19937 random(pg ? 7 : 5);
  int midLoad = 0;
  for (int run = 0; run < runs; ++run) {
    const unsigned delayUs = static_cast<unsigned>(random() % (pg ? 400000 : 200000));
    SCOPED_TRACE("run " + std::to_string(run) + ", killed " + std::to_string(delayUs) + " us in");
    TempDir dir;
    Target db(GetParam(), dir);
    const std::string t = db.Name("kc");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", csv);
    std::vector<std::string> args = db.Args(t, "all");
    args.insert(args.begin(), "--commit-every=" + std::to_string(every));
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
    for (int i = 0; i < n; ++i) ASSERT_EQ(log.statements[i], Insert(t, i + 1)) << "entry " << i + 1;
    if (!pg) {
      EXPECT_EQ(SqliteQuery(db.db(), "pragma integrity_check;"), "ok\n");
    }
    const std::string q = db.Query("select count(*), count(distinct ID), coalesce(max(ID), 0) from " + t + ";");
    int rows = 0, distinct = 0, max = 0;
    ASSERT_EQ(sscanf(q.c_str(), "%d|%d|%d", &rows, &distinct, &max), 3) << q;
    EXPECT_EQ(distinct, rows);
    EXPECT_EQ(max, rows) << "the rows are records 1 to " << rows;
    EXPECT_LE(rows, n);
    EXPECT_EQ(rows % every, 0) << "a commit point";
    EXPECT_LE(n - rows, every) << rows << " rows, " << n << " entries";
    if (rows > 0) ++midLoad;
  }
  EXPECT_GE(midLoad, runs / 2) << "most kills must fall inside the load";
}

INSTANTIATE_TEST_SUITE_P(Engines, CommitEveryKill,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

}  // namespace
}  // namespace e2e
