// Records as the file holds them: every loaded record has the first one's field count; --csv
// reads RFC 4180 quoting with one splitter for the pre-scan, the load, --check and --skip; the
// console never receives a control byte raw.
#include <string>
#include <vector>

#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

// ---- the field count ------------------------------------------------------------------------

struct ShapeCase {
  const char* name;
  std::string csv;
  std::string out;  // the whole console output
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

std::vector<ShapeCase> ShapeCases() {
  return {
      {"Short", "1,a,x\n2,b\n3,c,z\n", text::FieldCount(2, 2, 2, 1, 3)},
      {"Long", "1,a,x\n2,b,y,extra\n", text::FieldCount(2, 2, 4, 1, 3)},
      // An Excel export without --csv: the comma inside the quotes splits the field.
      {"QuotedFieldWithoutCsv", "1,a,x\n5,\"memo, important\",y\n",
       text::FieldCount(2, 2, 4, 1, 3) + text::kQuotingHint},
      // Blank lines are no records, but they count as lines.
      {"BlankLinesBetween", "\n1,a,x\n\n\n2,b\n", text::FieldCount(5, 2, 2, 2, 3)},
      {"ShortLastLineWithoutLineFeed", "1,a,x\n2,b,y\n3", text::FieldCount(3, 3, 1, 1, 3)},
  };
}

class RecordShape : public ::testing::TestWithParam<std::tuple<Engine, ShapeCase>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// Refused by the pre-scan, before any logon: the log is reset, nothing loaded; --check alike.
TEST_P(RecordShape, RefusedBeforeAnythingIsLoaded) {
  const ShapeCase& c = std::get<1>(GetParam());
  TempDir dir;
  Target db(std::get<0>(GetParam()), dir);
  const std::string t = db.Name("rs");
  db.Create(t, "ID NUMBER, V VARCHAR2(20), W VARCHAR2(20)");
  WriteFile(dir / "in.csv", c.csv);
  for (bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "load");
    WriteFile(dir / "rowfeed.log", "No1\nprevious run\n\n");
    std::vector<std::string> args = db.Args(t, "all");
    if (check) args.insert(args.begin(), "--check");
    const Result r = RunRowfeed(dir.path(), args);
    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    // A check writes no log and leaves the previous one; a load has reset it.
    if (check) {
      EXPECT_EQ(ReadFile(dir / "rowfeed.log"), "No1\nprevious run\n\n");
    } else {
      EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
    }
    EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "0\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordShape,
                         ::testing::Values(std::make_tuple(Engine::SQLite, ShapeCases()[0]),
                                           std::make_tuple(Engine::SQLite, ShapeCases()[1]),
                                           std::make_tuple(Engine::SQLite, ShapeCases()[2]),
                                           std::make_tuple(Engine::SQLite, ShapeCases()[3]),
                                           std::make_tuple(Engine::SQLite, ShapeCases()[4]),
                                           std::make_tuple(Engine::PostgreSQL, ShapeCases()[2])),
                         [](const auto& info) {
                           return EngineName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// --skip passes over a header whose field count differs; the records loaded are checked.
TEST(RecordShape, SkippedRecordsDoNotCount) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table T (ID NUMBER, V VARCHAR2(5));");
  WriteFile(dir / "in.csv", "report of 2024\n1,a\n2,b,c\n");
  const Result r = RunRowfeed(dir.path(), {"--skip=1", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.out, text::FieldCount(3, 3, 3, 2, 2)) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
}

// ---- --csv ----------------------------------------------------------------------------------

struct CsvCase {
  const char* name;
  std::string csv;
  std::vector<std::string> options;  // besides --csv
  std::string out;                   // the whole console output
  std::string rows;                  // select ID, V, W order by ID
  std::vector<std::string> log;      // the statements logged, when checked
};
void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

std::vector<CsvCase> CsvCases() {
  const std::string t = "insert into T values(";
  return {
      {"QuotedCommas",
       "1,\"memo, important\",\"1,500\"\n",
       {},
       text::SmallLoad(1),
       "1|memo, important|1,500\n",
       {t + "1,'memo, important','1,500')"}},
      {"DoubledQuotes",
       "1,\"say \"\"hi\"\"\",\"\"\"\"\n",
       {},
       text::SmallLoad(1),
       "1|say \"hi\"|\"\n",
       {t + "1,'say \"hi\"','\"')"}},
      // The enclosing quotes go: "007" into a NUMBER column is the literal 007; "" is empty.
      {"QuotedNumberAndEmpty",
       "\"007\",\"\",x\n",
       {},
       text::SmallLoad(1),
       "7||x\n",
       {t + "007,'','x')"}},
      // CR LF inside quotes is data, CR included; the record's own CR LF ends it. The log
      // spells the pair on one line.
      {"CrLfInsideQuotes",
       "1,\"two\r\nlines\",x\r\n2,y,z\r\n",
       {},
       text::SmallLoad(2),
       "1|two\r\nlines|x\n2|y|z\n",
       {t + "1,'two'||char(13,10)||'lines','x')", t + "2,'y','z')"}},
      // The third record spans lines 3 to 5 and fails: the stop report names line 3, No3.
      {"SpanningRecordFails",
       "1,a,x\n2,b,y\n1,\"three\nline\nvalue\",z\n4,d,w\n",
       {},
       text::kHeader +
           "UNIQUE constraint failed: T.ID\n  エラーの列：ID　CSVファイルの値：「1」\n" +
           StopReport(3, 3, 2, 2),
       "1|a|x\n2|b|y\n",
       {}},
      {"SkipOverAMultiLineHeader",
       "id,\"the\nnote\",w\n1,a,x\n",
       {"--skip=1"},
       text::SmallLoad(1),
       "1|a|x\n",
       {}},
      {"UnterminatedQuote",
       "1,a,x\n2,\"open,y\n3,c,z\n",
       {},
       "CSVファイルの2行目の3バイト目の\"が閉じていません。\n",
       "",
       {}},
      {"StrayByteAfterClosingQuote",
       "1,\"ab\"c,x\n",
       {},
       "CSVファイルの1行目の7バイト目：閉じる\"の後にカンマと改行以外の文字があります。値の中の\"は"
       "\"\"と書きます。\n",
       "",
       {}},
      // A quote inside an unquoted field is a byte like any other.
      {"QuoteInsideAnUnquotedField",
       "1,5\" disk,x\n",
       {},
       text::SmallLoad(1),
       "1|5\" disk|x\n",
       {}},
      {"FieldCountOfASpanningRecord",
       "1,a,x\n2,\"b\nc\"\n",
       {},
       text::FieldCount(2, 2, 2, 1, 3),
       "",
       {}},
  };
}

class CsvMode : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvMode, LoadsTheFieldsOrRefuses) {
  const CsvCase& c = GetParam();
  TempDir dir;
  SqliteExec(dir / "t.db",
             "create table T (ID NUMBER PRIMARY KEY, V VARCHAR2(20), W VARCHAR2(20));");
  WriteFile(dir / "in.csv", c.csv);
  std::vector<std::string> args = {"--csv"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  for (const char* a : {"", "", "t.db", "T", "all", "in.csv"}) args.push_back(a);
  const Result r = RunRowfeed(dir.path(), args);
  EXPECT_EQ(r.out, c.out) << Describe(r);
  const bool loaded = !c.rows.empty() && c.out.find("停止") == std::string::npos;
  EXPECT_EQ(r.exitCode, loaded ? 0 : 255);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select ID, V, W from T order by ID;"), c.rows);
  if (!c.log.empty()) {
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries(c.log));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvMode, ::testing::ValuesIn(CsvCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- control bytes on the console ------------------------------------------------------------

// A value that would write the terminal's clipboard (OSC 52) reaches the console escaped, in
// the engine's error text and in --check's report alike; the table keeps it as it is.
TEST(ControlBytes, EscapedOnTheConsoleStoredAsTheyAre) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table T (ID NUMBER, D DATE, V VARCHAR2(30));");
  const std::string osc = "\x1b]52;c;aGk=\x07";
  WriteFile(dir / "in.csv", "1,2024/01/01," + osc + "\n2," + osc + ",x\n");
  const std::string shown = "\\x1b]52;c;aGk=\\x07";
  const std::string error = "to_date: '" + shown + "' does not match 'YYYY/MM/DD HH24:MI:SS'\n";

  const Result r = RunRowfeed(dir.path(), {"", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.out, text::kHeader + error + StopReport(2, 2, 1, 1)) << Describe(r);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select hex(V) from T;"), "1B5D35323B633B61476B3D07\n");

  const Result check = RunRowfeed(dir.path(), {"--check", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1), "2行目（No2）：" + error)
      << Describe(check);
  EXPECT_EQ(check.out.find('\x1b'), std::string::npos);
}

TEST(ControlBytes, EscapedInAPostgreSQLError) {
  E2E_REQUIRE_PG();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("cb");
  db.Create(t, "D DATE");
  WriteFile(dir / "in.csv", "\x1b[2J\n");
  const Result r = RunRowfeed(dir.path(), db.Args(t, "all"));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("\\x1b[2J"), std::string::npos) << Describe(r);
}

}  // namespace
}  // namespace e2e
