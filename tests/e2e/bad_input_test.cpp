// Inputs nobody should give, tried on purpose: garbage bytes, UTF-16, huge lines, names at
// and past their limits, table names that look like SQL. Each run ends with a clear message
// or a correct load, prints nothing but catalogue texts or one error line, and sends nothing
// but the documented statements, whose rows are exactly what the table holds.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xff);
  return s;
}

std::string Utf16LeWithBom(const std::string& ascii) {
  std::string s = "\xff\xfe";
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

// "P1,P2,...,Pn" and the matching column definitions.
std::string Numbered(const std::string& prefix, int n, const std::string& suffix = "") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + prefix + std::to_string(i) + suffix;
  return s;
}

// A table of as many text columns as the first line has fields: the content before its first
// NUL, of the bytes before the first line feed or 0x1A.
std::string TableForFirstLine(const std::string& csv) {
  const std::string line = csv.substr(0, csv.find_first_of(std::string("\n\x1a\0", 3)));
  const int fields = 1 + static_cast<int>(std::count(line.begin(), line.end(), ','));
  return "create table T (" + Numbered("C", fields, " VARCHAR2(4000)") + ");";
}

// Statements of the documented form only: "insert into <table>", an optional column list,
// " values(", and the values up to the closing parenthesis.
::testing::AssertionResult OnlyDocumentedInserts(const StatementLog& log,
                                                 const std::string& table) {
  if (!log.wellFormed) return ::testing::AssertionFailure() << "log: " << log.problem;
  if (!log.partial.empty()) return ::testing::AssertionFailure() << "log ends inside an entry";
  const std::string head = "insert into " + table;
  for (size_t i = 0; i < log.statements.size(); ++i) {
    const std::string& s = log.statements[i];
    const bool form = s.compare(0, head.size(), head) == 0 && s.size() > head.size() &&
                      (s.compare(head.size(), 8, " values(") == 0 || s[head.size()] == '(') &&
                      s.back() == ')' && s.find(" values(") != std::string::npos;
    if (!form) return ::testing::AssertionFailure() << "entry " << i + 1 << ": " << Printable(s);
  }
  return ::testing::AssertionSuccess();
}

// The rows the logged statements make, executed one by one by the sqlite3 shell on a fresh
// copy of the schema, stopping at the first that fails (as the load does).
std::string Replay(const TempDir& dir, const std::string& schema,
                   const std::vector<std::string>& statements) {
  const std::string db = dir / "replay.db";
  SqliteExec(db, schema);
  RunOptions o;
  for (const std::string& s : statements) o.input += s + ";\n";
  if (!o.input.empty()) RunProgram("/usr/bin/sqlite3", {"-batch", "-bail", db}, "/", o);
  return SqliteQuery(db, ".dump");
}

enum class Outcome { Exact, HeaderThenErrorLine, AnyCatalogueOutput };

struct BadInput {
  const char* name;
  std::string csv;
  std::string schema;  // SQLite DDL, run before the load
  std::string table;
  std::string columns;
  Outcome outcome;
  std::string out;    // with Outcome::Exact
  std::string query;  // what the table must hold afterwards, besides the replay
  std::string rows;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

std::vector<BadInput> SqliteCases() {
  const std::string n49(49, 'C');
  const std::string n50(50, 'C');
  const std::string oneColumn = "create table T (A VARCHAR2(4000));";
  const std::string twoColumns = "create table T (A VARCHAR2(100), B VARCHAR2(100));";
  const std::string seventyValues = Numbered("", 70);
  std::string seventyRow;
  for (int i = 1; i <= 70; ++i) seventyRow += (i > 1 ? "|" : "") + std::to_string(i);
  const std::string tooManyTableColumns = "表の列数が多すぎます。(最大70列)\n";
  const std::string wideBom =
      "CSVファイルの先頭にUTF-16またはUTF-32のBOMがあります。UTF-"
      "8などに変換してから指定してください。\n";
  const std::string ten(10 * 1000 * 1000, 'x');

  const std::string garbage = RandomBytes(65536, 11);
  std::string noEndMark = RandomBytes(65536, 12);
  for (char& c : noEndMark) {
    if (c == '\x1a') c = '\x1b';
  }

  return {
      {"BinaryGarbage", garbage, TableForFirstLine(garbage), "T", "all",
       Outcome::AnyCatalogueOutput, "", "", ""},
      {"BinaryGarbageWithoutEndOfFileMark", noEndMark, TableForFirstLine(noEndMark), "T", "all",
       Outcome::AnyCatalogueOutput, "", "", ""},
      // Refused by the pre-scan: nothing is loaded.
      {"Utf16WithBom", Utf16LeWithBom("A,B\n1,2\n"), twoColumns, "T", "all", Outcome::Exact,
       wideBom, "select count(*) from T;", "0\n"},
      {"Utf16WithBomIntoOneColumn", Utf16LeWithBom("A,B\n1,2\n"), oneColumn, "T", "all",
       Outcome::Exact, wideBom, "select count(*) from T;", "0\n"},
      {"TenMegabytesOnTheFirstLine", ten + "\n", oneColumn, "T", "all", Outcome::Exact,
       text::CsvLineTooLong(1), "select count(*) from T;", "0\n"},
      // Found by the pre-scan: the lines before it are not loaded either.
      {"TenMegabytesOnTheThirdLine", "a\nb\n" + ten, oneColumn, "T", "all", Outcome::Exact,
       text::CsvLineTooLong(3), "select count(*) from T;", "0\n"},
      {"HundredThousandCommas", std::string(100000, ',') + "\n", oneColumn, "T", "all",
       Outcome::Exact, text::CsvLineTooLong(1), "select count(*) from T;", "0\n"},
      {"SeventyOneFieldsOnTheFirstLine", Numbered("", 71) + "\n", oneColumn, "T", "all",
       Outcome::Exact, text::kCsvTooManyFields, "select count(*) from T;", "0\n"},
      // A later record's fields must be the first one's.
      {"NineThousandCommasOnALaterLine", "1,2\n3,4" + std::string(9000, ',') + "\n", twoColumns,
       "T", "all", Outcome::Exact, text::FieldCount(2, 2, 9002, 1, 2), "select count(*) from T;",
       "0\n"},
      // A NUL would cut its line: refused by the pre-scan.
      {"NulOnTheFirstLine", std::string("a\0,b\nc,d\n", 9), oneColumn, "T", "all", Outcome::Exact,
       "CSVファイルの1行目の2バイト目にNUL文字があります。(16進：00)\n", "select count(*) from T;",
       "0\n"},
      {"NulFirstOnTheFirstLine", std::string("\0a,b\nc\n", 7), oneColumn, "T", "all",
       Outcome::Exact, "CSVファイルの1行目の1バイト目にNUL文字があります。(16進：00)\n",
       "select count(*) from T;", "0\n"},
      {"ColumnNameOf49Bytes", "v\n", "create table T (" + n49 + " VARCHAR2(5));", "T", n49,
       Outcome::Exact, text::SmallLoad(1), "select * from T;", "v\n"},
      {"ColumnNameOf50Bytes", "v\n", "create table T (" + n50 + " VARCHAR2(5));", "T", n50,
       Outcome::Exact, text::ColumnNameTooLong(n50), "select count(*) from T;", "0\n"},
      {"SeventyNames", seventyValues + "\n",
       "create table T (" + Numbered("C", 70, " NUMBER") + ");", "T", Numbered("C", 70),
       Outcome::Exact, text::SmallLoad(1), "select * from T;", seventyRow + "\n"},
      {"SeventyOneNames", seventyValues + "\n",
       "create table T (" + Numbered("C", 71, " NUMBER") + ");", "T", Numbered("C", 71),
       Outcome::Exact, text::kTooManyNames, "select count(*) from T;", "0\n"},
      {"SeventyOneTableColumnsInAllMode", seventyValues + "\n",
       "create table T (" + Numbered("C", 71, " NUMBER") + ");", "T", "all", Outcome::Exact,
       tooManyTableColumns, "select count(*) from T;", "0\n"},
      // Names that no table has: the dictionary finds nothing, T is left alone.
      {"TableNameWithSemicolon", "v\n", oneColumn, "T;drop table T", "all", Outcome::Exact,
       text::Mismatch(1, 0) + text::TableNotFound("T;drop table T"), "select count(*) from T;",
       "0\n"},
      {"TableNameWithComment", "v\n", oneColumn, "T--", "all", Outcome::Exact,
       text::Mismatch(1, 0) + text::TableNotFound("T--"), "select count(*) from T;", "0\n"},
      {"TableNameWithApostrophes", "v\n", oneColumn, "T' or 'a'='a", "all", Outcome::Exact,
       text::Mismatch(1, 0) + text::TableNotFound("T' or 'a'='a"), "select count(*) from T;",
       "0\n"},
      // A quoted name is exact: "t" is not T.
      {"TableNameWithQuotes", "v\n", oneColumn, "\"t\"", "all", Outcome::Exact,
       text::Mismatch(1, 0) + text::TableNotFound("\"t\""), "select count(*) from T;", "0\n"},
      // Tables and columns that do carry such names: the INSERT would name them unquoted, so
      // they are refused before anything is logged or run. T, the table the text of the
      // name would otherwise reach, stays empty.
      {"ExistingTableWithSemicolon", "v\n", oneColumn + "create table \"A;B\" (V VARCHAR2(5));",
       "A;B", "all", Outcome::Exact, text::TableNameNotPlain("A;B"),
       "select count(*) from \"A;B\";", "0\n"},
      {"ExistingTableWithComment", "v\n", oneColumn + "create table \"A--B\" (V VARCHAR2(5));",
       "A--B", "all", Outcome::Exact, text::TableNameNotPlain("A--B"),
       "select count(*) from \"A--B\";", "0\n"},
      {"ExistingTableWithApostrophe", "v\n", oneColumn + "create table \"O'K\" (V VARCHAR2(5));",
       "O'K", "all", Outcome::Exact, text::TableNameNotPlain("O'K"),
       "select count(*) from \"O'K\";", "0\n"},
      {"ExistingTableWithQuote", "v\n", oneColumn + "create table 'Q\"Q' (V VARCHAR2(5));", "Q\"Q",
       "all", Outcome::Exact, text::TableNameNotPlain("Q\"Q"), "select count(*) from 'Q\"Q';",
       "0\n"},
      {"ExistingTableNameEndsTheInsert", "good\n",
       oneColumn + "create table \"T VALUES('EVIL')--\" (V VARCHAR2(5));", "t values('evil')--",
       "all", Outcome::Exact, text::TableNameNotPlain("t values('evil')--"),
       "select count(*) from T;", "0\n"},
      {"ExistingColumnNameEndsTheList", "good\n",
       "create table T (\"V) VALUES('EVIL')--\" VARCHAR2(5), V VARCHAR2(5));", "T",
       "v) values('evil')--", Outcome::Exact, text::ColumnNameNotPlain("V) VALUES('EVIL')--"),
       "select count(*) from T;", "0\n"},
  };
}

class BadInputSqlite : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputSqlite, ClearMessageOrCorrectLoad) {
  const BadInput& c = GetParam();
  TempDir dir;
  SqliteExec(dir / "t.db", c.schema);
  WriteFile(dir / "in.csv", c.csv);

  const Result r = RunRowfeed(dir.path(), {"", "", "t.db", c.table, c.columns, "in.csv"});

  EXPECT_TRUE(IsCatalogueOutput(r));
  switch (c.outcome) {
    case Outcome::Exact:
      EXPECT_EQ(r.out, c.out) << Describe(r);
      break;
    case Outcome::HeaderThenErrorLine:
      EXPECT_EQ(r.exitCode, 255);
      ASSERT_EQ(r.out.compare(0, text::kHeader.size(), text::kHeader), 0) << Describe(r);
      EXPECT_TRUE(IsOneLine(WithoutStopReport(r.out).substr(text::kHeader.size())));
      break;
    case Outcome::AnyCatalogueOutput:
      break;
  }
  EXPECT_EQ(r.exitCode, r.out.find("件のInsertが成功しました！\n") != std::string::npos ? 0 : 255);

  const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
  EXPECT_TRUE(OnlyDocumentedInserts(log, c.table));
  EXPECT_EQ(SqliteQuery(dir / "t.db", ".dump"), Replay(dir, c.schema, log.statements))
      << "the table holds exactly the rows of the logged statements that ran";
  if (!c.query.empty()) {
    EXPECT_EQ(SqliteQuery(dir / "t.db", c.query), c.rows);
  }
  EXPECT_EQ(SqliteQuery(dir / "t.db", "pragma integrity_check;"), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputSqlite, ::testing::ValuesIn(SqliteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Random characters in every field (any ASCII byte but the line feed, carriage return, comma,
// NUL and 0x1A, which the file format gives a meaning, and any other character of Unicode, as
// UTF-8): apostrophes, backslashes, control bytes and every plane reach the table unchanged.
struct GarbageFile {
  std::string csv;
  std::vector<std::string> expected;  // "ID|hex(A)|hex(B)" per line
};

GarbageFile ShapedGarbage(int lines, uint32_t seed) {
  std::mt19937 random(seed);
  GarbageFile g;
  auto field = [&](std::string* hex) {
    std::string f;
    const int n = static_cast<int>(random() % 41);
    static const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
      std::string bytes;
      if (random() % 2 == 0) {
        unsigned char c;
        do {
          c = static_cast<unsigned char>(random() & 0x7f);
        } while (c == '\n' || c == '\r' || c == ',' || c == '\0' || c == 0x1a);
        bytes += static_cast<char>(c);
      } else {
        uint32_t u;
        do {
          u = 0x80 + random() % (0x110000 - 0x80);
        } while (u >= 0xD800 && u <= 0xDFFF);
        if (u < 0x800) {
          bytes += static_cast<char>(0xC0 | (u >> 6));
        } else if (u < 0x10000) {
          bytes += static_cast<char>(0xE0 | (u >> 12));
          bytes += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        } else {
          bytes += static_cast<char>(0xF0 | (u >> 18));
          bytes += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
          bytes += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        bytes += static_cast<char>(0x80 | (u & 0x3F));
      }
      for (unsigned char c : bytes) {
        *hex += digits[c >> 4];
        *hex += digits[c & 15];
      }
      f += bytes;
    }
    return f;
  };
  for (int i = 1; i <= lines; ++i) {
    std::string a, b;
    const std::string fa = field(&a);
    const std::string fb = field(&b);
    g.csv += std::to_string(i) + "," + fa + "," + fb + "\n";
    g.expected.push_back(std::to_string(i) + "|" + a + "|" + b);
  }
  return g;
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

TEST(BadInput, GarbageFieldsLoadUnchangedOnSqlite) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, A VARCHAR2(100), B CLOB");
  const GarbageFile g = ShapedGarbage(300, 5);
  WriteFile(dir / "in.csv", g.csv);

  const Result r = RunRowfeed(dir.path(), db.Args("T", "all"));

  EXPECT_TRUE(IsCatalogueOutput(r));
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(db.Query("select ID, hex(A), hex(B) from T order by ID;"), Joined(g.expected));
  EXPECT_TRUE(OnlyDocumentedInserts(ParseLog(ReadFile(dir / "rowfeed.log").value_or("")), "T"));
}

class BadInputPostgres : public ::testing::Test {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

// The session is UTF-8 whatever PGCLIENTENCODING asks for: every character comes through.
TEST_F(BadInputPostgres, GarbageFieldsLoadUnchangedWhateverPgClientEncodingSays) {
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("garbage");
  db.Create(t, "ID NUMBER, A VARCHAR2(100), B CLOB");
  const GarbageFile g = ShapedGarbage(300, 5);
  WriteFile(dir / "in.csv", g.csv);
  RunOptions options;
  options.env = {"PGCLIENTENCODING=LATIN1"};

  const Result r = RunRowfeed(dir.path(), db.Args(t, "all"), options);

  EXPECT_TRUE(IsCatalogueOutput(r));
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(db.Query("select ID, upper(encode(convert_to(A,'UTF8'),'hex')), "
                     "upper(encode(convert_to(B,'UTF8'),'hex')) from " +
                     t + " order by ID;"),
            Joined(g.expected));
}

// Bytes that are no UTF-8 are refused before anything is loaded, with where they are.
TEST_F(BadInputPostgres, BytesThatAreNoUtf8AreRefusedBeforeLoading) {
  struct Case {
    const char* name;
    std::string csv;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Utf16WithBom", Utf16LeWithBom("A,B\n1,2\n"),
       "CSVファイルの先頭にUTF-16またはUTF-32のBOMがあります。UTF-"
       "8などに変換してから指定してください。\n"},
      {"GarbageOnTheSecondLine", "ok\nbad\xff\xfe\n",
       "CSVファイルの2行目の4バイト目がUTF-8の文字として正しくありません。(16進：FF)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("utf");
    db.Create(t, "A VARCHAR2(100)");
    WriteFile(dir / "in.csv", c.csv);

    std::vector<std::string> args = db.Args(t, "all");
    args.insert(args.begin(), "--encoding=UTF-8");
    const Result r = RunRowfeed(dir.path(), args);

    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
    EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "0\n");
  }
}

// Table names that look like SQL reach no table on the server either.
TEST_F(BadInputPostgres, TableNamesThatLookLikeSqlFindNoTable) {
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("tn");
  db.Create(t, "V VARCHAR2(5)");
  WriteFile(dir / "in.csv", "v\n");
  for (const std::string& name :
       {t + ";drop table " + t, t + "--", t + "' or 'a'='a", "\"" + t + "\";x"}) {
    SCOPED_TRACE(name);
    const Result r = RunRowfeed(dir.path(), db.Args(name, "all"));
    EXPECT_EQ(r.out, text::Mismatch(1, 0) + text::TableNotFound(name)) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
    EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "0\n");
  }
}

}  // namespace
}  // namespace e2e
