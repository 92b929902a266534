// The line that names the column a failure points at and the value there as the file holds
// it, on every path a statement can fail by: the statement's text, COPY, a prepared
// statement, SQLite's constraint texts; in the error line, rowfeed.err and the check's listing.
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

std::string ColumnLine(const std::string& column, const std::string& value) {
  return "  エラーの列：" + column + "　CSVファイルの値：「" + value + "」\n";
}

struct Case {
  const char* name;
  Engine engine;
  std::vector<std::string> options;
  bool plain;       // false: a trigger keeps the batches off COPY (prepared statements)
  const char* csv;  // the second record fails
  const char* column;
  const char* value;  // nullptr: no line
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FailedColumn : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(FailedColumn, ErrorLineNamesTheColumnAndValue) {
  const Case& c = GetParam();
  TempDir dir;
  Target db(c.engine, dir);
  const std::string t = db.Name("fc");
  db.Create(t, "code VARCHAR2(3), n NUMBER NOT NULL, d NUMBER CHECK (d > 0), e VARCHAR2(9) UNIQUE");
  if (!c.plain) {
    db.Exec("CREATE FUNCTION " + t + "_f() RETURNS trigger LANGUAGE plpgsql AS " +
            "'BEGIN RETURN NEW; END'; CREATE TRIGGER " + t + "_t BEFORE INSERT ON " + t +
            " FOR EACH ROW EXECUTE FUNCTION " + t + "_f();");
  }
  WriteFile(dir / "in.csv", std::string("ab,1,1,u1\n") + c.csv);
  std::vector<std::string> args = c.options;
  for (const std::string& a : db.Args(t, "all")) args.push_back(a);
  const Result r = RunRowfeed(dir.path(), args);
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  const std::string stop = "2行目（No2）で停止しました。";
  const size_t at = r.out.find(stop);
  ASSERT_NE(at, std::string::npos) << Describe(r);
  const std::string before = r.out.substr(0, at);
  if (c.value == nullptr) {
    EXPECT_EQ(before.find("エラーの列"), std::string::npos) << Describe(r);
  } else {
    // The last line before the stop report, after the engine's text.
    const std::string line = ColumnLine(c.column, c.value);
    ASSERT_GE(before.size(), line.size()) << Describe(r);
    EXPECT_EQ(before.substr(before.size() - line.size()), line) << Describe(r);
  }
  if (!c.plain) db.Exec("DROP FUNCTION " + t + "_f() CASCADE;");
}

const std::vector<std::string> kBatches = {"--commit-every=10"};

INSTANTIATE_TEST_SUITE_P(
    Paths, FailedColumn,
    ::testing::Values(
        // The statement's text: the server's position of the value.
        Case{"PgStatementSyntax", Engine::PostgreSQL, {}, true, "ab,zz,1,u2\n", "n", "zz"},
        Case{"PgStatementNotNull", Engine::PostgreSQL, {}, true, "ab,,1,u2\n", "n", ""},
        // The server gives no position for a length it checks after the literal is read.
        Case{"PgStatementTooLong", Engine::PostgreSQL, {}, true, "abcd,2,1,u2\n", "", nullptr},
        Case{"PgStatementCheck", Engine::PostgreSQL, {}, true, "ab,2,-1,u2\n", "", nullptr},
        // COPY names the column; its batch runs again as texts, which name it no more.
        Case{"PgCopyTooLong", Engine::PostgreSQL, kBatches, true, "abcd,2,1,u2\n", "code", "abcd"},
        Case{"PgCopySyntax", Engine::PostgreSQL, kBatches, true, "ab,zz,1,u2\n", "n", "zz"},
        // Prepared: the parameter's number, the NOT NULL column.
        Case{"PgPreparedSyntax", Engine::PostgreSQL, kBatches, false, "ab,zz,1,u2\n", "n", "zz"},
        Case{"PgPreparedNotNull", Engine::PostgreSQL, kBatches, false, "ab,,1,u2\n", "n", ""},
        Case{"PgPreparedTooLong", Engine::PostgreSQL, kBatches, false, "abcd,2,1,u2\n", "",
             nullptr},
        // SQLite's constraint texts.
        Case{"SqliteNotNull", Engine::SQLite, {}, true, "ab,,1,u2\n", "n", ""},
        Case{"SqliteCheck", Engine::SQLite, {}, true, "ab,2,-1,u2\n", "d", "-1"},
        Case{"SqliteUnique", Engine::SQLite, kBatches, true, "ab,2,1,u1\n", "e", "u1"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A long value is cut and its length said; a line feed and a control byte in it are escaped,
// so that the line stays one line; rowfeed.err and the check's listing carry the line too.
TEST(FailedColumnText, LongValueWithLineFeedInRejectsAndCheck) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("t", "a VARCHAR2(200) CHECK (length(a) < 50), b NUMBER");
  WriteFile(dir / "in.csv", "\"x\n\x1b" + std::string(47, 'y') + "\",1\n");
  const std::string failure =
      "CHECK constraint failed: length(a) < 50\n"
      "  エラーの列：a　CSVファイルの値：「x\\x0a\\x1b" +
      std::string(37, 'y') + "…」（50文字）\n";
  const Result loaded = RunRowfeed(
      dir.path(), {"--csv", "--max-errors=1", "", "", db.service(), "t", "all", "in.csv"});
  EXPECT_EQ(loaded.exitCode, 2) << Describe(loaded);
  const auto err = ReadFile(dir / "rowfeed.err");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "rowfeed.badの1行目（元の1行目、No1）：" + failure) << Printable(*err);

  const Result checked =
      RunRowfeed(dir.path(), {"--csv", "--check", "", "", db.service(), "t", "all", "in.csv"});
  EXPECT_NE(checked.out.find("1行目（No1）：" + failure), std::string::npos) << Describe(checked);
}

// A field left out ('-') has no value in the statement: the line still names the column of the
// value the engine points at, and that value.
TEST(FailedColumnText, LeftOutFieldKeepsColumnsAndValuesApart) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("t", "a NUMBER, b NUMBER CHECK (b > 0)");
  WriteFile(dir / "in.csv", "1,999,-5\n");
  const Result r = RunRowfeed(dir.path(), {"", "", db.service(), "t", "a,-,b", "in.csv"});
  EXPECT_NE(
      r.out.find("CHECK constraint failed: b > 0\n  エラーの列：b　CSVファイルの値：「-5」\n"),
      std::string::npos)
      << Describe(r);
}

}  // namespace
}  // namespace e2e
