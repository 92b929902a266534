// How the bytes of a CSV file become records, seen through whole loads on SQLite.
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::string_literals;
using Records = std::vector<std::pair<std::string, std::string>>;  // (K, V) as loaded

// Two uppercase digits per byte, high half first, the form SQLite's hex() returns: "a\rb" becomes
// 610D62.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  // Taken as unsigned: where char is signed, a byte from 0x80 up would be negative and c >> 4
  // would index before the table.
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// V between apostrophes, a run of CRs as SQLite's char(13,...) between them: the log's
// statement stays one line.
std::string Literal(const std::string& v) {
  std::string s = "'";
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\r') {
      s += v[i];
      continue;
    }
    s += "'||char(13";
    for (; i + 1 < v.size() && v[i + 1] == '\r'; ++i) s += ",13";
    s += ")||'";
  }
  return s + "'";
}

// Table t (K, V), all-columns mode: statements are "insert into t values('K','V')".
std::string Statement(const std::pair<std::string, std::string>& rec) {
  return "insert into t values('" + rec.first + "'," + Literal(rec.second) + ")";
}

struct ReadCase {
  const char* name;
  std::string csv;
  Records records;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class CsvReading : public ::testing::TestWithParam<ReadCase> {};

// Each case is checked three ways: the program's output gives the record count, the log gives the
// statements built from the records, and the table gives the bytes that arrived.
TEST_P(CsvReading, LoadsTheRecordsAsRead) {
  const ReadCase& c = GetParam();
  TempDir dir;
  SqliteExec(dir / "t.db", "create table t (K VARCHAR2(10), V VARCHAR2(100));");
  WriteFile(dir / "in.csv", c.csv);
  // The two leading empty arguments are the user and password.
  Result r = RunRowfeed(dir.path(), {"", "", "t.db", "t", "all", "in.csv"});
  EXPECT_EQ(r.out, text::SmallLoad(static_cast<int>(c.records.size()))) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> statements;
  std::string rows;
  for (const auto& rec : c.records) {
    statements.push_back(Statement(rec));
    // V is compared in hex so that a kept CR or an empty value shows up plainly in a failure. K
    // stays as text: the record of three blanks and an empty V expects "   |".
    rows += rec.first + "|" + Hex(rec.second) + "\n";
  }
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries(statements));
  // The table starts empty, so rowid order is insertion order and the comparison also proves that
  // records load in file order.
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select K, hex(V) from t order by rowid;"), rows);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CsvReading,
    ::testing::Values(
        ReadCase{"Lf", "1,a\n2,b\n", {{"1", "a"}, {"2", "b"}}},
        // Same log and rows as the LF file.
        ReadCase{"CrLf", "1,a\r\n2,b\r\n", {{"1", "a"}, {"2", "b"}}},
        ReadCase{"LoneCrKept", "1,a\rb\n2,c\r", {{"1", "a\rb"}, {"2", "c\r"}}},
        ReadCase{"CrBeforeOtherByte", "1,\r\r\n2,x\n", {{"1", "\r"}, {"2", "x"}}},
        ReadCase{"EofByteEndsALine", "1,a\n2,b\x1a", {{"1", "a"}, {"2", "b"}}},
        // DOS's end: the mark, then only line ends.
        ReadCase{"EofByteThenLineEnds", "1,a\r\n\x1a\r\n\n", {{"1", "a"}}},
        ReadCase{"LastLineWithoutLf", "1,a\n2,bc", {{"1", "a"}, {"2", "bc"}}},
        ReadCase{
            "BlankLinesSkipped", "1,a\n\n\r\n2,b\n\n3,c\n"s, {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
        ReadCase{"BlanksOnlyIsARecord", "1,a\n   ,\n", {{"1", "a"}, {"   ", ""}}},
        ReadCase{"QuotesAndApostrophesStay", "\"1\",\"a b\"\n", {{"\"1\"", "\"a b\""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Records after a 0x1A would be dropped without a word; an unclosed quote or a stray byte
// that cannot be seen is named for what it is. Refused before any database is opened.
struct EndCase {
  const char* name;
  std::string csv;
  bool csvOption;
  std::string out;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class FileEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(FileEnds, RefusedBeforeTheDatabase) {
  const EndCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "in.csv", c.csv);
  std::vector<std::string> args = {"", "", "none.db", "t", "all", "in.csv"};
  if (c.csvOption) args.insert(args.begin(), "--csv");
  const Result r = RunRowfeed(dir.path(), args);
  EXPECT_EQ(r.out, c.out) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.csv"});
}

std::string AfterMark(int line, int byte) {
  return "CSVファイルの" + std::to_string(line) + "行目の" + std::to_string(byte) +
         "バイト目にEOF文字があり、その後にもデータがあります。(16進：1A)\n";
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, FileEnds,
    ::testing::Values(
        EndCase{"RecordsAfterEofByte", "1,a\n\x1a\n2,b\n3,c\n", false, AfterMark(2, 1)},
        // Commas after the mark would have changed the field count.
        EndCase{"EofByteMidLine", "1\x1a,x\n2,y\n", false, AfterMark(1, 2)},
        EndCase{
            "EofByteAfterUnclosedQuoteIsNamed", "1,a\n2,\"b c\x1a\"\n", true,
            "CSVファイルの2行目の7バイト目にEOF文字があります。\"で囲んだ値の途中でファイルが終わ"
            "っています。(16進：1A)\n"},
        EndCase{"LoneCrAfterClosingQuoteIsShown", "1,a\n2,\"b\"\r", true,
                "CSVファイルの2行目の6バイト目：閉じる\"の後に制御文字があります。(16進：0D)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines beyond 9,999 bytes (line feed included) are refused by the pre-scan, before any
// database is opened: the service names a file that does not exist, so a logon would print
// an error line.
struct LongLineCase {
  const char* name;
  std::string csv;
  int refusedLine;  // 0: the file loads
  // With "2," and a line feed, 9,996 makes 2 + 9,996 + 1 = 9,999 bytes; a last line without LF has
  // room for 9,997.
  int longValue;    // when it loads: the length of V of record K=2
};
void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }

std::string Xs(int n) { return std::string(static_cast<size_t>(n), 'x'); }

class LongLines : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLines, LimitIsCheckedBeforeTheDatabase) {
  const LongLineCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "in.csv", c.csv);
  if (c.refusedLine > 0) {
    Result r = RunRowfeed(dir.path(), {"", "", "none.db", "t", "all", "in.csv"});
    EXPECT_EQ(r.out, text::CsvLineTooLong(c.refusedLine)) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    // The folder still holds the input alone: neither a log nor a database file was made.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.csv"});
    return;
  }
  // V is declared wide enough for the longest loading value, 9,997 bytes, so the column width
  // doesn't interfere with the line limit.
  SqliteExec(dir / "t.db", "create table t (K VARCHAR2(10), V VARCHAR2(10000));");
  Result r = RunRowfeed(dir.path(), {"", "", "t.db", "t", "all", "in.csv"});
  // Every loading case has three records, with keys 1, 2 and 3.
  EXPECT_EQ(r.out, text::SmallLoad(3)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  // Sorted by K, since MaxLastLineWithoutLfLoads puts record 2 at the end of the file.
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select K, length(V) from t order by K;"),
            "1|1\n2|" + std::to_string(c.longValue) + "\n3|1\n");
}

// A line holds at most 9,999 bytes as read, its line feed included.
INSTANTIATE_TEST_SUITE_P(
    Limits, LongLines,
    ::testing::Values(
        LongLineCase{"MaxLineLoads", "1,a\n2," + Xs(9996) + "\n3,c\n", 0, 9996},
        // 10,000 bytes in the file, 9,999 once CR LF reads as LF.
        LongLineCase{"MaxLineWithCrLfLoads", "1,a\r\n2," + Xs(9996) + "\r\n3,c\r\n", 0, 9996},
        LongLineCase{"MaxLastLineWithoutLfLoads", "1,a\n3,c\n2," + Xs(9997), 0, 9997},
        LongLineCase{"OneOverInTheMiddle", "1,a\n\n2," + Xs(9997) + "\n3,c\n", 3, 0},
        LongLineCase{"OneOverWithLoneCr", "1,a\n2," + Xs(9996) + "\r\r\n", 2, 0},
        LongLineCase{"OneOverOnFirstLine", "1," + Xs(9997) + "\n", 1, 0},
        LongLineCase{"OneOverAsLastLine", "1,a\n2,b\n3," + Xs(9998), 3, 0},
        LongLineCase{"FarOverAfterEarlierLines", "1,a\n2,b\n3,c\n4,d\n" + Xs(50000) + "\n", 5, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers the fields from 1: Fields("v", 3) gives "v1,v2,v3", so a lost or shifted field is
// visible by its number.
std::string Fields(const std::string& prefix, int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + prefix + std::to_string(i);
  return s;
}

// One field above the limit that the next test loads. The service names a missing database here
// too, so the expected output shows that the refusal comes before a logon.
TEST(CsvReading, FirstLineOfSeventyOneFieldsIsRefused) {
  TempDir dir;
  WriteFile(dir / "in.csv", Fields("v", 71) + "\n");
  Result r = RunRowfeed(dir.path(), {"", "", "none.db", "t", "all", "in.csv"});
  EXPECT_EQ(r.out, text::kCsvTooManyFields) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.csv"});
}

TEST(CsvReading, SeventyFieldsLoad) {
  TempDir dir;
  std::string columns;
  for (int i = 1; i <= 70; ++i)
    columns += (i > 1 ? ", C" : "C") + std::to_string(i) + " VARCHAR2(5)";
  SqliteExec(dir / "t.db", "create table t (" + columns + ");");
  // The second record has its own prefix, so values carried over from the first would show.
  WriteFile(dir / "in.csv", Fields("v", 70) + "\n" + Fields("w", 70) + "\n");
  Result r = RunRowfeed(dir.path(), {"", "", "t.db", "t", "all", "in.csv"});
  EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  // Builds the expected statement apart from Fields, because each value must be quoted for its
  // text column: 'v1','v2' and so on up to 'v70'.
  auto statement = [](const std::string& prefix) {
    std::string s = "insert into t values(";
    for (int i = 1; i <= 70; ++i) s += (i > 1 ? ",'" : "'") + prefix + std::to_string(i) + "'";
    return s + ")";
  };
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries({statement("v"), statement("w")}));
  // The first and the last two columns are enough to show a shift or a cut at the end of the row;
  // the log comparison covers the other fields.
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select C1, C69, C70 from t order by rowid;"),
            "v1|v69|v70\nw1|w69|w70\n");
}

}  // namespace
}  // namespace e2e
