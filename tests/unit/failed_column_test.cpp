// What the engines' errors tell of the value a failure points at, read from their texts and
// placed against a statement's values.
#include "db/client/failed_column.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace rowfeed::client {
namespace {

// "insert into T values('ä',NULL,'x''y',12)": the tokens where the builder puts them.
BoundStatement Statement() {
  static const char sql[] = "insert into T values('\xC3\xA4',NULL,'x''y',12)";
  BoundStatement b{};
  b.sql = sql;
  b.length = static_cast<int>(strlen(sql));
  const char* tokens[] = {"'\xC3\xA4'", "NULL", "'x''y'", "12"};
  const BoundValue::Kind kinds[] = {BoundValue::Text, BoundValue::Null, BoundValue::Text,
                                    BoundValue::Integer};
  b.count = 4;
  for (int i = 0; i < 4; ++i) {
    const char* at = strstr(sql, tokens[i]);
    b.value[i].kind = kinds[i];
    b.value[i].offset = static_cast<int>(at - sql);
    b.value[i].length = static_cast<int>(strlen(tokens[i]));
  }
  return b;
}

TEST(FailedColumn, PositionCountsCharactersNotBytes) {
  const BoundStatement b = Statement();
  // Characters from 1: 'insert into T values(' is 21, the first token's quote is 22.
  EXPECT_EQ(ValueAtPosition(b, 22), 0);
  EXPECT_EQ(ValueAtPosition(b, 24), 0);   // its closing quote, after a two-byte character
  EXPECT_EQ(ValueAtPosition(b, 25), -1);  // the comma
  EXPECT_EQ(ValueAtPosition(b, 26), 1);   // NULL
  EXPECT_EQ(ValueAtPosition(b, 31), 2);
  EXPECT_EQ(ValueAtPosition(b, 38), 3);
  EXPECT_EQ(ValueAtPosition(b, 8), -1);  // the head
  EXPECT_EQ(ValueAtPosition(b, 0), -1);
  EXPECT_EQ(ValueAtPosition(b, 1000), -1);
}

TEST(FailedColumn, ParametersLeaveNullOut) {
  const BoundStatement b = Statement();
  EXPECT_EQ(ValueOfParameter(b, 1), 0);
  EXPECT_EQ(ValueOfParameter(b, 2), 2);
  EXPECT_EQ(ValueOfParameter(b, 3), 3);
  EXPECT_EQ(ValueOfParameter(b, 4), -1);
  EXPECT_EQ(ParameterOfContext("unnamed portal parameter $2 = '...'"), 2);
  EXPECT_EQ(ParameterOfContext("portal \"p\" parameter $12"), 12);
  EXPECT_EQ(ParameterOfContext("PL/pgSQL function f() line 3 at RAISE"), 0);
  EXPECT_EQ(ParameterOfContext(nullptr), 0);
}

TEST(FailedColumn, CopyContextNamesItsColumn) {
  std::string name;
  std::string value;
  ASSERT_TRUE(ColumnOfCopyContext("COPY kuni, line 2, column code: \"abcd\"", &name, &value));
  EXPECT_EQ(name, "code");
  EXPECT_EQ(value, "abcd");
  ASSERT_TRUE(ColumnOfCopyContext("COPY t, line 1, column Ee: \"a: \"b\"\"", &name, &value));
  EXPECT_EQ(name, "Ee");
  EXPECT_EQ(value, "a: \"b\"");
  // A row's constraint names no column; another language's words are not read.
  EXPECT_FALSE(ColumnOfCopyContext("COPY t, line 2: \"ab\t1\"", &name, &value));
  EXPECT_FALSE(ColumnOfCopyContext("COPY t, line 2", &name, &value));
  EXPECT_FALSE(ColumnOfCopyContext("COPY t, 行 2, 列 code: \"abcd\"", &name, &value));
  EXPECT_FALSE(ColumnOfCopyContext(nullptr, &name, &value));
}

TEST(FailedColumn, SqliteTextsThatNameOneColumn) {
  struct Case {
    const char* text;
    const char* column;
  };
  const Case cases[] = {
      {"NOT NULL constraint failed: kuni.n", "n"},
      {"UNIQUE constraint failed: T.ID", "ID"},
      {"UNIQUE constraint failed: T.a, T.b", ""},
      {"cannot store TEXT value in INTEGER column st.a", "a"},
      {"CHECK constraint failed: d>0", "d"},
      {"CHECK constraint failed: length(a) < 50", "a"},
      {"CHECK constraint failed: \"番号\" BETWEEN 1 AND 9", "番号"},
      {"CHECK constraint failed: a IN ('x', 'it''s b')", "a"},
      {"CHECK constraint failed: a < b", ""},
      {"CHECK constraint failed: a < a + 1e5", "a"},
      {"CHECK constraint failed: positive", "positive"},  // a name: the load names no such column
      {"FOREIGN KEY constraint failed", ""},
      {"no such table: x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SqliteFailedColumn(c.text), c.column) << c.text;
}

}  // namespace
}  // namespace rowfeed::client
