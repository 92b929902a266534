// Command line, modes, the log reset and the phases before the load, on SQLite.
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Files = std::vector<std::string>;

// The log of an earlier run is planted first, so finding it byte for byte afterwards shows that a
// run without arguments ends before the step that removes it. One argument is already enough to
// lose it, as ArgumentCount shows below. Listing the folder also catches a database file created
// on the way.
TEST(RunSequence, NoArgumentsPrintsUsageAndTouchesNothing) {
  TempDir dir;
  WriteFile(dir / "rowfeed.log", "No1\nold entry\n\n");
  Result r = RunRowfeed(dir.path(), {});
  EXPECT_EQ(r.out, text::kUsage) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), "No1\nold entry\n\n");
  EXPECT_EQ(ListDir(dir.path()), Files{"rowfeed.log"});
}

struct CountCase {
  const char* name;
  std::vector<std::string> args;
  // Points at the shared text instead of copying it; the test dereferences it when it runs, so the
  // string has to outlive the cases.
  const std::string* message;
};
// googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// CountCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ArgumentCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ArgumentCount, RemovesTheOldLogThenRefuses) {
  TempDir dir;
  WriteFile(dir / "rowfeed.log", "No1\nold entry\n\n");
  Result r = RunRowfeed(dir.path(), GetParam().args);
  EXPECT_EQ(r.out, *GetParam().message) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(ListDir(dir.path()), Files{}) << "the old log is removed, nothing is created";
}

// Five and six arguments are the accepted counts, so the cases stop at four below and start at
// seven above. Four and Eight show that empty strings count as arguments too. Eight ends in bytes
// that are not valid UTF-8 and still gets the plain count message.
INSTANTIATE_TEST_SUITE_P(
    Counts, ArgumentCount,
    ::testing::Values(
        CountCase{"One", {""}, &text::kTooFew}, CountCase{"Two", {"u", "p"}, &text::kTooFew},
        CountCase{"Three", {"u", "p", "emp"}, &text::kTooFew},
        CountCase{"Four", {"", "", "emp", "all"}, &text::kTooFew},
        CountCase{"Seven", {"u", "p", "s", "emp", "all", "in.csv", "x"}, &text::kTooMany},
        CountCase{"Eight", {"", "", "", "", "", "", "", "\xff\xfe"}, &text::kTooMany}),
    [](const auto& info) { return std::string(info.param.name); });

// The program picks its database by mode: rowfeed.db in the working folder unless a
// service name is given.
TEST(RunSequence, ServiceOmittedTakesThirdArgumentAsTable) {
  TempDir dir;
  SqliteExec(dir / "rowfeed.db", "create table emp (ID NUMBER, NAME VARCHAR2(10));");
  // A second database with the same table: a load that went to the wrong file would succeed too,
  // and only the row counts at the end tell the two apart.
  SqliteExec(dir / "t.db", "create table emp (ID NUMBER, NAME VARCHAR2(10));");
  WriteFile(dir / "in.csv", "1,Ann\n");
  Result r = RunRowfeed(dir.path(), {"", "", "emp", "all", "in.csv"});
  EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  // ID is a NUMBER, so 1 stands bare, while Ann is quoted for the character column. With "all" the
  // statement has no column list.
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entry(1, "insert into emp values(1,'Ann')"));
  EXPECT_EQ(SqliteQuery(dir / "rowfeed.db", "select * from emp;"), "1|Ann\n");
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select count(*) from emp;"), "0\n");
}

TEST(RunSequence, EmptyServiceNameUsesRowfeedDb) {
  TempDir dir;
  SqliteExec(dir / "rowfeed.db", "create table emp (ID NUMBER, NAME VARCHAR2(10));");
  WriteFile(dir / "in.csv", "1,Ann\n");
  // Six arguments, so the third is the service name, and leaving it empty has to lead to the same
  // file as omitting it. The columns are typed in lower case and reversed against the table; the
  // statement shows them in upper case, in the typed order.
  Result r = RunRowfeed(dir.path(), {"", "", "", "emp", "name,id", "in.csv"});
  EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  // Fields follow the typed names: 1 goes to NAME, Ann to ID.
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entry(1, "insert into emp(NAME,ID) values('1','Ann')"));
  // quote() shows how each value is stored, which a plain select would hide. ID has numeric
  // affinity, but Ann does not look like a number and stays text; NAME has text affinity, so 1 is
  // stored as the text '1'.
  EXPECT_EQ(SqliteQuery(dir / "rowfeed.db", "select quote(ID), quote(NAME) from emp;"),
            "'Ann'|'1'\n");
}

TEST(RunSequence, ServiceGivenUsesThatFile) {
  TempDir dir;
  SqliteExec(dir / "rowfeed.db", "create table emp (ID NUMBER);");
  SqliteExec(dir / "t.db", "create table emp (ID NUMBER);");
  WriteFile(dir / "in.csv", "7\n");
  Result r = RunRowfeed(dir.path(), {"", "", "t.db", "emp", "all", "in.csv"});
  EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select * from emp;"), "7\n");
  EXPECT_EQ(SqliteQuery(dir / "rowfeed.db", "select count(*) from emp;"), "0\n");
}

// A CSV file that does not open ends the run before any database is opened: with no
// database at all there is still no logon error line.
struct CsvOpenCase {
  const char* name;
  // The CSV path has to be the last argument, because the test builds the expected message from
  // args.back().
  std::vector<std::string> args;
};
void PrintTo(const CsvOpenCase& c, std::ostream* os) { *os << c.name; }

class CsvDoesNotOpen : public ::testing::TestWithParam<CsvOpenCase> {};

// Standard error of a run given `args`: the warning on a password among them, on one line.
std::string ErrFor(const std::vector<std::string>& args) {
  return args[1].empty()
             ? ""
             : "警告：引数に指定したパスワードは、起動の間ほかの利用者にも見えていました。"
               "パスワードには「-」を指定するか、~/.pgpassを使ってください。\n";
}

TEST_P(CsvDoesNotOpen, RefusedBeforeAnyDatabase) {
  TempDir dir;
  WriteFile(dir / "rowfeed.log", "No1\nold entry\n\n");
  Result r = RunRowfeed(dir.path(), GetParam().args);
  EXPECT_EQ(r.out, text::CsvOpenFailed(GetParam().args.back(), "No such file or directory"))
      << Describe(r);
  EXPECT_EQ(r.err, ErrFor(GetParam().args));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(ListDir(dir.path()), Files{}) << "old log removed, no database file created";
}

// An empty path gives the same system error text as a missing file. WithCredentials would be
// refused at logon on SQLite, as UserIdGiven is below, so getting the CSV message shows which
// check comes first.
INSTANTIATE_TEST_SUITE_P(
    Names, CsvDoesNotOpen,
    ::testing::Values(CsvOpenCase{"Missing", {"", "", "emp", "all", "missing.csv"}},
                      CsvOpenCase{"Empty", {"", "", "emp", "all", ""}},
                      CsvOpenCase{"MissingFolder", {"", "", "x.db", "emp", "all", "no/in.csv"}},
                      CsvOpenCase{"WithCredentials",
                                  {"scott", "tiger", "", "emp", "all", "m.csv"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Logon failures: one error line, no database file created or changed, no log, 255.
struct LogonCase {
  const char* name;
  std::vector<std::string> args;
  // This and notADatabase both fill rowfeed.db, so a case sets at most one of them.
  bool makeDefaultDb;        // an empty rowfeed.db with the table
  const char* notADatabase;  // contents of rowfeed.db when it is not a database
  const char* mustNotPrint;
  // When null, only the shape of the output is checked: exactly one line, whatever its wording.
  const char* sqliteError;  // the engine's own text, when it is the engine's
};
void PrintTo(const LogonCase& c, std::ostream* os) { *os << c.name; }

class LogonFailure : public ::testing::TestWithParam<LogonCase> {};

TEST_P(LogonFailure, OneErrorLine) {
  const LogonCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "in.csv", "1\n");
  if (c.makeDefaultDb) SqliteExec(dir / "rowfeed.db", "create table emp (ID NUMBER);");
  if (c.notADatabase) WriteFile(dir / "rowfeed.db", c.notADatabase);
  const Files before = ListDir(dir.path());
  Result r = RunRowfeed(dir.path(), c.args);
  // One line, and a hint on lines of its own, indented.
  const size_t hint = r.out.find("\n  ");
  EXPECT_TRUE(IsOneLine(hint == std::string::npos ? r.out : r.out.substr(0, hint + 1)))
      << Describe(r);
  EXPECT_EQ(r.err, ErrFor(c.args));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(ListDir(dir.path()), before) << "no database file or log may appear";
  if (c.notADatabase) {
    EXPECT_EQ(ReadFile(dir / "rowfeed.db"), c.notADatabase);
  }
  if (c.sqliteError) {
    EXPECT_EQ(r.out, std::string(c.sqliteError) + "\n");
  }
  if (c.mustNotPrint) {
    EXPECT_EQ(r.out.find(c.mustNotPrint), std::string::npos) << r.out;
  }
  if (c.makeDefaultDb) {
    EXPECT_EQ(SqliteQuery(dir / "rowfeed.db", "select count(*) from emp;"), "0\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sqlite, LogonFailure,
    ::testing::Values(
        LogonCase{
            "NoDefaultDb",
            {"", "", "emp", "all", "in.csv"},
            false,
            nullptr,
            nullptr,
            "rowfeed.db: unable to open database file"
            "\n  "
            "このファイルはありません。rowfeedはデータベースを作成しません。先にデータベースと表を"
            "作成してください（例：sqlite3 rowfeed.db 'CREATE TABLE 表名(列名 型, …);'）"},
        LogonCase{"MissingFile",
                  {"", "", "x.db", "emp", "all", "in.csv"},
                  false,
                  nullptr,
                  nullptr,
                  "x.db: unable to open database file"
                  "\n  "
                  "このファイルはありません。rowfeedはデータベースを作成しません。先にデータベース"
                  "と表を作成してください（例：sqlite3 x.db 'CREATE TABLE 表名(列名 型, …);'）"},
        LogonCase{"MissingFolder",
                  {"", "", "no/x.db", "emp", "all", "in.csv"},
                  false,
                  nullptr,
                  nullptr,
                  "no/x.db: unable to open database file"
                  "\n  "
                  "このファイルはありません。rowfeedはデータベースを作成しません。先にデータベース"
                  "と表を作成してください（例：sqlite3 no/x.db 'CREATE TABLE 表名(列名 型, …);'）"},
        LogonCase{"MissingUri",
                  {"", "", "file:x.db", "emp", "all", "in.csv"},
                  false,
                  nullptr,
                  nullptr,
                  "file:x.db: unable to open database file"},
        LogonCase{
            "UserIdGiven", {"scott", "", "emp", "all", "in.csv"}, true, nullptr, nullptr, nullptr},
        LogonCase{"PasswordGiven",
                  {"", "Tiger9pass", "", "emp", "all", "in.csv"},
                  true,
                  nullptr,
                  "Tiger9pass",
                  nullptr},
        LogonCase{"NotADatabase",
                  {"", "", "emp", "all", "in.csv"},
                  false,
                  "This is a plain text file and not an SQLite database at all.\n"
                  "It is long enough to hold a database header, but holds none.\n",
                  nullptr,
                  "file is not a database"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
