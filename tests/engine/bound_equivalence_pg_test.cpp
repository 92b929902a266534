// The bound path on PostgreSQL stores what the logged text stores: every value of a corpus in
// every value form into a column of each type, once by the statement's text and once with its
// values bound, each in a batch of its own: into a plain table (COPY where it reads the value
// as the literal, the statement otherwise) and into one with a trigger (named prepared
// statements in the pipeline). The tables must hold the same values (::text, pg_typeof) and
// the same statements must fail. Then the whole corpus in one batch, in file order.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "csv/record_reader.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "load/insert_builder.h"
#include "support.h"

namespace rowfeed {
namespace {

const char* const ColumnTypes[] = {
    "integer", "bigint", "smallint", "numeric", "numeric(10,2)", "real", "double precision", "text",
    "varchar(5)", "date", "timestamp", "boolean", "char(4)", "jsonb",
    // a modifier with fields: the literal is read with it, '1' a day, '1:30' minutes
    "interval day", "interval year", "interval hour", "interval minute to second", "interval(0)",
    "interval day[]",
    "domain",  // over interval day (made by the test)
};

// The dictionary type that gives each value form.
const char* const FormTypes[] = {"NUMBER", "VARCHAR2", "DATE", "BOOLEAN"};

// The date forms: "DATE mask" is a DATE column with that --date-format.
const char* const DateColumnTypes[] = {"date", "timestamp", "timestamptz", "text"};
const char* const DateFormTypes[] = {"DATE", "DATE DD/MM/YYYY HH24:MI", "DATE YYYYMMDD",
                                     "TIMESTAMP(6)", "TIMESTAMP WITH TIME ZONE"};
const char* const DateValues[] = {
    "",
    "2024/01/05 07:03:00",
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
    "\xe5\xb9\xb3\xe6\x88\x90\xe5\x85\x83\xe5\xb9\xb4"
    "1\xe6\x9c\x88"
    "8\xe6\x97\xa5",
    "S64.1.7",
    "05/01/2024",
    "5/1/2024 9:30",
    "31/12/2024 23:59",
    "31/02/2024",
    "05/01/2024 x",
    "20240105",
    "20240230",
    "2024015",
};

const char* const Values[] = {
    "0",
    "-0",
    "+0",
    "007",
    "+7",
    "-7",
    "00000000000000000000000000001",
    "2147483647",
    "2147483648",
    "-2147483648",
    "-2147483649",
    "+2147483648",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "18446744073709551616",
    "123456789012345678901234567890",
    "32767",
    "-32769",
    "1.5",
    "-0.0",
    "0.1",
    ".5",
    "5.",
    "-.5e+3",
    "1e3",
    "1E-05",
    "1e999",
    "1e-999",
    "12345678.999",
    "99999999.995",
    "0.30000000000000004",
    "3.4028236e38",
    "1e308",
    "1e309",
    "4.9e-324",
    "058E-475823",
    "0000.000100",
    "1e0000000000000003",
    "",
    "abc",
    "O'Brien",
    "'",
    "a''b'",
    "true",
    "f",
    "1",
    "1:30",
    "{1,2}",
    "2024/01/05 07:03:00",
    "2024-01-05 07:03:00",
    "2024.12.31",
    "2024-02/29",
    "2023-02-29",
    "2024/01/05 24:00:00",
    "0001/01/01",
    "2024/1/5",
    "2024/02/30",
    "bad date",
    "NULL",
    "1.5e",
    " 12",
    "社員 ｱｲｳ ①",
    // CR and LF (a field quoted with --csv): one line of text, the literal's type still
    "a\nb",
    "\n",
    "\r\n",
    "ab\r\ncd",
    "O'Brien!\r",
    "abcd\n",
    "12\n",
    "\n1.5",
    "true\n",
    "2024/01/05\n",
    "2024/01/05 07:03:00\r\n",
    "{\"a\":\n1}",
};

class BoundEquivalencePg : public ::testing::Test {
 protected:
  void SetUp() override {
    info_ = testsupport::ReadServerInfo(ROWFEED_TEST_PG_INFO);
    if (!info_.running) {
      const char* ci = getenv("CI");
      if (ci != nullptr && strcmp(ci, "true") == 0)
        FAIL() << "PostgreSQL test server: " << info_.why;
      GTEST_SKIP() << "PostgreSQL test server: " << info_.why;
    }
    SetFileEncoding(Encoding::Utf8);
    const std::string service = "host=" + info_.values["PGTEST_HOST"] +
                                " port=" + info_.values["PGTEST_PORT"] +
                                " dbname=" + info_.values["PGTEST_DB"];
    ASSERT_EQ(db_.Open(service.c_str(), info_.values["PGTEST_USER"].c_str(),
                       info_.values["PGTEST_PASSWORD"].c_str(), 0),
              0)
        << db_.GetErrorText();
    // The session's own path holds no schema the user may create in; the batches take the
    // user's.
    prefix_ = "public.rfb" + std::to_string(getpid()) + "_";
    // A domain is described by its base type and modifier.
    domain_ = prefix_ + "domain";
    ASSERT_EQ(db_.ExecuteSQL(("CREATE DOMAIN " + domain_ + " AS interval day").c_str()), 0)
        << db_.GetErrorText();
  }

  std::string TypeOf(const char* type) const {
    return strcmp(type, "domain") == 0 ? domain_ : std::string(type);
  }

  void TearDown() override {
    for (const std::string& t : tables_) db_.ExecuteSQL(("DROP TABLE IF EXISTS " + t).c_str());
    for (const std::string& f : functions_)
      db_.ExecuteSQL(("DROP FUNCTION IF EXISTS " + f).c_str());
    if (!domain_.empty()) db_.ExecuteSQL(("DROP DOMAIN IF EXISTS " + domain_).c_str());
    ResetFileEncoding();
  }

  // The statement of one record of one field `value` into column V of `table`.
  // A date refused before its statement is built sets *refused (when given).
  void Build(const char* formType, const std::string& table, const std::string& value, int* length,
             client::Row* values, bool* refused = nullptr) {
    const char* mask = nullptr;
    std::string dataType = formType;
    if (dataType.rfind("DATE ", 0) == 0) {
      mask = formType + 5;
      dataType = "DATE";
    }
    columns_->allColumns = 0;
    columns_->rowCount = 1;
    reader_->shape.csvColumnCount = 1;
    strcpy(columns_->ColumnTypeTable[0].name, "V");
    strcpy(columns_->ColumnTypeTable[0].dataType, dataType.c_str());
    strcpy(columns_->ColumnNameList[0], "V");
    PrepareInsert(reader_->shape.csvColumnCount, *columns_, table.c_str(), statement_.get(), plan_,
                  db_.LineBreaks(), mask);
    // A line break is data only in a quoted field.
    const bool quoted = value.find_first_of("\r\n\"") != std::string::npos;
    reader_->settings.csvQuoting = quoted;
    std::string line = value + "\n";
    if (quoted) {
      line = "\"";
      for (const char c : value) line += c == '"' ? std::string(2, c) : std::string(1, c);
      line += "\"";
    }
    memset(reader_->LineBuffer, 0, sizeof reader_->LineBuffer);
    memcpy(reader_->LineBuffer, line.data(), line.size());
    SplitRecord(*reader_);
    const int built = BuildInsert(*reader_, plan_, length, values);
    if (refused != nullptr) *refused = built == -2;
    ASSERT_EQ(built, refused != nullptr && built == -2 ? -2 : 0) << value;
  }

  // Runs the statement in a batch of its own: "ok", or "failed".
  std::string Run(const std::string& table, const char* formType, const std::string& value,
                  bool bound) {
    int length = 0;
    client::Row values;
    bool refused = false;
    Build(formType, table, value, &length, &values, &refused);
    if (refused) return "refused";
    const char* sql = statement_.get();
    bool ok = db_.BeginBatch() == 0;
    ok = ok && (bound ? db_.BatchExecuteSQL(sql, length, values) : db_.BatchExecuteSQL(sql)) == 0;
    ok = ok && db_.CommitBatch() == 0 && db_.SettleBatches() == 0;
    if (!ok) {
      EXPECT_EQ(db_.RollbackBatches(), 0) << db_.GetErrorText();
      return "failed";
    }
    return "ok";
  }

  // The first difference, by its place: a corpus is too long for a whole comparison to show.
  static void ExpectSame(const std::vector<std::string>& want, const std::vector<std::string>& got,
                         const std::string& what) {
    EXPECT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
      if (want[i] != got[i]) {
        ADD_FAILURE() << what << ", row " << i << ": " << want[i] << " / " << got[i];
        return;
      }
    }
  }

  // Every value in every form into a column of each type: three tables a type, by the text, by
  // COPY or the statement, and prepared.
  template <size_t T, size_t F, size_t V>
  void EveryFormIntoEveryType(const char* const (&types)[T], const char* const (&forms)[F],
                              const char* const (&values)[V], const std::string& tag) {
    int column = 0;
    for (const char* type : types) {
      const std::string literal = prefix_ + tag + "l" + std::to_string(column);
      const std::string copied = prefix_ + tag + "c" + std::to_string(column);
      const std::string bound = prefix_ + tag + "b" + std::to_string(column);
      ++column;
      for (const std::string& t : {literal, copied, bound}) {
        tables_.push_back(t);
        ASSERT_EQ(
            db_.ExecuteSQL(("CREATE TABLE " + t + "(n serial, V " + TypeOf(type) + ")").c_str()), 0)
            << db_.GetErrorText();
      }
      AddTrigger(bound);
      std::vector<std::string> literalOutcomes;
      std::vector<std::string> copiedOutcomes;
      std::vector<std::string> boundOutcomes;
      for (const char* form : forms) {
        for (const char* value : values) {
          const std::string what = std::string(type) + " " + form + " '" + value + "': ";
          literalOutcomes.push_back(what + Run(literal, form, value, false));
          copiedOutcomes.push_back(what + Run(copied, form, value, true));
          boundOutcomes.push_back(what + Run(bound, form, value, true));
        }
      }
      ExpectSame(literalOutcomes, copiedOutcomes, "COPY form");
      ExpectSame(literalOutcomes, boundOutcomes, "prepared");
      const std::vector<std::string> stored = Dump(literal);
      ExpectSame(stored, Dump(copied), std::string(type) + ", COPY form");
      ExpectSame(stored, Dump(bound), std::string(type) + ", prepared");
    }
  }

  // A row trigger that changes nothing: the table is no longer one that COPY may take.
  void AddTrigger(const std::string& table) {
    const std::string function = table + "_t";
    ASSERT_EQ(db_.ExecuteSQL(("CREATE FUNCTION " + function +
                              "() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END'")
                                 .c_str()),
              0)
        << db_.GetErrorText();
    functions_.push_back(function);
    ASSERT_EQ(db_.ExecuteSQL(("CREATE TRIGGER t BEFORE INSERT ON " + table +
                              " FOR EACH ROW EXECUTE FUNCTION " + function + "()")
                                 .c_str()),
              0)
        << db_.GetErrorText();
  }

  std::vector<std::string> Dump(const std::string& table) {
    std::vector<std::string> out;
    client::ODynaset rows;
    const std::string sql =
        "SELECT coalesce(V::text, '<null>') || ' ' || pg_typeof(V)::text FROM " + table +
        " ORDER BY n";
    EXPECT_EQ(rows.Open(db_, sql.c_str(), 0, nullptr), 0) << db_.GetErrorText();
    client::OValue v;
    for (; !rows.IsEOF(); rows.MoveNext(0)) {
      rows.GetFieldValue(0, &v);
      out.push_back(static_cast<const char*>(v));
    }
    return out;
  }

  testsupport::ServerInfo info_;
  client::ODatabase db_;
  std::string prefix_;
  std::string domain_;
  std::vector<std::string> tables_;
  std::vector<std::string> functions_;
  std::unique_ptr<RecordReader> reader_{new RecordReader()};
  std::unique_ptr<char[]> statement_{new char[StatementBufferSize]()};
  std::unique_ptr<ColumnPlan> columns_{new ColumnPlan()};
  InsertPlan plan_{};
};

TEST_F(BoundEquivalencePg, EveryFormIntoEveryTypeStoresWhatTheTextStores) {
  EveryFormIntoEveryType(ColumnTypes, FormTypes, Values, "");
}

// Dates as files write them (ISO 8601, era dates, --date-format's masks) in every date form.
TEST_F(BoundEquivalencePg, EveryDateFormStoresWhatTheTextStores) {
  EveryFormIntoEveryType(DateColumnTypes, DateFormTypes, DateValues, "d");
}

// Every value that loads, of every form, in one batch into a plain table: the values COPY
// takes and those it leaves to their statements are stored in file order, as the texts store
// them one by one.
TEST_F(BoundEquivalencePg, OneBatchOfMixedValuesIsStoredInFileOrder) {
  int column = 0;
  for (const char* type : ColumnTypes) {
    const std::string literal = prefix_ + "m" + std::to_string(column);
    const std::string copied = prefix_ + "k" + std::to_string(column);
    ++column;
    for (const std::string& t : {literal, copied}) {
      tables_.push_back(t);
      ASSERT_EQ(
          db_.ExecuteSQL(("CREATE TABLE " + t + "(n serial, V " + TypeOf(type) + ")").c_str()), 0)
          << db_.GetErrorText();
    }
    std::vector<std::pair<const char*, const char*>> loadable;
    for (const char* form : FormTypes) {
      for (const char* value : Values) {
        if (Run(literal, form, value, false) == "ok") loadable.push_back({form, value});
      }
    }
    ASSERT_EQ(db_.BeginBatch(), 0);
    for (const auto& [form, value] : loadable) {
      int length = 0;
      client::Row values;
      Build(form, copied, value, &length, &values);
      ASSERT_EQ(db_.BatchExecuteSQL(statement_.get(), length, values), 0) << db_.GetErrorText();
    }
    ASSERT_TRUE(db_.CommitBatch() == 0 && db_.SettleBatches() == 0)
        << type << ": " << db_.GetErrorText();
    ExpectSame(Dump(literal), Dump(copied), type);
  }
}

// A batch in the COPY form that fails names no statement: it is rolled back whole, nothing of
// it stays, and the connection serves on.
TEST_F(BoundEquivalencePg, AFailedCopyBatchFailsAsAWhole) {
  const std::string t = prefix_ + "w";
  tables_.push_back(t);
  ASSERT_EQ(db_.ExecuteSQL(("CREATE TABLE " + t + "(n serial, V integer UNIQUE)").c_str()), 0);
  ASSERT_EQ(db_.BeginBatch(), 0);
  for (const char* value : {"1", "2", "1", "4"}) {
    int length = 0;
    client::Row values;
    Build("NUMBER", t, value, &length, &values);
    if (db_.BatchExecuteSQL(statement_.get(), length, values) != 0) break;
  }
  EXPECT_FALSE(db_.CommitBatch() == 0 && db_.SettleBatches() == 0);
  EXPECT_FALSE(db_.LastFailure().named);
  EXPECT_TRUE(db_.LastFailure().whole);
  ASSERT_EQ(db_.RollbackBatches(), 0) << db_.GetErrorText();
  EXPECT_EQ(Dump(t), std::vector<std::string>{});
  EXPECT_EQ(Run(t, "NUMBER", "5", true), "ok");
  EXPECT_EQ(Dump(t), std::vector<std::string>{"5 integer"});
}

// A CHECK and a DEFAULT over a STABLE function that reads the table: each statement sees the
// rows before it, a COPY would see none of its own. Such a table takes the statements.
TEST_F(BoundEquivalencePg, ACheckOrDefaultReadingTheTableSeesTheRowsBeforeEach) {
  const std::string count = prefix_ + "count";
  functions_.push_back(count + "(text, integer)");
  ASSERT_EQ(db_.ExecuteSQL(("CREATE FUNCTION " + count +
                            "(t text, v integer) RETURNS bigint LANGUAGE plpgsql STABLE AS "
                            "'DECLARE n bigint; BEGIN EXECUTE pg_catalog.format(''SELECT "
                            "count(*) FROM %s WHERE V = $1'', t) INTO n USING v; RETURN n; END'")
                               .c_str()),
            0)
      << db_.GetErrorText();
  // Four rows of 1 into each: the check refuses the fourth, the default counts those before.
  const std::string checked = "CHECK (" + count + "('%t', V) < 3)";
  const std::string defaulted = "W bigint DEFAULT " + count + "('%t', 1)";
  for (const std::string& column : {checked, defaulted}) {
    std::vector<std::string> outcomes;
    std::vector<std::string> stored;
    for (const char* side : {"l", "b"}) {
      const std::string t = prefix_ + "s" + side + std::to_string(tables_.size());
      tables_.push_back(t);
      std::string definition = column;
      definition.replace(definition.find("%t"), 2, t);
      const std::string create = "CREATE TABLE " + t + "(n serial, V integer " +
                                 (column == checked ? definition + ")" : ", " + definition + ")");
      ASSERT_EQ(db_.ExecuteSQL(create.c_str()), 0) << db_.GetErrorText();
      ASSERT_EQ(db_.BeginBatch(), 0);
      bool ok = true;
      for (int i = 0; i < 4 && ok; ++i) {
        int length = 0;
        client::Row values;
        Build("NUMBER", t, "1", &length, &values);
        ok = (side[0] == 'b' ? db_.BatchExecuteSQL(statement_.get(), length, values)
                             : db_.BatchExecuteSQL(statement_.get())) == 0;
      }
      ok = ok && db_.CommitBatch() == 0 && db_.SettleBatches() == 0;
      outcomes.push_back(!ok ? "failed" : "ok");
      if (!ok) {
        EXPECT_TRUE(db_.LastFailure().named) << "the statement's own, not the batch's";
        ASSERT_EQ(db_.RollbackBatches(), 0) << db_.GetErrorText();
      }
      client::ODynaset rows;
      const std::string sql = "SELECT string_agg(" + std::string(column == checked ? "V" : "W") +
                              "::text, ',' ORDER BY n) FROM " + t;
      ASSERT_EQ(rows.Open(db_, sql.c_str(), 0, nullptr), 0) << db_.GetErrorText();
      client::OValue v;
      rows.GetFieldValue(0, &v);
      stored.push_back(static_cast<const char*>(v));
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << column;
    EXPECT_EQ(stored[0], stored[1]) << column;
  }
  EXPECT_EQ(Dump(tables_.back()).size(), 4u);
}

// A batch of bound statements where one fails: the failure is that statement's own, with the
// error its text gives, and nothing of the batch stays once it is rolled back.
TEST_F(BoundEquivalencePg, AFailedBoundStatementIsItsOwnFailureWithItsTextsError) {
  const std::string t = prefix_ + "f";
  tables_.push_back(t);
  ASSERT_EQ(db_.ExecuteSQL(("CREATE TABLE " + t + "(n serial, V integer)").c_str()), 0);
  // Not plain: the statements go one by one, prepared.
  AddTrigger(t);
  std::string literalError;
  {
    int length = 0;
    client::Row values;
    Build("NUMBER", t, "x", &length, &values);
    ASSERT_EQ(db_.BeginBatch(), 0);
    db_.BatchExecuteSQL(statement_.get());
    EXPECT_NE(db_.CommitBatch() == 0 && db_.SettleBatches() == 0, true);
    literalError = db_.GetErrorText();
    ASSERT_EQ(db_.RollbackBatches(), 0);
  }
  // Statements 2 to 5 of the connection; 'x' is number 4.
  ASSERT_EQ(db_.BeginBatch(), 0);
  for (const char* value : {"1", "2", "x", "4"}) {
    int length = 0;
    client::Row values;
    Build("NUMBER", t, value, &length, &values);
    if (db_.BatchExecuteSQL(statement_.get(), length, values) != 0) break;
  }
  EXPECT_FALSE(db_.CommitBatch() == 0 && db_.SettleBatches() == 0);
  EXPECT_TRUE(db_.LastFailure().named);
  EXPECT_EQ(db_.LastFailure().statement, 4);
  EXPECT_EQ(std::string(db_.GetErrorText()), literalError);
  ASSERT_EQ(db_.RollbackBatches(), 0);
  EXPECT_EQ(Dump(t), std::vector<std::string>{});
}

// A record with two faults: the literal reads its numeric constant before its quoted values,
// a prepared statement reads its parameters in their order, so each tells another fault. The
// error reported is the text's own.
TEST_F(BoundEquivalencePg, ARecordWithTwoFaultsIsToldByItsTextsError) {
  const std::string t = prefix_ + "two";
  tables_.push_back(t);
  ASSERT_EQ(db_.ExecuteSQL(("CREATE TABLE " + t + "(A integer, B numeric)").c_str()), 0);
  AddTrigger(t);
  columns_->allColumns = 0;
  columns_->rowCount = 2;
  reader_->shape.csvColumnCount = 2;
  for (int i = 0; i < 2; ++i) {
    strcpy(columns_->ColumnTypeTable[i].name, i == 0 ? "A" : "B");
    strcpy(columns_->ColumnTypeTable[i].dataType, "NUMBER");
    strcpy(columns_->ColumnNameList[i], i == 0 ? "A" : "B");
  }
  PrepareInsert(2, *columns_, t.c_str(), statement_.get(), plan_, db_.LineBreaks());
  reader_->settings.csvQuoting = false;
  memset(reader_->LineBuffer, 0, sizeof reader_->LineBuffer);
  strcpy(reader_->LineBuffer, "x,1e999999\n");
  SplitRecord(*reader_);
  int length = 0;
  client::Row values;
  ASSERT_EQ(BuildInsert(*reader_, plan_, &length, &values), 0);
  const char* sql = statement_.get();
  EXPECT_NE(db_.ExecuteSQL(sql), 0);
  const std::string literalError = db_.GetErrorText();
  EXPECT_NE(literalError.find("numeric"), std::string::npos) << literalError;
  ASSERT_EQ(db_.BeginBatch(), 0);
  db_.BatchExecuteSQL(sql, length, values);
  EXPECT_FALSE(db_.CommitBatch() == 0 && db_.SettleBatches() == 0);
  EXPECT_TRUE(db_.LastFailure().named && db_.LastFailure().askText);
  const long long statement = db_.LastFailure().statement;
  ASSERT_EQ(db_.RollbackBatches(), 0);
  db_.TakeTextsError(sql);
  EXPECT_EQ(std::string(db_.GetErrorText()), literalError);
  EXPECT_EQ(db_.LastFailure().statement, statement);
  EXPECT_EQ(db_.LastFailure().blame, client::Blame::Record);
  EXPECT_FALSE(db_.LastFailure().askText);
  EXPECT_FALSE(db_.InTransaction());
  client::ODynaset rows;
  ASSERT_EQ(rows.Open(db_, ("SELECT count(*) FROM " + t).c_str(), 0, nullptr), 0);
  client::OValue v;
  rows.GetFieldValue(0, &v);
  EXPECT_STREQ(static_cast<const char*>(v), "0");
}

}  // namespace
}  // namespace rowfeed
