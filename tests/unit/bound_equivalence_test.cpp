// The bound path stores what the logged text stores: the same corpus of records loaded once by
// the statements' text and once with their values bound, into two SQLite databases that must
// end up the same, value for value (quote() and typeof()), with what BEFORE triggers and an
// INSTEAD OF view saw, and with the same failures.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "csv/record_reader.h"
#include "db/client/backend.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "load/insert_builder.h"
#include "support.h"

namespace rowfeed {
namespace {

// Eight columns, one of each class that changes how a value is stored.
constexpr const char* Schema =
    "CREATE TABLE T(num NUMBER(10,2), int INTEGER, real REAL, txt TEXT, any BLOB, "
    "dt DATE, chr VARCHAR2(20), flag BOOLEAN);"
    "CREATE TABLE seen(via, what);"
    "CREATE TRIGGER t_before BEFORE INSERT ON T BEGIN "
    "  SELECT RAISE(ABORT, 'refused by trigger') WHERE new.txt = 'raise';"
    "  INSERT INTO seen VALUES('T', quote(new.num) || typeof(new.num) || quote(new.int) || "
    "    typeof(new.int) || quote(new.real) || quote(new.txt) || typeof(new.txt) || "
    "    quote(new.any) || typeof(new.any) || quote(new.dt) || quote(new.chr) || "
    "    quote(new.flag)); END;"
    "CREATE VIEW V AS SELECT * FROM T;"
    "CREATE TRIGGER v_instead INSTEAD OF INSERT ON V BEGIN "
    "  INSERT INTO seen VALUES('V', quote(new.num) || typeof(new.num) || quote(new.txt) || "
    "    typeof(new.txt) || quote(new.any) || typeof(new.any) || quote(new.flag) || "
    "    typeof(new.flag)); END;";

// FAIL keeps what a failed statement did before it: the text that runs after a failed bound
// try must find none of it. A value seen twice in `chr` fails (after the BEFORE trigger's row),
// 'raise' fails after its row is in (kept), a repeated `txt` is ignored.
constexpr const char* FailSchema =
    "CREATE TABLE T(num NUMBER(10,2), int INTEGER, real REAL, txt TEXT UNIQUE ON CONFLICT IGNORE, "
    "any BLOB, dt DATE, chr VARCHAR2(20) UNIQUE ON CONFLICT FAIL, flag BOOLEAN);"
    "CREATE TABLE seen(via, what);"
    "CREATE TRIGGER t_before BEFORE INSERT ON T BEGIN "
    "  INSERT INTO seen VALUES('before', quote(new.txt) || typeof(new.int)); END;"
    "CREATE TRIGGER t_after AFTER INSERT ON T BEGIN "
    "  SELECT RAISE(FAIL, 'bad value') WHERE new.txt = 'raise' OR new.num = 7; END;"
    "CREATE VIEW V AS SELECT * FROM T;"
    "CREATE TRIGGER v_instead INSTEAD OF INSERT ON V BEGIN "
    "  INSERT INTO seen VALUES('V', quote(new.txt));"
    "  SELECT RAISE(FAIL, 'refused by view') WHERE length(new.txt) > 3; END;";

// The dictionary's types, one round per value form: every value goes into every column.
const char* const FormRounds[][8] = {
    {"NUMBER", "NUMBER", "NUMBER", "NUMBER", "NUMBER", "NUMBER", "NUMBER", "NUMBER"},
    {"VARCHAR2", "VARCHAR2", "VARCHAR2", "VARCHAR2", "VARCHAR2", "VARCHAR2", "VARCHAR2",
     "VARCHAR2"},
    {"DATE", "DATE", "DATE", "DATE", "DATE", "DATE", "DATE", "DATE"},
    {"BOOLEAN", "BOOLEAN", "BOOLEAN", "BOOLEAN", "BOOLEAN", "BOOLEAN", "BOOLEAN", "BOOLEAN"},
    // a mixed record: a pattern of forms of its own
    {"NUMBER", "VARCHAR2", "DATE", "NUMBER", "CHAR", "DATE", "NUMBER", "TIMESTAMP"},
    {"TIMESTAMP(6)", "TIMESTAMP(6)", "TIMESTAMP(6)", "TIMESTAMP(6)", "TIMESTAMP(6)", "TIMESTAMP(6)",
     "TIMESTAMP(6)", "TIMESTAMP(6)"},
    // with --date-format (RoundMasks)
    {"DATE", "DATE", "DATE", "DATE", "DATE", "DATE", "DATE", "DATE"},
};
// The --date-format of each round.
const char* const RoundMasks[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "DD/MM/YYYY HH24:MI"};
static_assert(sizeof RoundMasks / sizeof RoundMasks[0] == sizeof FormRounds / sizeof FormRounds[0],
              "one mask per round");

const char* const Values[] = {
    // integers: signs, leading zeros, the 64-bit edges and beyond
    "0",
    "-0",
    "+0",
    "007",
    "+7",
    "-7",
    "00000000000000000000000000001",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "+9223372036854775807",
    "+9223372036854775808",
    "18446744073709551616",
    "123456789012345678901234567890",
    // decimals and exponents: SQLite's own conversion, not a correctly rounded one
    "1.5",
    "-0.0",
    "0.0",
    "0.1",
    ".5",
    "5.",
    "-.5e+3",
    "1e3",
    "1E-05",
    "1e999",
    "-1e999",
    "1e-999",
    "0.30000000000000004",
    "2.2250738585072011e-308",
    "4.9e-324",
    "12.34567890123456789",
    "9007199254740993",
    "9007199254740993.0",
    "058E-475823",
    "1.7976931348623157e308",
    "1.7976931348623159e308",
    "0000.000100",
    "1e0000000000000003",
    "6.866896651965e-304",
    "-2.9446281191e-304",
    "7.28482797544538307835e-301",
    // text, dates, what no form reads as a number
    "",
    "abc",
    "O'Brien",
    "'",
    "''",
    "a''b'",
    "raise",
    "2024/01/05 07:03:00",
    "2024/1/5",
    "2024/02/30",
    "bad date",
    "NULL",
    "1.5e",
    " 12",
    "true",
    "社員 ｱｲｳ ①",
    // CR and LF, in a field quoted with --csv: spelled on one line of text
    "a\nb",
    "\n",
    "\r\n",
    "it's\r\n'x'",
    "12\n",
    "\r1e3",
    "2024/01/05\n",
    "2024/01/05 07:03:00\r",
    // dates as files write them: ISO 8601, era dates, a mask's own forms
    "2024-01-05T09:30:00",
    "2024-01-05T09:30:00.250",
    "2024-01-05T09:30",
    "2024-02-30T09:30:00",
    "2024-01-05T09:30:00+09:00",
    "2024-01-05T09:30:00Z",
    "R6.1.5",
    "H31.4.30",
    "H31.5.1",
    "\xe4\xbb\xa4\xe5\x92\x8c"
    "6\xe5\xb9\xb4"
    "1\xe6\x9c\x88"
    "5\xe6\x97\xa5",
    "S64.1.7",
    "05/01/2024",
    "31/12/2024 23:59",
    "31/02/2024",
    "05/01/2024 x",
};

// One database with the connection the program uses.
struct Side {
  testsupport::TempDir dir;
  std::string path;
  client::ODatabase db;
  std::vector<std::string> outcomes;  // per statement: 0, or the error text

  void Open(const char* schema = Schema) {
    path = dir / "t.db";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(raw, schema, nullptr, nullptr, &error);
    const std::string why = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << why;
    ASSERT_EQ(db.Open(path.c_str(), "", "", 0), 0) << db.GetErrorText();
  }

  std::vector<std::string> Dump(const char* sql) {
    std::vector<std::string> out;
    client::ODynaset rows;
    EXPECT_EQ(rows.Open(db, sql, 0, nullptr), 0) << db.GetErrorText();
    client::OValue v;
    for (; !rows.IsEOF(); rows.MoveNext(0)) {
      std::string line;
      for (int i = 0; i < rows.GetFieldCount(); ++i) {
        rows.GetFieldValue(i, &v);
        line += v;
        line += '|';
      }
      out.push_back(line);
    }
    return out;
  }
};

class BoundEquivalence : public ::testing::Test {
 protected:
  void TearDown() override { ResetFileEncoding(); }

  std::unique_ptr<RecordReader> reader{new RecordReader()};
  std::unique_ptr<char[]> statement{new char[StatementBufferSize]()};
  std::unique_ptr<ColumnPlan> columns{new ColumnPlan()};
  InsertPlan plan{};

  void Resolve(const char* const (&types)[8], const char* table, const char* mask = nullptr) {
    static const char* const names[] = {"NUM", "INT", "REAL", "TXT", "ANY", "DT", "CHR", "FLAG"};
    columns->allColumns = 1;
    columns->rowCount = 8;
    reader->shape.csvColumnCount = 8;
    for (int r = 0; r < 8; ++r) {
      strcpy(columns->ColumnTypeTable[r].name, names[r]);
      strcpy(columns->ColumnTypeTable[r].dataType, types[r]);
      strcpy(columns->ColumnNameList[r], names[r]);
    }
    PrepareInsert(reader->shape.csvColumnCount, *columns, table, statement.get(), plan,
                  client::LineBreakForm::Concatenated, mask);
  }

  // One record of eight fields, each `value` (commas inside are none of the corpus).
  void Run(const std::string& value, Side& literal, Side& bound, bool batch) {
    // A line break is data only in a quoted field.
    const bool quoted = value.find_first_of("\r\n") != std::string::npos;
    reader->settings.csvQuoting = quoted;
    const std::string field = quoted ? "\"" + value + "\"" : value;
    std::string line;
    for (int i = 0; i < 8; ++i) line += (i ? "," : "") + field;
    if (!quoted) line += "\n";
    memset(reader->LineBuffer, 0, sizeof reader->LineBuffer);
    memcpy(reader->LineBuffer, line.data(), line.size());
    SplitRecord(*reader);
    int length = 0;
    client::Row values;
    const int built = BuildInsert(*reader, plan, &length, &values);
    ASSERT_NE(built, -1) << value;
    if (built == -2) return;  // a date refused: nothing runs on either side
    const char* sql = statement.get();
    const int a = batch ? literal.db.BatchExecuteSQL(sql) : literal.db.ExecuteSQL(sql);
    const int b = batch ? bound.db.BatchExecuteSQL(sql, length, values)
                        : bound.db.ExecuteSQL(sql, length, values);
    literal.outcomes.push_back(a == 0 ? "0" : literal.db.GetErrorText());
    bound.outcomes.push_back(b == 0 ? "0" : bound.db.GetErrorText());
    if (batch && a != 0) {
      // Both keep what ran before; the batch goes on in a new one.
      ASSERT_EQ(literal.db.CommitBatch(), 0);
      ASSERT_EQ(literal.db.BeginBatch(), 0);
    }
    if (batch && b != 0) {
      ASSERT_EQ(bound.db.CommitBatch(), 0);
      ASSERT_EQ(bound.db.BeginBatch(), 0);
    }
  }

  // The first difference only: a corpus this size would bury it.
  static void SameLines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) {
        ADD_FAILURE() << "row " << i + 1 << ": text " << a[i] << "\n bound " << b[i];
        return;
      }
    }
  }

  void Compare(Side& literal, Side& bound) {
    SameLines(literal.outcomes, bound.outcomes);
    const char* table =
        "SELECT quote(num), typeof(num), quote(int), typeof(int), quote(real), typeof(real), "
        "quote(txt), typeof(txt), quote(any), typeof(any), quote(dt), typeof(dt), quote(chr), "
        "typeof(chr), quote(flag), typeof(flag) FROM T ORDER BY rowid";
    SameLines(literal.Dump(table), bound.Dump(table));
    const char* triggers = "SELECT via, what FROM seen ORDER BY rowid";
    SameLines(literal.Dump(triggers), bound.Dump(triggers));
    EXPECT_GT(literal.Dump(table).size(), 0u);
  }

  void LoadCorpus(bool batch, const char* schema = Schema) {
    Side literal, bound;
    literal.Open(schema);
    bound.Open(schema);
    if (batch) {
      ASSERT_EQ(literal.db.BeginBatch(), 0);
      ASSERT_EQ(bound.db.BeginBatch(), 0);
    }
    for (const char* table : {"T", "V"}) {
      for (size_t r = 0; r < sizeof FormRounds / sizeof FormRounds[0]; ++r) {
        Resolve(FormRounds[r], table, RoundMasks[r]);
        for (const char* value : Values) Run(value, literal, bound, batch);
      }
    }
    if (batch) {
      ASSERT_EQ(literal.db.CommitBatch(), 0);
      ASSERT_EQ(bound.db.CommitBatch(), 0);
    }
    Compare(literal, bound);
  }
};

TEST_F(BoundEquivalence, AutocommitStoresWhatTheTextStores) {
  SetFileEncoding(Encoding::Utf8);
  LoadCorpus(false);
}

TEST_F(BoundEquivalence, BatchesStoreWhatTheTextStores) {
  SetFileEncoding(Encoding::Utf8);
  LoadCorpus(true);
}

// Rows stored once, the triggers' rows once, the failures the text's own.
TEST_F(BoundEquivalence, AFailedTryUnderFailLeavesNothing) {
  SetFileEncoding(Encoding::Utf8);
  LoadCorpus(false, FailSchema);
  LoadCorpus(true, FailSchema);
}

TEST_F(BoundEquivalence, Cp932TextIsConvertedAsTheTextIs) {
  SetFileEncoding(Encoding::Cp932);
  Side literal, bound;
  literal.Open();
  bound.Open();
  Resolve(FormRounds[4], "T");
  // 社員, half-width ｱ, ①, an apostrophe next to a double-byte character, ソ (0x83 0x5C)
  // and 令和6年1月5日, 平成元年1月8日: era dates read in the file's encoding
  for (const char* value : {"\x8e\xd0\x88\xf5", "\xb1'\x87\x40", "\x83\x5c", "12", "", "'\x83\x5c'",
                            "\x83\x5c\r\n'\x8e\xd0",
                            "\x97\xdf\x98\x61"
                            "6\x94\x4e"
                            "1\x8c\x8e"
                            "5\x93\xfa",
                            "\x95\xbd\x90\xac\x8c\xb3\x94\x4e"
                            "1\x8c\x8e"
                            "8\x93\xfa"}) {
    Run(value, literal, bound, false);
  }
  // Not CP932: the text's own refusal, byte for byte.
  Run("ok\x82", literal, bound, false);
  Compare(literal, bound);
  EXPECT_NE(bound.outcomes.back(), "0");
}

// The engine is asked with the values bound (the template), and the text runs after any
// failure: a statement whose text and values disagree shows which of them ran.
TEST(BoundStatements, ValuesBoundAndTheTextAfterAFailure) {
  testsupport::TempDir dir;
  const std::string path = dir / "t.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(raw, "CREATE TABLE t(v TEXT CHECK (v <> 'bad'))", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(raw);
  std::unique_ptr<client::Backend> backend = client::MakeSqliteBackend();
  ASSERT_EQ(backend->Open(path.c_str(), "", ""), 0);

  auto statement = [](const char* sql, const char* value) {
    client::BoundStatement b{};
    b.sql = sql;
    b.length = static_cast<int>(strlen(sql));
    b.count = 1;
    const char* token = strchr(sql, '\'');
    b.value[0] = {client::BoundValue::Text,
                  client::DateMask::YearToSecond,
                  static_cast<int>(token - sql),
                  static_cast<int>(strrchr(sql, '\'') - token) + 1,
                  static_cast<int>(strlen(value)),
                  value,
                  0};
    return b;
  };
  EXPECT_EQ(backend->ExecuteBound(statement("insert into t values('text')", "bound")), 0);
  // The bound value fails the check: the text runs instead, and its row is what stays.
  EXPECT_EQ(backend->ExecuteBound(statement("insert into t values('text2')", "bad")), 0);
  // Both fail: the failure is the text's.
  EXPECT_EQ(backend->ExecuteBound(statement("insert into t values('bad')", "bad")), -1);
  EXPECT_STREQ(backend->ErrorText(), "CHECK constraint failed: v <> 'bad'");
  ASSERT_EQ(backend->BeginBatch(), 0);
  EXPECT_EQ(backend->BatchExecuteBound(statement("insert into t values('x')", "in batch")), 0);
  EXPECT_EQ(backend->BatchExecuteBound(statement("insert into t values('y')", "bad")), 0);
  ASSERT_EQ(backend->CommitBatch(), 0);

  std::unique_ptr<client::ResultRows> rows = backend->Query("SELECT group_concat(v, ',') FROM t");
  ASSERT_NE(rows, nullptr);
  EXPECT_STREQ(rows->Field(0), "bound,text2,in batch,y");
}

}  // namespace
}  // namespace rowfeed
