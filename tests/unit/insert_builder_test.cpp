// The INSERT text of a record: head, value forms, apostrophes and the buffer's bound.
#include "load/insert_builder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/limits.h"
#include "csv/record_reader.h"
#include "db/client/numeric_literal.h"
#include "db/column_plan.h"

namespace rowfeed {
namespace {

bool IsNumericLiteral(const char* v, int n) {
  long long integer = 0;
  return client::ClassifyNumeric(v, n, &integer) != client::NumericClass::None;
}

// Checks how a CSV record becomes an INSERT statement: which values stand bare, which are quoted,
// and where the text must stop. The numeric check and the mapping from type name to value form are
// tested directly. Everything else goes through the Builder fixture: Resolve fills the storage and
// has PrepareInsert make the plan, then Build places a line in LineBuffer, splits it and has
// BuildInsert write StatementBuffer. A plan serves many records, so several tests build more than
// once from it. BuilderLimit repeats this at the buffer's end and watches the memory behind it.
TEST(InsertBuilder, NumericLiterals) {
  // A literal is an optional sign, digits with at most one point, and an optional exponent that
  // has digits of its own. "-.5e+3" passes because one digit after the point is enough; ".e1"
  // fails because no digit stands before the exponent. Spaces are not skipped.
  const std::pair<const char*, bool> cases[] = {
      {"12", true},
      {"-2.5", true},
      {"+7", true},
      {".5", true},
      {"5.", true},
      {"1e3", true},
      {"1E-05", true},
      {"007", true},
      {"0", true},
      {"-.5e+3", true},
      {"1.5e", false},
      {"1.2.3", false},
      {"A-1", false},
      {"abc", false},
      {" 12", false},
      {"", false},
      {"+", false},
      {".", false},
      {"e5", false},
      {"1e", false},
      {"1e+", false},
      {"12 ", false},
      {"1e3.5", false},
      {"1e3e4", false},
      {"++1", false},
      {"-", false},
      {"+.", false},
      {".e1", false},
      {"0x10", false},
      {"1_000", false},
      {"\xef\xbc\x91", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNumericLiteral(c.first, static_cast<int>(strlen(c.first))), c.second)
        << '"' << c.first << '"';
  }
  // Only the given length counts: the bytes behind it are not part of the value.
  EXPECT_TRUE(IsNumericLiteral("12\n", 2));
  EXPECT_FALSE(IsNumericLiteral("12\n", 3));
  // Length 1 cuts the unfinished exponent off "1e" and leaves "1", which is a number.
  EXPECT_TRUE(IsNumericLiteral("1e", 1));
}

TEST(InsertBuilder, FormOfType) {
  const std::pair<const char*, ValueForm> cases[] = {
      {"VARCHAR2", ValueForm::Character},   {"CHAR", ValueForm::Character},
      {"NCHAR", ValueForm::Character},      {"NVARCHAR2", ValueForm::Character},
      {"CLOB", ValueForm::Character},       {"NCLOB", ValueForm::Character},
      {"LONG", ValueForm::Character},       {"DATE", ValueForm::Date},
      {"NUMBER", ValueForm::Numeric},       {"FLOAT", ValueForm::Numeric},
      {"INTEGER", ValueForm::Numeric},      {"SMALLINT", ValueForm::Numeric},
      {"DECIMAL", ValueForm::Numeric},      {"NUMERIC", ValueForm::Numeric},
      {"REAL", ValueForm::Numeric},         {"DOUBLE PRECISION", ValueForm::Numeric},
      {"BINARY_FLOAT", ValueForm::Numeric}, {"BINARY_DOUBLE", ValueForm::Numeric},
      {"VARCHAR", ValueForm::Other},        {"TIMESTAMP(6)", ValueForm::Timestamp},
      {"LONG RAW", ValueForm::Other},       {"varchar2", ValueForm::Other},
      {"VARCHAR2 ", ValueForm::Other},      {"CHAR2", ValueForm::Other},
      {"DATE ", ValueForm::Other},          {"date", ValueForm::Other},
      {"DATETIME", ValueForm::Other},       {"", ValueForm::Other},
      {"number", ValueForm::Other},         {"NUMBER(10)", ValueForm::Other},
      {"DOUBLE", ValueForm::Other},         {"BOOLEAN", ValueForm::Other},
      {"JSONB", ValueForm::Other},          {"BLOB", ValueForm::Other},
      {"INTEGER[]", ValueForm::Other},      {"BIGINT", ValueForm::Other},
      {"TIMESTAMP", ValueForm::Timestamp},  {"TIMESTAMP WITH TIME ZONE", ValueForm::TimestampZone},
      {"TIMESTAMPTZ", ValueForm::Other},    {"TIME WITH TIME ZONE", ValueForm::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(FormOfType(c.first), c.second) << '"' << c.first << '"';
}

struct Column {
  const char* name;
  const char* type;
};

// A resolved table as the column resolution leaves it, and records fed through SplitRecord.
class Builder : public ::testing::Test {
 protected:
  std::unique_ptr<RecordReader> reader{new RecordReader()};
  std::unique_ptr<ColumnPlan> columns{new ColumnPlan()};
  // The statement's buffer and, right after it, bytes that no statement may reach.
  struct Guarded {
    char text[StatementBufferSize];
    char canary[64];
  };
  std::unique_ptr<Guarded> statement{new Guarded()};
  InsertPlan plan{};

  // `rows` in dictionary order; `typed` the names of the column list (empty: all columns).
  void Resolve(const std::vector<Column>& rows, const std::vector<std::string>& typed,
               const std::string& table, int n = -1) {
    columns->allColumns = typed.empty() ? 1 : 0;
    columns->rowCount = static_cast<int>(rows.size());
    reader->shape.csvColumnCount = n < 0 ? columns->rowCount : n;
    for (size_t r = 0; r < rows.size(); ++r) {
      strcpy(columns->ColumnTypeTable[r].name, rows[r].name);
      strcpy(columns->ColumnTypeTable[r].dataType, rows[r].type);
      if (columns->allColumns) strcpy(columns->ColumnNameList[r], rows[r].name);
    }
    for (size_t i = 0; i < typed.size(); ++i) strcpy(columns->ColumnNameList[i], typed[i].c_str());
    PrepareInsert(reader->shape.csvColumnCount, *columns, table.c_str(), statement->text, plan);
  }

  // Result and text of the statement for one line.
  std::pair<int, std::string> Build(const std::string& line) {
    memset(reader->LineBuffer, 0, sizeof reader->LineBuffer);
    memcpy(reader->LineBuffer, line.data(), line.size());
    SplitRecord(*reader);
    int length = -1;
    int r = BuildInsert(*reader, plan, &length);
    std::string text(statement->text);
    if (r == 0) {
      EXPECT_EQ(length, static_cast<int>(text.size()));
    }
    return {r, text};
  }

  std::string Text(const std::string& line) {
    auto built = Build(line);
    EXPECT_EQ(built.first, 0) << line;
    return built.second;
  }
};

const char To[] = "to_date('";
const char Mask[] = "','YYYY/MM/DD HH24:MI:SS')";
// Wraps the value unchanged: a caller expecting apostrophes has to pass them already doubled.
std::string Date(const std::string& v) { return To + v + Mask; }

const std::vector<Column> Emp = {{"ID", "NUMBER"}, {"NAME", "VARCHAR2"}, {"BORN", "DATE"}};

TEST_F(Builder, ExplicitNamesInAnotherOrderThanTheTable) {
  // BORN is third in the table but first in the list, so the first field must get the date form:
  // types are found by name, not by position.
  Resolve(Emp, {"BORN", "NAME", "ID"}, "emp");
  EXPECT_EQ(Text("2024/01/05 07:03:00,Ann,12\n"),
            "insert into emp(BORN,NAME,ID) values(" + Date("2024/01/05 07:03:00") + ",'Ann',12)");
  // The same head and forms for the next record; nothing of the longer one is left over.
  EXPECT_EQ(Text("2024/1/5,B,7\n"),
            "insert into emp(BORN,NAME,ID) values(" + Date("2024/1/5") + ",'B',7)");
}

TEST_F(Builder, AllColumnsHasNoColumnList) {
  Resolve(Emp, {}, "Emp");
  EXPECT_EQ(Text("12,Ann,2024/01/05\n"),
            "insert into Emp values(12,'Ann'," + Date("2024/01/05") + ")");
}

TEST_F(Builder, OneColumn) {
  Resolve({{"NAME", "CHAR"}}, {"NAME"}, "t");
  EXPECT_EQ(Text("x\n"), "insert into t(NAME) values('x')");
  Resolve({{"N", "NUMBER"}}, {}, "t");
  EXPECT_EQ(Text("5\n"), "insert into t values(5)");
  EXPECT_EQ(Text("5"), "insert into t values(5)");
}

TEST_F(Builder, RecordsShorterAndLongerThanTheColumns) {
  Resolve(Emp, {"NAME", "ID", "BORN"}, "emp");
  const std::string head = "insert into emp(NAME,ID,BORN) values(";
  EXPECT_EQ(Text("Ann,12,2024/01/05,extra,more\n"), head + "'Ann',12," + Date("2024/01/05") + ")");
  EXPECT_EQ(Text("Ann\n"), head + "'Ann',NULL,NULL)");
  EXPECT_EQ(Text("Ann,12\n"), head + "'Ann',12,NULL)");
  EXPECT_EQ(Text("Ann,12,\n"), head + "'Ann',12,NULL)");
  EXPECT_EQ(Text("Ann,12,2024/01/05"), head + "'Ann',12," + Date("2024/01/05") + ")");
  EXPECT_EQ(Text(",,\n"), head + "'',NULL,NULL)");
  // A lone carriage return is a byte of the value, spelled so that the statement is one line.
  EXPECT_EQ(Text("Ann\r,12\r,2024/01/05\r"), head + "'Ann'||char(13)||'','12'||char(13)||''," + To +
                                                 "2024/01/05'||char(13)||'" + Mask + ")");
}

// With --csv a quoted value holds CR and LF: its token is one line, in the engine's spelling,
// the whole expression the token's span, and the row keeps the value's own bytes.
TEST_F(Builder, LineBreaksInAValueAreSpelledOnOneLine) {
  using client::LineBreakForm;
  using client::RowValue;
  struct Case {
    const char* type;
    const char* field;  // as the CSV file has it
    std::string value;
    const char* concatenated;
    const char* escaped;
  };
  const Case cases[] = {
      {"VARCHAR2", "\"a\nb\"", "a\nb", "'a'||char(10)||'b'", "U&'a!000Ab' UESCAPE '!'"},
      {"VARCHAR2", "\"\n\"", "\n", "''||char(10)||''", "U&'!000A' UESCAPE '!'"},
      {"VARCHAR2", "\"\r\n\r\"", "\r\n\r", "''||char(13,10,13)||''",
       "U&'!000D!000A!000D' UESCAPE '!'"},
      {"VARCHAR2", "\"it's\r\n!\nx\"\"\"", "it's\r\n!\nx\"",
       "'it''s'||char(13,10)||'!'||char(10)||'x\"'", "U&'it''s!000D!000A!!!000Ax\"' UESCAPE '!'"},
      // Past the first words of eight bytes, after a tab that is no line break.
      {"VARCHAR2", "\"a\tbcdefghijklmnop\nq\"", "a\tbcdefghijklmnop\nq",
       "'a\tbcdefghijklmnop'||char(10)||'q'", "U&'a\tbcdefghijklmnop!000Aq' UESCAPE '!'"},
      // Neither a number nor a date reads a line break: both are quoted expressions.
      {"NUMBER", "\"12\n\"", "12\n", "'12'||char(10)||''", "U&'12!000A' UESCAPE '!'"},
      {"DATE", "\"2024/01/05\n\"", "2024/01/05\n", "'2024/01/05'||char(10)||''",
       "U&'2024/01/05!000A' UESCAPE '!'"},
      // Without a line break nothing changes, '!' included.
      {"VARCHAR2", "\"a!b\"", "a!b", "'a!b'", "'a!b'"},
  };
  reader->settings.csvQuoting = true;
  for (const LineBreakForm form : {LineBreakForm::Concatenated, LineBreakForm::Escaped}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.field);
      Resolve({{"A", c.type}, {"B", "NUMBER"}}, {}, "t");
      PrepareInsert(2, *columns, "t", statement->text, plan, form);
      memset(reader->LineBuffer, 0, sizeof reader->LineBuffer);
      const std::string line = std::string(c.field) + ",1";
      memcpy(reader->LineBuffer, line.data(), line.size());
      SplitRecord(*reader);
      int length = 0;
      client::Row row{};
      ASSERT_EQ(BuildInsert(*reader, plan, &length, &row), 0);
      const std::string token = form == LineBreakForm::Concatenated ? c.concatenated : c.escaped;
      const bool date = strcmp(c.type, "DATE") == 0;
      EXPECT_EQ(std::string(statement->text),
                "insert into t values(" + (date ? "to_date(" + token + (Mask + 1) : token) + ",1)");
      const RowValue& v = row.value[0];
      EXPECT_EQ(v.kind, date ? RowValue::Date : RowValue::Text);
      EXPECT_EQ(std::string(statement->text + v.offset, static_cast<size_t>(v.length)), token);
      EXPECT_EQ(std::string(v.text, static_cast<size_t>(v.textLength)), c.value);
      EXPECT_EQ(std::string(statement->text).find_first_of("\r\n"), std::string::npos);
    }
  }
}

// The row holds each value as decided once: its kind, its token where the text has it, and
// its own bytes (in the record, no quotes, apostrophes once).
TEST_F(Builder, TheRowTellsEachValueAsTheTextWritesIt) {
  using client::RowValue;
  Resolve({{"A", "NUMBER"},
           {"B", "NUMBER"},
           {"C", "NUMBER"},
           {"D", "NUMBER"},
           {"E", "NUMBER"},
           {"F", "VARCHAR2"},
           {"G", "DATE"},
           {"H", "DATE"},
           {"I", "BOOLEAN"},
           {"J", "VARCHAR2"}},
          {}, "t");
  memset(reader->LineBuffer, 0, sizeof reader->LineBuffer);
  const std::string line = "-42,9223372036854775808,1.5e3,x1,,O'Neil,2024/01/05,,1,7\n";
  memcpy(reader->LineBuffer, line.data(), line.size());
  SplitRecord(*reader);
  int length = 0;
  client::Row row{};
  ASSERT_EQ(BuildInsert(*reader, plan, &length, &row), 0);
  struct Want {
    RowValue::Kind kind;
    const char* token;
    const char* bytes;
  };
  const Want want[] = {
      {RowValue::Integer, "-42", "-42"},
      {RowValue::Number, "9223372036854775808", "9223372036854775808"},
      {RowValue::Number, "1.5e3", "1.5e3"},
      {RowValue::Text, "'x1'", "x1"},
      {RowValue::Null, "NULL", ""},
      {RowValue::Text, "'O''Neil'", "O'Neil"},
      {RowValue::Date, "'2024/01/05'", "2024/01/05"},
      {RowValue::Null, "NULL", ""},
      {RowValue::Text, "'1'", "1"},
      {RowValue::Text, "'7'", "7"},
  };
  ASSERT_EQ(row.count, 10);
  for (int i = 0; i < row.count; ++i) {
    const RowValue& v = row.value[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(v.kind, want[i].kind);
    EXPECT_EQ(std::string(statement->text + v.offset, static_cast<size_t>(v.length)),
              want[i].token);
    EXPECT_EQ(std::string(v.text, static_cast<size_t>(v.textLength)), want[i].bytes);
    if (v.kind != RowValue::Null) {
      EXPECT_EQ(v.text, reader->FieldSlots[i]);
    }
  }
  EXPECT_EQ(row.value[0].integer, -42);
}

// Dates as files write them: a converted value's token and row bytes are the converted text;
// --date-format's mask goes with every DATE value it reads, not with a timestamp's; a refused
// value builds nothing.
TEST_F(Builder, DatesAsFilesWriteThem) {
  using client::DateMask;
  const std::vector<Column> rows = {{"D", "DATE"}, {"T", "TIMESTAMP(6)"}};
  Resolve(rows, {}, "t");
  client::Row row;
  auto build = [&](const std::string& line, ValueRefusal* refusal = nullptr) {
    memset(reader->LineBuffer, 0, sizeof reader->LineBuffer);
    memcpy(reader->LineBuffer, line.data(), line.size());
    SplitRecord(*reader);
    int length = 0;
    return BuildInsert(*reader, plan, &length, &row, refusal);
  };
  ASSERT_EQ(build("2024-01-05T09:30:00.5,R6.1.5\n"), 0);
  EXPECT_EQ(std::string(statement->text),
            "insert into t values(" + Date("2024-01-05 09:30:00") + ",'2024-01-05')");
  EXPECT_EQ(std::string(row.value[0].text, 19), "2024-01-05 09:30:00");
  EXPECT_EQ(row.value[0].text, statement->text + row.value[0].offset + 1);
  EXPECT_EQ(row.value[0].mask, DateMask::YearToSecond);
  EXPECT_EQ(std::string(row.value[1].text, row.value[1].textLength), "2024-01-05");

  PrepareInsert(2, *columns, "t", statement->text, plan, client::LineBreakForm::Concatenated,
                "DD/MM/YYYY");
  ASSERT_EQ(build("05/01/2024,05/01/2024\n"), 0);
  EXPECT_EQ(std::string(statement->text),
            "insert into t values(to_date('05/01/2024','DD/MM/YYYY'),'05/01/2024')");
  EXPECT_EQ(row.value[0].mask, DateMask::FileMask);
  EXPECT_EQ(row.value[0].text, reader->FieldSlots[0]);
  // An era date still reads as its Gregorian date, with the program's mask.
  ASSERT_EQ(build("H31.4.30,\n"), 0);
  EXPECT_EQ(std::string(statement->text), "insert into t values(" + Date("2019-04-30") + ",NULL)");
  EXPECT_EQ(row.value[0].mask, DateMask::YearToSecond);

  ValueRefusal refusal;
  EXPECT_EQ(build("05/01/2024,2024-01-05T09:30:00Z\n", &refusal), -2);
  EXPECT_STREQ(refusal.reason,
               "2列目の日時「2024-01-05T09:30:00Z」には時差（Z）がありますが、TIMESTAMP(6)"
               "の列は時差を持ちません");
  EXPECT_EQ(std::string(statement->text), "insert into t values(");

  // With a field left out the reason names the file's field.
  Resolve(rows, {"-", "D"}, "t");
  EXPECT_EQ(build("x,H31.5.1\n", &refusal), -2);
  EXPECT_EQ(std::string(refusal.reason).substr(0, 7), "2列目");
}

TEST_F(Builder, NameTypedTwiceTakesItsOwnField) {
  // More names typed than the file has fields: the first n slots name A twice.
  Resolve({{"A", "NUMBER"}, {"B", "VARCHAR2"}}, {"A", "A", "B"}, "t", 2);
  // Values are taken by position in the list. Looking the field up by name would give 1 twice.
  EXPECT_EQ(Text("1,2\n"), "insert into t(A,A) values(1,2)");
}

TEST_F(Builder, RecordShorterThanAnEarlierOne) {
  Resolve({{"A", "VARCHAR2"}, {"B", "VARCHAR2"}, {"C", "NUMBER"}}, {"A", "B", "C"}, "t");
  EXPECT_EQ(Text("aaaa,bbbb,1234\n"), "insert into t(A,B,C) values('aaaa','bbbb',1234)");
  // Only one field is present. The "bbbb" and 1234 split from the preceding line must not reappear
  // in the columns it lacks.
  EXPECT_EQ(Text("x\n"), "insert into t(A,B,C) values('x','',NULL)");
}

TEST_F(Builder, ApostrophesAreDoubledBetweenApostrophes) {
  Resolve({{"NAME", "VARCHAR2"}, {"BORN", "DATE"}, {"CODE", "NUMBER"}}, {"NAME", "BORN", "CODE"},
          "t");
  EXPECT_EQ(Text("O'Neil,2024/01/05',a'b\n"),
            "insert into t(NAME,BORN,CODE) values('O''Neil'," + Date("2024/01/05''") + ",'a''b')");
  // Apostrophes do not protect commas, so this line has three fields. The first, two apostrophes,
  // doubles to four and gets one on each side, six in all; the middle one doubles to two inside
  // to_date.
  EXPECT_EQ(Text("'',',''\n"),
            "insert into t(NAME,BORN,CODE) values(''''''," + Date("''") + ",'''''')");
}

TEST_F(Builder, EmptyValuePerForm) {
  const std::vector<Column> rows = {
      {"C1", "VARCHAR2"}, {"C2", "CHAR"},   {"C3", "NCHAR"},         {"C4", "NVARCHAR2"},
      {"C5", "CLOB"},     {"C6", "NCLOB"},  {"C7", "LONG"},          {"C8", "DATE"},
      {"C9", "NUMBER"},   {"C10", "FLOAT"}, {"C11", "TIMESTAMP(6)"}, {"C12", "VARCHAR"},
  };
  Resolve(rows, {}, "t");
  // Eleven commas make twelve empty fields: '' for the seven character types, NULL for the date,
  // the numbers and the two other types.
  EXPECT_EQ(Text(",,,,,,,,,,,\n"),
            "insert into t values('','','','','','','',NULL,NULL,NULL,NULL,NULL)");
  EXPECT_EQ(Text("007,007,007,007,007,007,007,2024/01/05,007,1E-05,A7,x y\n"),
            "insert into t values('007','007','007','007','007','007','007'," + Date("2024/01/05") +
                ",007,1E-05,'A7','x y')");
}

TEST_F(Builder, OtherTypesQuoteNumericLookingValues) {
  Resolve({{"B", "BOOLEAN"}, {"J", "JSONB"}, {"T", "TIMESTAMP(6)"}, {"X", "BLOB"}, {"N", "NUMBER"}},
          {}, "t");
  // Only the NUMBER column leaves its value bare, although all five look numeric.
  EXPECT_EQ(Text("1,5,20240105,007,5\n"), "insert into t values('1','5','20240105','007',5)");
  EXPECT_EQ(Text("t,,it's,,\n"), "insert into t values('t',NULL,'it''s',NULL,NULL)");
}

TEST_F(Builder, NumberColumnValues) {
  Resolve({{"N", "NUMBER"}}, {"N"}, "t");
  // Literals are copied as written: the plus sign, the bare point and the exponent are not
  // normalised.
  for (const char* bare : {"12", "-2.5", "+7", ".5", "5.", "1e3", "1E-05"})
    EXPECT_EQ(Text(std::string(bare) + "\n"), "insert into t(N) values(" + std::string(bare) + ")");
  // A value that is no literal is quoted instead of refused, which leaves the decision to the
  // engine.
  for (const char* quoted : {"1.5e", "1.2.3", "A-1", "abc", " 12", "12 "})
    EXPECT_EQ(Text(std::string(quoted) + "\n"),
              "insert into t(N) values('" + std::string(quoted) + "')");
}

TEST_F(Builder, ShiftJisBytesPassThrough) {
  // 表 (0x95 0x5C), ッ (0x83 0x62), ソ (0x83 0x5C) and a half-width ｱ (0xB1).
  Resolve({{"\x83\x42", "VARCHAR2"}, {"B", "NUMBER"}, {"C", "DATE"}}, {"\x83\x42", "B", "C"},
          "\x95\x5c");
  // The text can be scanned byte by byte because a Shift-JIS trail byte is 0x40 or higher, so it
  // is never an apostrophe or a comma. The trail byte 0x5C must not be doubled.
  EXPECT_EQ(Text("\x95\x5c\x83\x62,\x83\x5c\xb1,\x83\x62'\n"),
            "insert into \x95\x5c(\x83\x42,B,C) values('\x95\x5c\x83\x62','\x83\x5c\xb1'," +
                Date("\x83\x62''") + ")");
}

// A canary right after the statement's buffer shows any write past its 10,500 bytes.
class BuilderLimit : public Builder {
 protected:
  void SetUp() override { memset(statement->canary, 0x5A, sizeof statement->canary); }
  void ExpectCanaryIntact() {
    for (size_t i = 0; i < sizeof statement->canary; ++i)
      ASSERT_EQ(statement->canary[i], 0x5A) << "written " << i << " bytes past the buffer";
  }
};

TEST_F(BuilderLimit, StatementThatFitsExactly) {
  Resolve({{"A", "VARCHAR2"}, {"B", "VARCHAR2"}}, {"A", "B"}, "t");
  const std::string head = "insert into t(A,B) values(";
  // head + "'" + 2x + "','" + y + "')"
  const int quotes = 4000;  // 8,000 bytes once doubled
  const int y = MaxStatementBytes - static_cast<int>(head.size()) - 1 - 2 * quotes - 3 - 2;
  const std::string line = std::string(quotes, '\'') + "," + std::string(y, 'y') + "\n";
  auto built = Build(line);
  EXPECT_EQ(built.first, 0);
  EXPECT_EQ(built.second.size(), static_cast<size_t>(MaxStatementBytes));
  EXPECT_EQ(built.second,
            head + "'" + std::string(2 * quotes, '\'') + "','" + std::string(y, 'y') + "')");
  ExpectCanaryIntact();

  auto over = Build(std::string(quotes, '\'') + "," + std::string(y + 1, 'y') + "\n");
  EXPECT_EQ(over.first, -1);
  EXPECT_LE(strlen(statement->text), static_cast<size_t>(MaxStatementBytes));
  ExpectCanaryIntact();
}

TEST_F(BuilderLimit, StatementThatWouldNotFitInEachForm) {
  struct Case {
    const char* type;
    std::string value;
  };
  const Case cases[] = {
      {"VARCHAR2", std::string(MaxLineBytes - 1, '\'')},
      {"DATE", std::string(MaxLineBytes - 1, '\'')},
      {"NUMBER", std::string(MaxLineBytes - 1, '\'')},
      {"NUMBER", std::string(MaxLineBytes - 1, '7')},
      // Three bytes of char(13,13,...) for each: the expression is what must fit.
      {"VARCHAR2", std::string(MaxStatementBytes / 3, '\r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A long table name brings the bare number past the bound too.
    Resolve({{"A", c.type}}, {"A"}, std::string(600, 't'));
    auto built = Build(c.value + "\n");
    EXPECT_EQ(built.first, -1);
    ExpectCanaryIntact();
  }
}

TEST_F(BuilderLimit, HeadThatWouldNotFit) {
  // The name alone is longer than the buffer. The refusal is expected from Build, as PrepareInsert
  // reports nothing here.
  Resolve({{"A", "NUMBER"}}, {"A"}, std::string(StatementBufferSize + 100, 't'));
  auto built = Build("1\n");
  EXPECT_EQ(built.first, -1);
  ExpectCanaryIntact();

  // A head that ends on the last byte leaves no room for any value.
  const std::string table(MaxStatementBytes - 12 - 3 - 8, 't');  // "insert into "+"(A)"+" values("
  // The head is exactly 10,499 bytes, so even "1" and the closing parenthesis no longer fit.
  Resolve({{"A", "NUMBER"}}, {"A"}, table);
  EXPECT_EQ(Build("1\n").first, -1);
  ExpectCanaryIntact();
}

}  // namespace
}  // namespace rowfeed
