// The fast paths (bound statements, prepared statements, COPY) store what the logged
// statements store, where the engine's own rules make the forms differ: SQLite's FAIL, which
// keeps what a failed statement did so far; PostgreSQL's interval fields, with which a literal
// is read and a parameter is not.
#include <string>

#include "harness.h"

namespace e2e {
namespace {

struct FailCase {
  const char* name;
  const char* schema;
  const char* csv;
  const char* option;  // "" for none, else options split at spaces
  const char* rows;    // select * order by rowid
  const char* error;   // the end of the error line, or of the reason in rowfeed.err
};

// An AFTER trigger's RAISE(FAIL) keeps the row that fired it; ON CONFLICT IGNORE would take
// the text's second insert of it for a success.
const char* const kRaiseFail =
    "create trigger refuse after insert on T when new.V = 'bad' "
    "begin select raise(fail, 'bad value'); end;";

const FailCase kFailCases[] = {
    {"RowKeptOnce", "create table T(ID INTEGER, V TEXT);", "1,ok\n2,bad\n3,ok\n", "",
     "1|ok\n2|bad\n", "bad value"},
    {"TheTriggersErrorNotTheKeys", "create table T(ID INTEGER PRIMARY KEY, V TEXT);",
     "1,ok\n2,bad\n3,ok\n", "", "1|ok\n2|bad\n", "bad value"},
    {"CheckSaysTheTriggersError", "create table T(ID INTEGER PRIMARY KEY, V TEXT);",
     "1,ok\n2,bad\n3,ok\n", "--check", "", "（No2）：bad value"},
    {"IgnoredKeyIsNoSuccess", "create table T(ID TEXT PRIMARY KEY ON CONFLICT IGNORE, V TEXT);",
     "ab,ok\ncd,bad\nef,ok\n", "", "ab|ok\ncd|bad\n", "bad value"},
    {"BatchStopKeepsWhatTheTextKept", "create table T(ID INTEGER PRIMARY KEY, V TEXT);",
     "1,ok\n2,bad\n3,ok\n", "--commit-every=1000", "1|ok\n2|bad\n", "bad value"},
    // The rejected record's row, as FAIL keeps it, once: not run again alone.
    {"RejectInABatchStoresOnce", "create table T(ID INTEGER, V TEXT);", "1,ok\n2,bad\n3,ok\n",
     "--max-errors=5 --commit-every=1000", "1|ok\n2|bad\n3|ok\n", "（元の2行目、No2）：bad value"},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class SqliteFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(SqliteFail, StoresWhatTheLoggedStatementsStore) {
  const FailCase& c = GetParam();
  TempDir dir;
  SqliteExec(dir / "t.db", std::string(c.schema) + kRaiseFail);
  WriteFile(dir / "in.csv", c.csv);
  std::vector<std::string> args = {"", "", dir / "t.db", "T", "all", dir / "in.csv"};
  const std::string options = c.option;
  for (size_t from = 0; from < options.size();) {
    size_t end = options.find(' ', from);
    if (end == std::string::npos) end = options.size();
    args.insert(args.end() - 6, options.substr(from, end - from));
    from = end + 1;
  }
  const Result r = RunRowfeed(dir.path(), args);
  EXPECT_NE(r.exitCode, 0) << Describe(r);
  const std::string console = r.out + r.err + ReadFile(dir / "rowfeed.err").value_or("");
  EXPECT_NE(console.find(std::string(c.error) + "\n"), std::string::npos) << Describe(r);
  EXPECT_EQ(console.find("UNIQUE"), std::string::npos) << Describe(r);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select * from T order by rowid;"), c.rows);
}

INSTANTIATE_TEST_SUITE_P(FastPaths, SqliteFail, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase>& i) {
                           return std::string(i.param.name);
                         });

struct IntervalCase {
  const char* name;
  const char* column;  // the table's one column
  bool trigger;        // prepared statements, not COPY
  const char* option;
  int exitCode;
  const char* rows;  // A::text, one a line
};

const IntervalCase kIntervalCases[] = {
    {"PreparedReadsTheFields", "A interval day", true, "--commit-every=1000", 0, "1 day\n3 days\n"},
    {"MinuteToSecond", "A interval minute to second", true, "--commit-every=1000", 0,
     "00:00:03\n00:01:30\n"},
    // The literal passes a check that the parameter's 00:00:00 would fail, and the reverse.
    {"ACheckTheLiteralPasses", "A interval day CHECK (A > interval '0')", true,
     "--commit-every=1000", 0, "1 day\n3 days\n"},
    {"CheckRefusesWhatTheLoadRefuses", "A interval day CHECK (A < interval '1 day')", false,
     "--check", 1, ""},
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class PgInterval : public ::testing::TestWithParam<IntervalCase> {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

TEST_P(PgInterval, StoresWhatTheLiteralStores) {
  const IntervalCase& c = GetParam();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("iv");
  db.Create(t, c.column);
  if (c.trigger) {
    db.Exec("create function " + t + "_f() returns trigger language plpgsql as " +
            "'begin return new; end'; create trigger k before insert on " + t +
            " for each row execute function " + t + "_f();");
  }
  const bool minutes = std::string(c.column).find("minute") != std::string::npos;
  WriteFile(dir / "in.csv", minutes ? "1:30\n3\n" : "1\n3\n");
  std::vector<std::string> args = db.Args(t, "all");
  args.insert(args.begin(), c.option);
  const Result r = RunRowfeed(dir.path(), args);
  EXPECT_EQ(r.exitCode == 0 ? 0 : 1, c.exitCode) << Describe(r);
  EXPECT_EQ(db.Query("select A::text from " + t + " order by A;"), c.rows);
  if (c.trigger) db.Exec("drop table " + t + "; drop function " + t + "_f();");
}

INSTANTIATE_TEST_SUITE_P(FastPaths, PgInterval, ::testing::ValuesIn(kIntervalCases),
                         [](const ::testing::TestParamInfo<IntervalCase>& i) {
                           return std::string(i.param.name);
                         });

// A CHECK over a STABLE function that counts the table's rows: each statement sees the rows
// before it, so the batch stops where the per-row load stops, at the second record.
TEST(PgCopyForm, ACheckThatReadsTheTableSeesTheRowsBeforeEachRecord) {
  E2E_REQUIRE_PG();
  for (const char* option : {"--commit-every=1", "--commit-every=1000"}) {
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("seen");
    db.Create(t, "A NUMBER");
    db.Exec("create function " + t + "_n(v numeric) returns bigint language sql stable as " +
            "'select count(*) from " + t + " where A = v'; alter table " + t + " add check (" + t +
            "_n(A) < 1);");
    WriteFile(dir / "in.csv", "1\n1\n1\n");
    std::vector<std::string> args = db.Args(t, "all");
    args.insert(args.begin(), option);
    const Result r = RunRowfeed(dir.path(), args);
    EXPECT_NE(r.exitCode, 0) << option << Describe(r);
    EXPECT_NE(r.out.find("（No2）"), std::string::npos) << option << Describe(r);
    EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "1\n") << option;
    db.Exec("drop table " + t + "; drop function " + t + "_n(numeric);");
  }
}

// Two faults in one record: the literal's numeric constant is read before its quoted value, a
// prepared statement's parameters in their order. The error line is the logged text's, in
// every mode.
TEST(PgPrepared, TheErrorLineOfARecordWithTwoFaultsIsTheTexts) {
  E2E_REQUIRE_PG();
  for (const char* option : {"--commit-every=1", "--commit-every=1000", "--check"}) {
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("two");
    db.Create(t, "A NUMBER(9), B NUMBER");
    db.Exec("create function " + t + "_f() returns trigger language plpgsql as " +
            "'begin return new; end'; create trigger k before insert on " + t +
            " for each row execute function " + t + "_f();");
    WriteFile(dir / "in.csv", "1,1\nx,1e999999\n3,3\n");
    std::vector<std::string> args = db.Args(t, "all");
    args.insert(args.begin(), option);
    const Result r = RunRowfeed(dir.path(), args);
    EXPECT_NE(r.out.find("value overflows numeric format"), std::string::npos)
        << option << Describe(r);
    EXPECT_EQ(r.out.find("invalid input syntax"), std::string::npos) << option << Describe(r);
    // The column it names is the text's fault's.
    EXPECT_NE(r.out.find("エラーの列：b　CSVファイルの値：「1e999999」"), std::string::npos)
        << option << Describe(r);
    db.Exec("drop table " + t + "; drop function " + t + "_f();");
  }
}

}  // namespace
}  // namespace e2e
