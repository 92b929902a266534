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
#include "load_outcome.h"
#include "stop_report.h"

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
      {"BadDate", "ID NUMBER, D DATE", "1,2024/02/29\n2,2024/03/01\n3,2023/02/29\n4,2024/03/02\n",
       3, false},
      {"EveryLargerThanTheFile", pk, Numbered(1, 4) + "1,dup\n" + Numbered(6, 7), 1000, false},
      {"EveryOne", pk, Numbered(1, 4) + "1,dup\n" + Numbered(6, 7), 1, false},
      {"NoFailureShortLastBatch", pk, Numbered(1, 7), 3, false},
      {"BlankLinesBetween", pk, "\n1,a\n\n2,b\n\n\n3,c\n1,d\n", 2, false},
      // A progress block falls after the failed record, before its batch ends.
      {"FailureBeforeAProgressBlock", pk, Numbered(1, 7) + "3,dup\n" + Numbered(9, 30), 1000,
       false},
      {"NoFailureWithProgressBlocks", pk, Numbered(1, 95), 7, false},
      // PostgreSQL: the second batch's pieces (a progress block's records each) go as two COPY
      // statements each, after the first batch's size; the second of one fails.
      {"DuplicateInALaterCopyOfABatch", pk, Numbered(1, 1499) + "700,dup\n" + Numbered(1501, 2400),
       1000, false},
      // The engine rolls the whole transaction back: the batch's earlier statements run again.
      {"ConflictClauseRollsBack", "ID NUMBER, V VARCHAR2(5), UNIQUE (ID) ON CONFLICT ROLLBACK",
       Numbered(1, 4) + "3,dup\n" + Numbered(6, 7), 3, true},
  };
}

class CommitEveryStop : public ::testing::TestWithParam<std::tuple<Engine, StopCase>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::PostgreSQL) E2E_REQUIRE_PG();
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

// Deferred constraints: every N stops where one statement per transaction stops, with the same
// bytes, and the check lists the records that fail when each is judged after the ones before.
struct DeferredCase {
  const char* name;
  const char* columns;  // the table's columns; PARENT is a table holding ID 1 and 2
  std::string csv;
  std::vector<int> checkFails;  // the records the check lists
  bool pgOnly;
};

void PrintTo(const DeferredCase& c, std::ostream* os) { *os << c.name; }

std::vector<DeferredCase> DeferredCases() {
  return {
      {"ForeignKeyToAMissingParent",
       "ID NUMBER, P NUMBER REFERENCES PARENT(ID) DEFERRABLE INITIALLY DEFERRED",
       "1,1\n2,2\n3,9\n4,1\n5,8\n",
       {3, 5},
       false},
      // Record 2 names record 3, which comes later: alone in its transaction it fails.
      {"SelfReferenceToALaterRecord",
       "ID NUMBER PRIMARY KEY, P NUMBER REFERENCES SELFREF(ID) DEFERRABLE INITIALLY DEFERRED",
       "1,1\n2,3\n3,2\n4,4\n",
       {2, 3},
       false},
      // Progress blocks stand before the failure: none may be printed for a record not loaded.
      {"ForeignKeyAfterProgressBlocks",
       "ID NUMBER, P NUMBER REFERENCES PARENT(ID) DEFERRABLE INITIALLY DEFERRED",
       Repeat("1,1\n", 23) + "24,9\n" + Repeat("1,2\n", 6),
       {24},
       false},
      {"DeferredUnique",
       "ID NUMBER, UNIQUE (ID) DEFERRABLE INITIALLY DEFERRED",
       "1\n2\n3\n2\n5\n",
       {4},
       true},
  };
}

class CommitEveryDeferred : public ::testing::TestWithParam<std::tuple<Engine, DeferredCase>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// The "N行目（NoN）" of each line the check printed for a record.
std::vector<int> CheckedFailures(const std::string& out) {
  std::vector<int> records;
  static const std::regex line("[0-9]+行目（No([0-9]+)）：");
  for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i) {
    records.push_back(std::stoi((*i)[1]));
  }
  return records;
}

TEST_P(CommitEveryDeferred, SameOutcomeForEveryN) {
  const Engine engine = std::get<0>(GetParam());
  const DeferredCase& c = std::get<1>(GetParam());
  TempDir dir;
  Target db(engine, dir);
  const std::string parent = db.Name("parent");
  const std::string t = db.Name("selfref");
  db.Create(parent, "ID NUMBER PRIMARY KEY");
  db.Exec("insert into " + parent + " values (1); insert into " + parent + " values (2);");
  std::string columns = c.columns;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"PARENT(", parent + "("}, {"SELFREF(", t + "("}}) {
    const size_t at = columns.find(from);
    if (at != std::string::npos) columns.replace(at, from.size(), to);
  }
  db.Create(t, columns);
  WriteFile(dir / "in.csv", c.csv);

  const Outcome one = Load(db, dir, t, {});
  EXPECT_EQ(one.run.exitCode, 255) << Describe(one.run);
  for (int every : {2, 3, 10}) {
    SCOPED_TRACE("--commit-every=" + std::to_string(every));
    const Outcome batched = Load(db, dir, t, {"--commit-every=" + std::to_string(every)});
    EXPECT_EQ(batched.run.out, one.run.out) << Describe(batched.run);
    EXPECT_EQ(batched.run.exitCode, one.run.exitCode);
    EXPECT_EQ(batched.log, one.log);
    EXPECT_EQ(batched.rows, one.rows);
  }
  const Outcome checked = Load(db, dir, t, {"--check"});
  EXPECT_EQ(checked.run.exitCode, 255) << Describe(checked.run);
  EXPECT_EQ(CheckedFailures(checked.run.out), c.checkFails) << Describe(checked.run);
  EXPECT_EQ(checked.rows, "");
  if (db.pg()) db.Exec("drop table " + t + "; drop table " + parent + ";");
}

std::vector<std::tuple<Engine, DeferredCase>> DeferredEngineCases() {
  std::vector<std::tuple<Engine, DeferredCase>> v;
  for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
    for (const DeferredCase& c : DeferredCases()) {
      if (!c.pgOnly || e == Engine::PostgreSQL) v.emplace_back(e, c);
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitEveryDeferred, ::testing::ValuesIn(DeferredEngineCases()),
                         [](const auto& info) {
                           return EngineName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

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
  const Result r =
      RunRowfeed(dir.path(), {"--commit-every=100000", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  EXPECT_EQ(db.Query("select count(*), min(ID), max(ID) from T;"), "1000|1|1000\n");
  const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
  ASSERT_TRUE(log.wellFormed) << log.problem;
  EXPECT_EQ(log.statements.size(), 1001u);
}

// A transaction that the byte budget ends before N records is said once, after the summary;
// one that reaches N first is not.
TEST(CommitEvery, ByteBudgetEndIsSaid) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER PRIMARY KEY, V VARCHAR2(4000)");
  std::string csv;
  const std::string wide(3000, 'w');
  for (int i = 1; i <= 1000; ++i) csv += std::to_string(i) + "," + wide + "\n";
  WriteFile(dir / "in.csv", csv);
  const std::string said =
      "INSERT文が1回のトランザクションの上限（合計1MiB）に達したため、"
      "--commit-every=100000より少ない334件でコミットしたトランザクションがあります"
      "（件数はINSERT文の長さで変わります）。\n";
  for (const char* every : {"--commit-every=100000", "--commit-every=300"}) {
    db.Exec("delete from T;");
    const Result r = RunRowfeed(dir.path(), {every, "", "", "t.db", "T", "all", "in.csv"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    const bool early = std::string(every) == "--commit-every=100000";
    const std::string tail = "1000件のInsertが成功しました！\n" + std::string(early ? said : "");
    ASSERT_GE(r.out.size(), tail.size()) << every;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << every << Describe(r);
    EXPECT_EQ(db.Query("select count(*) from T;"), "1000\n");
  }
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
  db.Exec("create table " + t +
          " (id numeric primary key, v varchar(5), n integer default nextval('" + q +
          "') check (n <= 4));");
  WriteFile(dir / "in.csv", "1,a\n2,b\n3,c\n1,d\n5,e\n");
  const Result r = RunRowfeed(
      dir.path(), {"--commit-every=10", Pg().user, std::string(), Pg().Url(), t, "ID,V", "in.csv"});
  db.Exec("drop table " + t + "; drop sequence " + q + ";");
  ASSERT_EQ(r.exitCode, 255) << Describe(r);
  // Records 1-3 took 1-3, record 4 took 4 and failed on its key; run again they take 5-7,
  // and record 1 is refused by the check: it is the log's last entry.
  EXPECT_EQ(r.out.substr(0, text::kHeader.size()), text::kHeader);
  EXPECT_NE(r.out.find("check constraint"), std::string::npos) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries({"insert into " + t + "(ID,V) values(1,'a')"}));
}

// Whether the load into `table` waits in the trigger of its record 3. The log tells no such
// moment: a batch's entries may reach the file only when its COMMIT is sent.
// Only record 3's trigger sleeps. The server may show its statement as the logged text or as
// the prepared form its values were bound to.
bool SleepsInRecord3(const std::string& table) {
  return PgQuery(
             "select count(*) from pg_stat_activity where wait_event = 'PgSleep' and query "
             "like 'insert into " +
             table + " values(%';") != "0\n";
}

// A COMMIT refused for a reason of the moment: a second session makes the batch's COMMIT fail
// a serialization check (each statement reads a table the session writes and commits while
// the batch waits). Run again one statement at a time the records load, and the load goes on.
TEST(CommitEveryPostgres, CommitThatLosesASerializationCheckRunsAgain) {
  E2E_REQUIRE_PG();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("sz");
  const std::string x = t + "_x";
  const std::string f = t + "_f";
  db.Exec("drop table if exists " + x + "; create table " + x + " (v integer);");
  // Each row reads x; the third then waits, once written, for the session to commit.
  db.Exec("create or replace function " + f +
          "() returns trigger language plpgsql as $$ "
          "begin perform count(*) from " +
          x +
          "; if new.id = 3 then perform pg_sleep(3); end if; "
          "return null; end $$;");
  db.Exec("create table " + t + " (id numeric primary key, v varchar(5));");
  db.Exec("create trigger " + t + "_t after insert on " + t + " for each row execute function " +
          f + "();");
  WriteFile(dir / "in.csv", Numbered(1, 6));
  const Outcome plain = Load(db, dir, t, {});
  db.Exec("delete from " + t + ";");

  const std::string url = Pg().Url() + "?options=-c%20default_transaction_isolation%3Dserializable";
  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN,
                          {"--commit-every=3", Pg().user, std::string(), url, t, "all", "in.csv"},
                          dir.path(), RunOptions{}));
  ASSERT_TRUE(WaitUntil([&] { return SleepsInRecord3(t) || !child.Running(); }, 60));
  const Result other = Psql("begin isolation level serializable; select count(*) from " + t +
                            "; insert into " + x + " values (1); commit;");
  const Result r = child.Finish();
  const std::string rows = db.Query("select * from " + t + " order by 1;");
  const std::string log = ReadFile(dir / "rowfeed.log").value_or("<no log>");
  db.Exec("drop table " + t + "; drop function " + f + "; drop table " + x + ";");
  EXPECT_EQ(other.exitCode, 0) << Describe(other);
  EXPECT_EQ(r.err, "") << Describe(r);
  EXPECT_EQ(r.out, plain.run.out) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(log, plain.log);
  EXPECT_EQ(rows, plain.rows);
}

// The deadlock of a deferred foreign key (another session holds FOR UPDATE on the parent row
// and waits for the batch): the key is checked at its statement, so the deadlock falls there;
// the engine took the batch back, the session gets its lock and ends, and the batch run again
// loads every record.
TEST(CommitEveryPostgres, DeadlockOnADeferredKeyIsRetried) {
  E2E_REQUIRE_PG();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string parent = db.Name("dp");
  const std::string t = db.Name("dc");
  const std::string f = t + "_f";
  db.Create(parent, "ID NUMBER PRIMARY KEY");
  db.Exec("insert into " + parent + " values (1);");
  db.Create(t, "ID NUMBER PRIMARY KEY, P NUMBER REFERENCES " + parent +
                   "(ID) DEFERRABLE INITIALLY DEFERRED");
  // Record 3 waits once written, so that the session can come between it and record 4.
  db.Exec("create or replace function " + f +
          "() returns trigger language plpgsql as $$ "
          "begin if new.id = 3 then perform pg_sleep(3); end if; return null; end $$;");
  db.Exec("create trigger " + t + "_t after insert on " + t + " for each row execute function " +
          f + "();");
  WriteFile(dir / "in.csv", "1,\n2,\n3,\n4,1\n5,\n6,\n");

  Child load;
  ASSERT_TRUE(load.Start(
      ROWFEED_BIN, {"--commit-every=10", Pg().user, std::string(), Pg().Url(), t, "all", "in.csv"},
      dir.path(), RunOptions{}));
  // The log of a batch may reach the file only at its COMMIT: the server tells when record 3
  // waits.
  ASSERT_TRUE(WaitUntil([&] { return SleepsInRecord3(t) || !load.Running(); }, 60));
  // The session locks the parent row, then waits for the batch's table lock; it checks for a
  // deadlock only after 30 s, so the batch, waiting on it a second later, is the victim.
  // A script file, not standard input, which a child gets only when it is finished.
  WriteFile(dir / "session.sql", "SET deadlock_timeout = '30s'; BEGIN; SELECT ID FROM " + parent +
                                     " WHERE ID = 1 FOR UPDATE; LOCK TABLE " + t +
                                     " IN SHARE MODE; COMMIT;\n");
  RunOptions o;
  o.env = {"PGPASSWORD=" + Pg().superpassword, "PGCONNECT_TIMEOUT=10"};
  Child session;
  ASSERT_TRUE(session.Start(Pg().bin + "/psql",
                            {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", Pg().host, "-p", Pg().port,
                             "-U", Pg().superuser, "-d", Pg().db, "-f", dir / "session.sql"},
                            "/", o));
  const Result r = load.Finish();
  const Result other = session.Finish();
  const std::string rows = db.Query("select ID from " + t + " order by 1;");
  const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
  db.Exec("drop table " + t + "; drop function " + f + ";");

  EXPECT_EQ(other.exitCode, 0) << Describe(other);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, text::SmallLoad(6)) << Describe(r);
  EXPECT_EQ(rows, "1\n2\n3\n4\n5\n6\n");
  ASSERT_TRUE(log.wellFormed) << log.problem;
  EXPECT_EQ(log.statements.size(), 6u);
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
    const std::string q =
        db.Query("select count(*), count(distinct ID), coalesce(max(ID), 0) from " + t + ";");
    int rows = 0, distinct = 0, max = 0;
    ASSERT_EQ(sscanf(q.c_str(), "%d|%d|%d", &rows, &distinct, &max), 3) << q;
    EXPECT_EQ(distinct, rows);
    EXPECT_EQ(max, rows) << "the rows are records 1 to " << rows;
    EXPECT_LE(rows, n);
    EXPECT_EQ(rows % every, 0) << "a commit point";
    // PostgreSQL's next batch is logged and sent while the one before commits.
    EXPECT_LE(n - rows, (pg ? 2 : 1) * every) << rows << " rows, " << n << " entries";
    if (rows > 0) ++midLoad;
  }
  EXPECT_GE(midLoad, runs / 2) << "most kills must fall inside the load";
}

INSTANTIATE_TEST_SUITE_P(Engines, CommitEveryKill,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

// A table that several statements fill otherwise than one statement of many rows: its batches
// go one statement a record, so each case ends as one statement per transaction ends.
struct NotPlainCase {
  const char* name;
  const char* columns;
  // Run after the table (T) and a side table S(N NUMBER) exist; T and S stand for their names.
  const char* setUp;
  const char* csv;
};

void PrintTo(const NotPlainCase& c, std::ostream* os) { *os << c.name; }

class CommitEveryNotPlain : public ::testing::TestWithParam<NotPlainCase> {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

std::string Substituted(std::string sql, const std::string& t, const std::string& side) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"T", t}, {"S", side}}) {
    for (size_t at = 0; (at = sql.find("@" + from, at)) != std::string::npos; at += to.size()) {
      sql.replace(at, from.size() + 1, to);
    }
  }
  return sql;
}

TEST_P(CommitEveryNotPlain, OneStatementARecord) {
  const NotPlainCase& c = GetParam();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("np");
  const std::string side = db.Name("side");
  db.Create(side, "N NUMBER");
  db.Create(t, Substituted(c.columns, t, side));
  db.Exec(Substituted(c.setUp, t, side));
  WriteFile(dir / "in.csv", c.csv);
  const auto sideRows = [&] { return db.Query("select * from " + side + " order by 1;"); };
  const Outcome one = Load(db, dir, t, {});
  const std::string oneSide = sideRows();
  db.Exec("delete from " + side + ";");
  const Outcome batched = Load(db, dir, t, {"--commit-every=3"});
  EXPECT_EQ(batched.run.out, one.run.out) << Describe(batched.run);
  EXPECT_EQ(batched.run.exitCode, one.run.exitCode);
  EXPECT_EQ(batched.log, one.log);
  EXPECT_EQ(batched.rows, one.rows);
  EXPECT_EQ(sideRows(), oneSide);
  db.Exec("drop table " + t + " cascade; drop table " + side + ";");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitEveryNotPlain,
    ::testing::Values(
        // Fires once a statement: once a record.
        NotPlainCase{"StatementTrigger", "ID NUMBER",
                     "create function @T_f() returns trigger language plpgsql as "
                     "'begin insert into public.@S values (1); return null; end'; "
                     "create trigger tr after insert on @T for each statement "
                     "execute function @T_f();",
                     "1\n2\n3\n4\n5\n6\n7\n"},
        // COPY would pass by the rule.
        NotPlainCase{"Rule", "ID NUMBER",
                     "create rule r as on insert to @T do also insert into public.@S values "
                     "(new.id);",
                     "1\n2\n3\n4\n5\n6\n7\n"},
        // The policy refuses record 5, the owner too.
        NotPlainCase{"RowLevelSecurity", "ID NUMBER",
                     "alter table @T enable row level security; "
                     "alter table @T force row level security; "
                     "create policy p on @T using (true) with check (id <> 5);",
                     "1\n2\n3\n4\n5\n6\n7\n"},
        // Record 2 refers to record 3 of its batch, which one statement of many rows would see.
        NotPlainCase{"SelfReference", "ID NUMBER PRIMARY KEY, P NUMBER REFERENCES @T(ID)",
                     "select 1;", "1,\n2,3\n3,1\n4,1\n5,1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
