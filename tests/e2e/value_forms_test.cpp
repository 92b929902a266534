// How each value is written into its INSERT and what the database keeps, on both engines.
#include <string>
#include <vector>

#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

// Stored means the row loads and reads back as `pg`. Refused means the server rejects the
// statement and the run must end with 255. None makes AllParams leave the case out for PostgreSQL,
// so it runs on SQLite alone.
enum class OnPg { Stored, Refused, None };

// One row of kCases, filled by position, so a field added or moved here shifts the table's
// entries. `literal` is expected on both engines; only the value read back has one column per
// engine.
struct ValueCase {
  const char* name;
  const char* type;     // classic type of column V
  std::string value;    // the CSV field
  std::string literal;  // the value as written in the statement
  std::string sqlite;   // quote(V) as sqlite3 shows it
  OnPg pgOutcome;
  std::string pg;         // V as psql shows it (UTF-8), when stored
  bool shiftJis = false;  // the file is Shift_JIS: --encoding=CP932
};

// Opens with the apostrophe that closes the date, so Date adds only the head: 2024/02/29 becomes
// to_date('2024/02/29','YYYY/MM/DD HH24:MI:SS').
const char* const kMask = "','YYYY/MM/DD HH24:MI:SS')";
std::string Date(const std::string& v) { return "to_date('" + v + kMask; }

// 日本表ソ in Shift_JIS: two of its characters end in the byte 0x5C.
const std::string kSjis = "\x93\xfa\x96\x7b\x95\x5c\x83\x5c";

// Built at start-up from Date and kSjis, so it must stay below them in this file. In NumberPlus
// the field +7 is logged bare as +7 and read back as 7. In NumberLeadingBlank the field is quoted
// as ' 12', yet both engines turn it into the number 12.
const std::vector<ValueCase> kCases = {
    // Character types: always between apostrophes, an empty value as ''.
    {"Varchar2Empty", "VARCHAR2(20)", "", "''", "''", OnPg::Stored, ""},
    {"Varchar2Apostrophe", "VARCHAR2(20)", "O'Neil", "'O''Neil'", "'O''Neil'", OnPg::Stored,
     "O'Neil"},
    {"Varchar2Digits", "VARCHAR2(20)", "007", "'007'", "'007'", OnPg::Stored, "007"},
    {"Varchar2QuotesAndBlanks", "VARCHAR2(20)", " \"a b\" ", "' \"a b\" '", "' \"a b\" '",
     OnPg::Stored, " \"a b\" "},
    {"Varchar2ShiftJis", "VARCHAR2(20)", kSjis, "'" + kSjis + "'", "'日本表ソ'", OnPg::Stored,
     "日本表ソ", true},
    {"CharEmpty", "CHAR(4)", "", "''", "''", OnPg::Stored, "    "},
    {"CharDigit", "CHAR(4)", "7", "'7'", "'7'", OnPg::Stored, "7   "},
    {"CharApostrophe", "CHAR(4)", "a'b", "'a''b'", "'a''b'", OnPg::Stored, "a'b "},
    {"Nvarchar2Digits", "NVARCHAR2(10)", "007", "'007'", "'007'", OnPg::None, ""},
    {"Nvarchar2Text", "NVARCHAR2(10)", "A7", "'A7'", "'A7'", OnPg::None, ""},
    {"Nvarchar2Empty", "NVARCHAR2(10)", "", "''", "''", OnPg::None, ""},
    {"ClobDigits", "CLOB", "007", "'007'", "'007'", OnPg::Stored, "007"},
    {"ClobEmpty", "CLOB", "", "''", "''", OnPg::Stored, ""},
    {"ClobApostrophe", "CLOB", "it's", "'it''s'", "'it''s'", OnPg::Stored, "it's"},
    // DATE: the to_date form; an empty date is NULL, never a made-up date.
    {"DateFull", "DATE", "2024/01/05 07:03:09", Date("2024/01/05 07:03:09"),
     "'2024-01-05 07:03:09'", OnPg::Stored, "2024-01-05"},
    {"DateLeapDay", "DATE", "2024/02/29", Date("2024/02/29"), "'2024-02-29 00:00:00'", OnPg::Stored,
     "2024-02-29"},
    {"DateShortFields", "DATE", "2024/1/5 7:03", Date("2024/1/5 7:03"), "'2024-01-05 07:03:00'",
     OnPg::Stored, "2024-01-05"},
    {"DateEmpty", "DATE", "", "NULL", "NULL", OnPg::Stored, "<NULL>"},
    // NUMBER: numeric literals bare, anything else quoted, empty as NULL.
    {"NumberEmpty", "NUMBER", "", "NULL", "NULL", OnPg::Stored, "<NULL>"},
    {"NumberInteger", "NUMBER", "12", "12", "12", OnPg::Stored, "12"},
    {"NumberNegative", "NUMBER", "-2.5", "-2.5", "-2.5", OnPg::Stored, "-2.5"},
    {"NumberPlus", "NUMBER", "+7", "+7", "7", OnPg::Stored, "7"},
    {"NumberLeadingPoint", "NUMBER", ".5", ".5", "0.5", OnPg::Stored, "0.5"},
    {"NumberTrailingPoint", "NUMBER", "5.", "5.", "5", OnPg::Stored, "5"},
    {"NumberExponent", "NUMBER", "1e3", "1e3", "1000", OnPg::Stored, "1000"},
    {"NumberNegativeExponent", "NUMBER", "1E-05", "1E-05", "1.0e-05", OnPg::Stored, "0.00001"},
    {"NumberLeadingZeros", "NUMBER", "007", "007", "7", OnPg::Stored, "7"},
    {"NumberExponentWithoutDigits", "NUMBER", "1.5e", "'1.5e'", "'1.5e'", OnPg::Refused, ""},
    {"NumberTwoPoints", "NUMBER", "1.2.3", "'1.2.3'", "'1.2.3'", OnPg::Refused, ""},
    {"NumberInnerSign", "NUMBER", "A-1", "'A-1'", "'A-1'", OnPg::Refused, ""},
    {"NumberWord", "NUMBER", "abc", "'abc'", "'abc'", OnPg::Refused, ""},
    {"NumberLeadingBlank", "NUMBER", " 12", "' 12'", "12", OnPg::Stored, "12"},
    // Other non-character types follow the same rule as NUMBER.
    {"FloatExponent", "FLOAT", "1e3", "1e3", "1000.0", OnPg::Stored, "1000"},
    {"TimestampText", "TIMESTAMP", "2024-01-05 07:03:09", "'2024-01-05 07:03:09'",
     "'2024-01-05 07:03:09'", OnPg::Stored, "2024-01-05 07:03:09"},
    {"TimestampEmpty", "TIMESTAMP", "", "NULL", "NULL", OnPg::Stored, "<NULL>"},
};

struct Param {
  Engine engine;
  ValueCase c;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Param's namespace.
void PrintTo(const Param& p, std::ostream* os) { *os << EngineName(p.engine) << " " << p.c.name; }

std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (const ValueCase& c : kCases) params.push_back({Engine::SQLite, c});
  for (const ValueCase& c : kCases) {
    // Leaving None out here, not skipping it in the test, means no PostgreSQL test is registered
    // for such a case.
    if (c.pgOutcome != OnPg::None) params.push_back({Engine::PostgreSQL, c});
  }
  return params;
}

class ValueForms : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    // The check stands in SetUp because a skip or fatal failure raised there keeps the test body
    // from running.
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(ValueForms, StatementTextAndStoredValue) {
  const Engine engine = GetParam().engine;
  const ValueCase& c = GetParam().c;
  TempDir dir;
  Target db(engine, dir);
  const std::string table = db.Name("vf");
  db.Create(table, std::string("ID NUMBER, V ") + c.type);
  WriteFile(dir / "in.csv", "1," + c.value + "\n");
  std::vector<std::string> args = db.Args(table, "id,v");
  if (c.shiftJis) args.insert(args.begin(), "--encoding=CP932");

  Result r = RunRowfeed(dir.path(), args);

  EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
            Entry(1, "insert into " + table + "(ID,V) values(1," + c.literal + ")"));
  const std::string rows =
      db.Query(db.pg() ? "select V from " + table + ";" : "select quote(V) from " + table + ";");
  if (db.pg() && c.pgOutcome == OnPg::Refused) {
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    ASSERT_EQ(r.out.substr(0, text::kHeader.size()), text::kHeader) << Describe(r);
    // The engine's line, then the one naming the column and its value.
    const std::string error = WithoutStopReport(r.out).substr(text::kHeader.size());
    const size_t column = error.find("\n  エラーの列：v　");
    ASSERT_NE(column, std::string::npos) << Describe(r);
    EXPECT_TRUE(IsOneLine(error.substr(0, column + 1)));
    EXPECT_EQ(rows, "");
    return;
  }
  EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(rows, (db.pg() ? c.pg : c.sqlite) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, ValueForms, ::testing::ValuesIn(AllParams()),
                         [](const auto& info) {
                           // GoogleTest wants unique names of letters, digits and underscores
                           // here, so the case names must keep to that.
                           return EngineName(info.param.engine) + "_" + info.param.c.name;
                         });

}  // namespace
}  // namespace e2e
