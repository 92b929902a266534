// Where a load stopped and how to go on (the stop report and --skip), and --check, which runs
// every statement and keeps none.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "reject_entries.h"
#include "stop_report.h"

namespace e2e {
namespace {

const char kDateMask[] = "','YYYY/MM/DD HH24:MI:SS'))";

// The statement of a record "id,n,date" for the table T(ID NUMBER, N NUMBER, D DATE).
std::string Statement(const std::string& table, const std::string& record) {
  const size_t a = record.find(',');
  const size_t b = record.find(',', a + 1);
  const std::string id = record.substr(0, a);
  const std::string n = record.substr(a + 1, b - a - 1);
  const std::string d = record.substr(b + 1);
  const bool numeric = !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
  return "insert into " + table + " values(" + id + "," + (numeric ? n : "'" + n + "'") +
         ",to_date('" + d + kDateMask;
}

std::string Csv(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += line + "\n";
  return s;
}

// The records of a file: its non-blank lines, with their line numbers.
struct Record {
  int line;
  std::string text;
};
std::vector<Record> Records(const std::vector<std::string>& lines) {
  std::vector<Record> records;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].empty()) records.push_back({static_cast<int>(i + 1), lines[i]});
  }
  return records;
}

// Log entries for records first..last (record numbers from 1).
std::string LogOf(const std::string& table, const std::vector<Record>& records, int first,
                  int last) {
  std::string log;
  for (int r = first; r <= last; ++r) log += Entry(r, Statement(table, records[r - 1].text));
  return log;
}

// The record numbers a log names, in order.
std::vector<int> Numbers(const std::string& log) {
  std::vector<int> numbers;
  for (size_t at = 0; (at = log.find("No", at)) != std::string::npos; at += 2) {
    if (at == 0 || log.compare(at - 2, 2, "\n\n") == 0)
      numbers.push_back(std::stoi(log.substr(at + 2)));
  }
  return numbers;
}

const char kSqliteTable[] =
    "create table T (ID NUMBER PRIMARY KEY, "
    "N NUMBER CONSTRAINT n_is_number CHECK (typeof(N) <> 'text'), D DATE);";
const char kRows[] = "select ID, N, substr(D,1,10) from T order by ID;";

struct StopCase {
  const char* name;
  std::vector<std::string> lines;  // "" is a blank line
  int skip;                        // --skip of the run that stops
  int badLine;                     // the line that fails, 1-based
  std::string fix;                 // what the fixed file has on that line
  std::string error;               // the engine's error line
  int blocks;                      // progress blocks before the stop
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Numbered(int count, int badAt, const std::string& bad) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    lines.push_back(i == badAt ? bad : std::to_string(i) + "," + std::to_string(i) + ",2024/01/01");
  }
  return lines;
}

class Stop : public ::testing::TestWithParam<StopCase> {};

// The stop: the error line on a line of its own, the report, the log up to the refused record
// and the rows before it. The resume with the skip the report names: the table a clean load of
// the fixed file gives, and the two logs number every record once (the refused record's entry
// is the first log's last, its fixed statement the resume's first).
TEST_P(Stop, ReportThenResumeWithTheSuggestedSkip) {
  const StopCase& c = GetParam();
  const std::vector<Record> records = Records(c.lines);
  int stopRecord = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].line == c.badLine) stopRecord = static_cast<int>(i + 1);
  }
  ASSERT_GT(stopRecord, c.skip);
  std::vector<std::string> fixedLines = c.lines;
  fixedLines[c.badLine - 1] = c.fix;
  const std::vector<Record> fixedRecords = Records(fixedLines);

  TempDir dir;
  SqliteExec(dir / "t.db", kSqliteTable);
  WriteFile(dir / "in.csv", Csv(c.lines));
  std::vector<std::string> args = {"", "", "t.db", "T", "all", "in.csv"};
  if (c.skip > 0) args.insert(args.begin(), "--skip=" + std::to_string(c.skip));
  const Result stop = RunRowfeed(dir.path(), args);

  std::string bar = Repeat(text::kBlock, c.blocks) + (c.blocks > 0 ? "\n" : "");
  EXPECT_EQ(stop.out,
            text::kHeader + bar + c.error + "\n" +
                StopReport(c.badLine, stopRecord, stopRecord - 1 - c.skip, stopRecord - 1))
      << Describe(stop);
  EXPECT_EQ(stop.exitCode, 255);
  const std::string firstLog = ReadFile(dir / "rowfeed.log").value_or("");
  EXPECT_EQ(firstLog, LogOf("T", records, c.skip + 1, stopRecord));
  // Every good record of the cases is dated 2024/01/01.
  std::string rows;
  for (int r = c.skip + 1; r < stopRecord; ++r) {
    const std::string& t = records[r - 1].text;
    const size_t a = t.find(',');
    const size_t b = t.find(',', a + 1);
    rows += t.substr(0, a) + "|" + t.substr(a + 1, b - a - 1) + "|2024-01-01\n";
  }
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select ID, N, substr(D,1,10) from T order by rowid;"), rows);

  WriteFile(dir / "in.csv", Csv(fixedLines));
  const Result resume = RunRowfeed(dir.path(), {"--skip=" + std::to_string(stopRecord - 1), "", "",
                                                "t.db", "T", "all", "in.csv"});
  EXPECT_TRUE(IsCatalogueOutput(resume));
  EXPECT_EQ(resume.exitCode, 0) << Describe(resume);
  const int resumed = static_cast<int>(fixedRecords.size()) - (stopRecord - 1);
  EXPECT_EQ(resume.out.substr(resume.out.size() - text::Summary(resumed).size()),
            text::Summary(resumed));
  const std::string secondLog = ReadFile(dir / "rowfeed.log").value_or("");
  EXPECT_EQ(secondLog, LogOf("T", fixedRecords, stopRecord, static_cast<int>(fixedRecords.size())));

  std::vector<int> numbers = Numbers(firstLog);
  ASSERT_FALSE(numbers.empty());
  numbers.pop_back();  // the refused record, which the resume runs again
  for (int n : Numbers(secondLog)) numbers.push_back(n);
  std::vector<int> every;
  for (int r = c.skip + 1; r <= static_cast<int>(fixedRecords.size()); ++r) every.push_back(r);
  EXPECT_EQ(numbers, every);

  TempDir clean;
  SqliteExec(clean / "t.db", kSqliteTable);
  WriteFile(clean / "in.csv", Csv(fixedLines));
  args = {"", "", "t.db", "T", "all", "in.csv"};
  if (c.skip > 0) args.insert(args.begin(), "--skip=" + std::to_string(c.skip));
  const Result load = RunRowfeed(clean.path(), args);
  EXPECT_EQ(load.exitCode, 0) << Describe(load);
  EXPECT_EQ(SqliteQuery(dir / "t.db", kRows), SqliteQuery(clean / "t.db", kRows));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stop,
    ::testing::Values(
        StopCase{"DuplicateKey",
                 {"1,5,2024/01/01", "2,6,2024/01/01", "1,7,2024/01/01", "3,8,2024/01/01"},
                 0,
                 3,
                 "4,7,2024/01/01",
                 "UNIQUE constraint failed: T.ID\n  エラーの列：ID　CSVファイルの値：「1」",
                 0},
        StopCase{"BadNumberAfterBlankLines",
                 {"", "1,5,2024/01/01", "", "2,x,2024/01/01", "3,8,2024/01/01"},
                 0,
                 4,
                 "2,9,2024/01/01",
                 "CHECK constraint failed: n_is_number",
                 0},
        StopCase{"BadDateWithTheHeaderSkipped",
                 {"ID,N,D", "1,5,2024/01/01", "", "2,6,2023/02/29", "3,7,2024/01/01"},
                 1,
                 4,
                 "2,6,2024/01/01",
                 "to_date: '2023/02/29' is not a valid date and time",
                 0},
        // 20 records: a block every 2 loaded; three stand on their line when record 7 fails.
        StopCase{"DuplicateKeyAfterThreeBlocks", Numbered(20, 7, "3,7,2024/01/01"), 0, 7,
                 "7,7,2024/01/01",
                 "UNIQUE constraint failed: T.ID\n  エラーの列：ID　CSVファイルの値：「3」", 3},
        // A second resume: 12 records after the skipped two, a block each; record 13 fails.
        StopCase{"BadDateAfterASkipAndAFullBar",
                 [] {
                   std::vector<std::string> lines = Numbered(14, 13, "13,13,2024/13/01");
                   lines.insert(lines.begin() + 5, "");
                   return lines;
                 }(),
                 2, 14, "13,13,2024/01/01", "to_date: '2024/13/01' is not a valid date and time",
                 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Skip, PassesOverAHeaderWhoseFieldsDoNotCount) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table T (ID NUMBER, V VARCHAR2(5));");
  WriteFile(dir / "in.csv", "\nid;v\n1,a\n\n2,b\n");
  const Result refused = RunRowfeed(dir.path(), {"", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(refused.out, text::FieldCount(3, 2, 2, 2, 1)) << Describe(refused);

  const Result r = RunRowfeed(dir.path(), {"--skip=1", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
            Entry(2, "insert into T values(1,'a')") + Entry(3, "insert into T values(2,'b')"));
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select ID, V from T order by rowid;"), "1|a\n2|b\n");
}

// Nothing left to load is refused by the pre-scan, before the database is opened: the service
// names a file that does not exist.
TEST(Skip, BeyondTheRecordsIsRefusedBeforeTheLogon) {
  TempDir dir;
  WriteFile(dir / "in.csv", "1,a\n\n2,b\n\n");
  for (const char* skip : {"2", "3", "1000000"}) {
    SCOPED_TRACE(skip);
    const Result r = RunRowfeed(
        dir.path(), {std::string("--skip=") + skip, "", "", "missing.db", "T", "all", "in.csv"});
    EXPECT_EQ(r.out, std::string("CSVファイルのレコードは2件です。--skip=") + skip +
                         "では読み込むレコードがありません。\n")
        << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(PathExists(dir / "missing.db"));
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
  }
}

TEST(Help, DescribesSkipAndCheck) {
  TempDir dir;
  const Result r = RunRowfeed(dir.path(), {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("\n  --skip=N          "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  --check           "), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------------
// --check

std::string CheckSummary(int records, int failed) {
  if (failed == 0)
    return "確認のみ：" + std::to_string(records) +
           "件すべてを登録できます。（何も登録していません）\n";
  return "確認のみ：" + std::to_string(records) + "件中" + std::to_string(failed) +
         "件が登録できません。（何も登録していません）\n";
}

class Check : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
  // A table with one row and the log of an earlier run: both must stay as they are.
  void Prepare(Target& db, const TempDir& dir, const std::string& t) {
    if (db.pg()) {
      db.Create(t, "ID NUMBER PRIMARY KEY, N NUMBER, D DATE");
    } else {
      db.Create(t,
                "ID NUMBER PRIMARY KEY, "
                "N NUMBER CONSTRAINT n_is_number CHECK (typeof(N) <> 'text'), D DATE");
    }
    db.Exec("insert into " + t + " values(100, 1, " +
            (db.pg() ? "date '2024-01-01'" : "'2024-01-01 00:00:00'") + ");");
    WriteFile(dir / "rowfeed.log", kEarlierLog);
  }
  void ExpectUntouched(Target& db, const TempDir& dir, const std::string& t) {
    EXPECT_EQ(db.Query("select ID, N from " + t + " order by ID;"), "100|1\n");
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), kEarlierLog);
  }
  static constexpr const char* kEarlierLog = "No1\ninsert into X values(1)\n\n";
};

TEST_P(Check, CleanFileWouldLoadWhole) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("ck");
  Prepare(db, dir, t);
  WriteFile(dir / "in.csv", "1,5,2024/01/01\n\n2,6,2024/01/02\n3,7,2024/01/03\n");
  std::vector<std::string> args = db.Args(t, "all");
  args.insert(args.begin(), "--check");
  const Result r = RunRowfeed(dir.path(), args);
  EXPECT_EQ(r.out, CheckSummary(3, 0)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  ExpectUntouched(db, dir, t);
}

// A bad number, a bad date and a key that an earlier record of the same file holds: each found
// at its line, with the records after them tried as well.
TEST_P(Check, EveryFailingRecordIsReported) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("ck");
  Prepare(db, dir, t);
  WriteFile(dir / "in.csv",
            "1,5,2024/01/01\n2,6,2024/01/02\n\n3,x,2024/01/03\n4,7,2023/02/29\n1,8,2024/01/05\n"
            "5,9,2024/01/06\n");
  std::vector<std::string> args = db.Args(t, "all");
  args.insert(args.begin(), "--check");
  const Result r = RunRowfeed(dir.path(), args);
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  if (db.pg()) {
    const std::string prefixes[] = {"4行目（No3）：", "5行目（No4）：", "6行目（No5）："};
    size_t at = 0;
    for (const std::string& prefix : prefixes) {
      ASSERT_EQ(r.out.compare(at, prefix.size(), prefix), 0) << Describe(r);
      size_t end = r.out.find('\n', at);
      ASSERT_NE(end, std::string::npos);
      EXPECT_GT(end, at + prefix.size()) << "the engine's text follows";
      // The duplicate key's DETAIL line and the failure's column, indented.
      while (r.out.compare(end + 1, 2, "  ") == 0) end = r.out.find('\n', end + 1);
      at = end + 1;
    }
    EXPECT_EQ(r.out.substr(at), CheckSummary(6, 3)) << Describe(r);
  } else {
    EXPECT_EQ(r.out,
              "4行目（No3）：CHECK constraint failed: n_is_number\n"
              "5行目（No4）：to_date: '2023/02/29' is not a valid date and time\n"
              "6行目（No5）：UNIQUE constraint failed: " +
                  t + ".ID\n  エラーの列：ID　CSVファイルの値：「1」\n" + CheckSummary(6, 3))
        << Describe(r);
  }
  ExpectUntouched(db, dir, t);
}

INSTANTIATE_TEST_SUITE_P(Engines, Check, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

TEST(CheckSqlite, AtMostAHundredFailuresAreListed) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table T (ID NUMBER PRIMARY KEY);");
  WriteFile(dir / "in.csv", Repeat("1\n", 105));
  const Result r = RunRowfeed(dir.path(), {"--check", "", "", "t.db", "T", "all", "in.csv"});
  std::string expected;
  for (int line = 2; line <= 101; ++line) {
    expected += std::to_string(line) + "行目（No" + std::to_string(line) +
                "）：UNIQUE constraint failed: T.ID\n  エラーの列：ID　CSVファイルの値：「1」\n";
  }
  expected += "ほかに4件のレコードが登録できません。\n" + CheckSummary(105, 104);
  EXPECT_EQ(r.out, expected) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select count(*) from T;"), "0\n");
  EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
}

// A statement over the buffer is refused before it runs: in a check, one more failing record.
TEST(CheckSqlite, StatementTooLongIsAFailingRecord) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table T (V VARCHAR2(9000));");
  WriteFile(dir / "in.csv", "a\n" + Repeat("'", 6000) + "\nb\n");
  const Result r = RunRowfeed(dir.path(), {"--check", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.out, "2行目（No2）：INSERT文が長すぎます。(最大10499バイト)\n" + CheckSummary(3, 1))
      << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select count(*) from T;"), "0\n");
}

// The engine takes the whole check transaction back for one record (ON CONFLICT ROLLBACK,
// RAISE(ROLLBACK) in a trigger): the check begins a new one and judges every record after it.
TEST(CheckSqlite, TransactionTakenBackByTheEngineGoesOn) {
  struct Case {
    const char* name;
    const char* schema;
    const char* csv;
    std::string out;
  };
  const Case cases[] = {
      {"OnConflictRollback", "create table T (ID NUMBER, UNIQUE (ID) ON CONFLICT ROLLBACK);",
       "1\n2\n1\n3\n3\n4\n",
       "3行目（No3）：UNIQUE constraint failed: T.ID\n"
       "  エラーの列：ID　CSVファイルの値：「1」\n"
       "5行目（No5）：UNIQUE constraint failed: T.ID\n"
       "  エラーの列：ID　CSVファイルの値：「3」\n" +
           CheckSummary(6, 2)},
      {"RaiseRollback",
       "create table T (ID NUMBER); create trigger R before insert on T when new.ID < 0 "
       "begin select raise(rollback, 'no negative ids'); end;",
       "1\n-2\n3\n-4\n5\n",
       "2行目（No2）：no negative ids\n4行目（No4）：no negative ids\n" + CheckSummary(5, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SqliteExec(dir / "t.db", c.schema);
    WriteFile(dir / "in.csv", c.csv);
    const Result r = RunRowfeed(dir.path(), {"--check", "", "", "t.db", "T", "all", "in.csv"});
    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(SqliteQuery(dir / "t.db", "select count(*) from T;"), "0\n");
  }
}

// A failure that is no record's own (the table may not be written) ends the check at its first
// record with that one line, instead of listing every record.
TEST_P(Check, FailureOfEveryRecordEndsAtOnce) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("ro");
  std::vector<std::string> args;
  if (db.pg()) {
    // Owned by the superuser, never granted to the test account.
    const Result made =
        Psql("drop table if exists " + t + "; create table " + t + " (ID numeric);", true);
    ASSERT_EQ(made.exitCode, 0) << Describe(made);
    args = db.Args(t, "all");
  } else {
    db.Create(t, "ID NUMBER");
    args = {"", "", "file:t.db?mode=ro", t, "all", "in.csv"};
  }
  WriteFile(dir / "in.csv", Repeat("1\n", 150));
  args.insert(args.begin(), "--check");
  const Result r = RunRowfeed(dir.path(), args);
  if (db.pg()) Psql("drop table " + t + ";", true);
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  // SQLite refuses a read-only file before the first record; PostgreSQL at its insert.
  const std::string first = db.pg() ? "1行目（No1）：" : "";
  EXPECT_EQ(r.out.compare(0, first.size(), first), 0) << Describe(r);
  EXPECT_TRUE(IsOneLine(r.out)) << Describe(r);
  EXPECT_NE(r.out.find(db.pg() ? "permission denied" : "readonly"), std::string::npos)
      << Describe(r);
}

// The first `n` lines of `text`, or `text`'s line count.
// The first `n` entries, each with its indented continuation lines.
std::string FirstEntries(const std::string& text, int n) {
  size_t end = 0;
  for (int k = 0; k < n && end < text.size(); ++k) {
    end = text.find('\n', end) + 1;
    while (end < text.size() && text.compare(end, 2, "  ") == 0) end = text.find('\n', end) + 1;
  }
  return text.substr(0, end);
}
int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// PostgreSQL sends a check's statements ahead of their outcomes, a window at a time, a group
// of records under one savepoint: what it prints and rejects is what judging one record at a
// time gives, which an autocommit load with rejects shows in its reason file (the same place and
// text for each record, in file order).
TEST(CheckPostgres, RecordsSentAheadAreJudgedOneByOne) {
  E2E_REQUIRE_PG();
  // Records that fail: `bad` by their value, `taken` by the key that an earlier good record
  // holds; `badDate` by a date that does not exist. A blank line shifts the line numbers from
  // record 101 on.
  struct Layout {
    const char* name;
    std::set<int> bad;
    std::map<int, int> taken;  // record: the key it repeats
    int badDate;
  };
  const Layout layouts[] = {
      // The first records, in a row across the window's edge, a key right before a bad date,
      // and the last record.
      {"Window", {1, 2, 3, 256, 257, 258}, {{300, 10}, {600, 599}}, 301},
      // As the groups of 32 fall (each begins again after a failure): the first record of
      // groups, the last of a full group (67, 142), the middle, two in one group (105 and 110),
      // groups that fail one after another (100 to 182), a key that a record before the failure
      // in its group holds (160 repeats 145, undone with the group and run again), and the last
      // of the file's last, short group.
      {"Groups",
       {1, 2, 3, 67, 105, 110, 142, 150, 256, 257, 258},
       {{160, 145}, {300, 10}, {600, 599}},
       301},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("ahead");
    db.Create(t, "ID NUMBER PRIMARY KEY, N NUMBER, D DATE");
    std::string csv;
    for (int i = 1; i <= 600; ++i) {
      std::string id = std::to_string(i);
      std::string n = id;
      std::string date = "2024/01/01";
      if (layout.bad.count(i) > 0) n = "x";
      if (layout.taken.count(i) > 0) id = std::to_string(layout.taken.at(i));
      if (i == layout.badDate) date = "2023/02/29";
      csv += id + "," + n + "," + date + "\n";
      if (i == 100) csv += "\n";
    }
    WriteFile(dir / "in.csv", csv);
    const int failures = static_cast<int>(layout.bad.size() + layout.taken.size()) + 1;
    const std::string limit = "--max-errors=" + std::to_string(failures);
    const Result load = RunRowfeed(dir.path(), [&] {
      std::vector<std::string> a = db.Args(t, "all");
      a.insert(a.begin(), "--max-errors=1000");
      return a;
    }());
    ASSERT_EQ(load.exitCode, 2) << Describe(load);
    const std::string entries = ReadFile(dir / "rowfeed.err").value_or("");
    const std::string reasons = AsCheckLines(entries);
    const std::string rejected = ReadFile(dir / "rowfeed.bad").value_or("");
    ASSERT_EQ(CountLines(rejected), failures) << rejected;
    db.Exec("delete from " + t + ";");
    const std::string rejectSummary = std::to_string(failures) +
                                      "件をrowfeed.badに書き出しました。理由はrowfeed.errを参照して"
                                      "ください。\n";
    // The fifth failure is one more than allowed: the check ends there.
    auto fifth = layout.bad.begin();
    std::advance(fifth, 4);
    const std::string fifthPlace =
        std::to_string(*fifth + (*fifth > 100)) + "行目（No" + std::to_string(*fifth) + "）";
    std::string firstFour;
    for (auto i = layout.bad.begin(); i != fifth; ++i) {
      firstFour += std::to_string(*i) + ",x,2024/01/01\n";
    }

    struct Case {
      const char* name;
      std::vector<std::string> options;
      std::string out;
      int exitCode;
      std::string bad;  // "-": no reject file
    };
    const Case cases[] = {
        {"AllRejected",
         {limit},
         reasons + CheckSummary(600, failures) + rejectSummary,
         2,
         rejected},
        {"NoRejects", {}, reasons + CheckSummary(600, failures), 255, "-"},
        {"OverLimit",
         {"--max-errors=4"},
         FirstEntries(reasons, 5) + "登録できないレコードが4件を超えました：" + fifthPlace +
             "で確認を打ち切りました。\n" + CheckSummary(*fifth, 5) +
             "4件をrowfeed.badに書き出しました。理由はrowfeed.errを参照してください。\n",
         255,
         firstFour},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      unlink((dir / "rowfeed.bad").c_str());
      unlink((dir / "rowfeed.err").c_str());
      std::vector<std::string> args = db.Args(t, "all");
      args.insert(args.begin(), c.options.begin(), c.options.end());
      args.insert(args.begin(), "--check");
      const Result r = RunRowfeed(dir.path(), args);
      EXPECT_EQ(r.out, c.out) << Describe(r);
      EXPECT_EQ(r.exitCode, c.exitCode);
      if (c.bad == "-") {
        EXPECT_FALSE(PathExists(dir / "rowfeed.bad"));
      } else {
        EXPECT_EQ(ReadFile(dir / "rowfeed.bad").value_or(""), c.bad);
        EXPECT_EQ(ReadFile(dir / "rowfeed.err").value_or(""),
                  FirstEntries(entries, CountLines(c.bad) == failures ? 1000 : 4));
      }
      EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "0\n");
    }
  }
}

// A failure that is no record's own, in the middle of a window: the records before it are
// judged, it ends the check with its one line. A trigger makes it happen at record 300: a
// privilege refused, or the session ended by the server (the connection lost). A lost
// connection may take the server's last answers with it: the line then names the first record
// whose outcome did not come, with the connection's text.
TEST(CheckPostgres, FailureThatIsNotTheRecordsOwnEndsMidWindow) {
  E2E_REQUIRE_PG();
  struct Case {
    const char* name;
    const char* action;
    std::string line;
    std::regex lost;  // the line when answers were lost with the connection
  };
  const Case cases[] = {
      {"PrivilegeRefused", "raise exception 'no access' using errcode = '42501'",
       "301行目（No300）：ERROR:  no access\n", std::regex("^$")},
      {"SessionEnded", "perform pg_terminate_backend(pg_backend_pid())",
       "301行目（No300）：FATAL:  terminating connection due to administrator command\n",
       std::regex("[0-9]+行目（No([0-9]+)）：server closed the connection unexpectedly\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("midwin");
    db.Create(t, "ID NUMBER PRIMARY KEY, N NUMBER");
    db.Exec("create or replace function " + t +
            "_f() returns trigger language plpgsql as $$ "
            "begin if new.id = 300 then " +
            c.action +
            "; end if; return new; end $$; "
            "create trigger " +
            t + "_t before insert on " + t +
            " for each row execute "
            "function " +
            t + "_f();");
    std::string csv;
    for (int i = 1; i <= 600; ++i) {
      csv += std::to_string(i) + "," + (i == 5 ? "x" : std::to_string(i)) + "\n";
      if (i == 100) csv += "\n";
    }
    WriteFile(dir / "in.csv", csv);
    std::vector<std::string> args = db.Args(t, "all");
    args.insert(args.begin(), "--check");
    const Result r = RunRowfeed(dir.path(), args);
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    ASSERT_EQ(CountLines(r.out), 3) << Describe(r);
    EXPECT_EQ(r.out.rfind("5行目（No5）：", 0), 0u) << Describe(r);
    // Its column, named under it.
    const size_t column = r.out.find('\n') + 1;
    const std::string named = "  エラーの列：n　";
    EXPECT_EQ(r.out.compare(column, named.size(), named), 0) << Describe(r);
    const std::string line = r.out.substr(r.out.find('\n', column) + 1);
    std::smatch lost;
    if (std::regex_match(line, lost, c.lost)) {
      EXPECT_LE(std::stoi(lost[1]), 300) << Describe(r);
    } else {
      EXPECT_EQ(line, c.line) << Describe(r);
    }
    EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "0\n");
    db.Exec("drop table " + t + "; drop function " + t + "_f();");
  }
}

}  // namespace
}  // namespace e2e
