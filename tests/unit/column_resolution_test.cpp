// The column specification, the upper-casing of names and the text of the dictionary query.
#include "db/column_resolution.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/limits.h"
#include "base/messages.h"

namespace rowfeed {
namespace {

const char Prefix[] = "select column_name,DATA_TYPE from user_tab_columns where ";

// The console encoding is process-wide; every test starts from UTF-8 and leaves it so.
class ColumnResolution : public ::testing::Test {
 protected:
  void SetUp() override { SetConsoleShiftJis(false); }
  void TearDown() override { SetConsoleShiftJis(false); }
};

TEST_F(ColumnResolution, AllColumnsOnlyForTheExactWord) {
  const std::pair<const char*, int> cases[] = {
      {"all", 1},  {"ALL", 1},   {"All", 0}, {"aLL", 0}, {" all", 0},
      {"all ", 0}, {"all,b", 0}, {"", 0},    {"al", 0},  {"alll", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAllColumns(c.first), c.second) << '"' << c.first << '"';
}

struct SplitOutcome {
  SplitResult result;
  std::vector<std::string> names;
  const char* badName;
};

// Splits into a list with one spare row behind the 70 slots; the spare must stay untouched.
SplitOutcome Split(const char* spec) {
  char names[MaxColumns + 1][ColumnNameSize];
  memset(names, 0, sizeof names);
  memset(names[MaxColumns], 0x5A, ColumnNameSize);
  int count = -1;
  const char* badName = nullptr;
  SplitOutcome out{SplitColumnSpec(spec, names, &count, &badName), {}, badName};
  for (int i = 0; i < ColumnNameSize; ++i)
    EXPECT_EQ(names[MaxColumns][i], 0x5A) << "written past the last slot";
  if (out.result == SplitResult::Ok) {
    EXPECT_GE(count, 1);
    EXPECT_LE(count, MaxColumns);
    for (int i = 0; i < count && i < MaxColumns; ++i) out.names.emplace_back(names[i]);
  }
  return out;
}

std::string Names(int count, const std::string& stem) {
  std::string spec;
  for (int i = 0; i < count; ++i) spec += (i ? "," : "") + stem + std::to_string(i);
  return spec;
}

TEST_F(ColumnResolution, SplitColumnSpec) {
  struct Case {
    std::string spec;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"name,addr", {"NAME", "ADDR"}},
      {"a, b", {"A", " B"}},
      {"A,A", {"A", "A"}},
      {"A,", {"A", ""}},
      {",a", {"", "A"}},
      {"a,,b", {"A", "", "B"}},
      {"", {""}},
      {"all", {"ALL"}},
      {"All", {"ALL"}},
      {"Emp_No9", {"EMP_NO9"}},
      {"\xc3\xa4rger", {"\xc3\xa4RGER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    SplitOutcome out = Split(c.spec.c_str());
    EXPECT_EQ(out.result, SplitResult::Ok);
    EXPECT_EQ(out.names, c.names);
  }
}

TEST_F(ColumnResolution, SplitColumnSpecLimits) {
  std::vector<std::string> expected;
  for (int i = 0; i < MaxColumns; ++i) expected.push_back("C" + std::to_string(i));
  SplitOutcome seventy = Split(Names(MaxColumns, "c").c_str());
  EXPECT_EQ(seventy.result, SplitResult::Ok);
  EXPECT_EQ(seventy.names, expected);

  EXPECT_EQ(Split(Names(MaxColumns + 1, "c").c_str()).result, SplitResult::TooManyNames);
  EXPECT_EQ(Split((Names(MaxColumns, "c") + ",").c_str()).result, SplitResult::TooManyNames);

  const std::string name49(MaxColumnNameBytes, 'n');
  SplitOutcome fits = Split(("a," + name49).c_str());
  EXPECT_EQ(fits.result, SplitResult::Ok);
  EXPECT_EQ(fits.names, (std::vector<std::string>{"A", std::string(MaxColumnNameBytes, 'N')}));

  const std::string spec = "a," + name49 + "x,b";
  SplitOutcome tooLong = Split(spec.c_str());
  EXPECT_EQ(tooLong.result, SplitResult::NameTooLong);
  ASSERT_NE(tooLong.badName, nullptr);
  EXPECT_EQ(std::string(tooLong.badName, MaxColumnNameBytes + 1), name49 + "x");
}

TEST_F(ColumnResolution, UpperAsciiChangesOnlyAToZ) {
  struct Case {
    std::string in;
    bool shiftJis;
    std::string out;
  };
  const Case cases[] = {
      {"az`{AZ09_ $#", false, "AZ`{AZ09_ $#"},
      {"\xc3\xa4\xc3\xb6x", false, "\xc3\xa4\xc3\xb6X"},  // UTF-8: bytes >= 0x80 kept
      {"\x83\x62", false, "\x83\x42"},                    // byte-wise without the flag
      {"\x83\x62", true, "\x83\x62"},                     // ッ stays ッ
      {"a\x83\x62z", true, "A\x83\x62Z"},
      {"\xe0\x61q", true, "\xe0\x61Q"},  // lead byte from the upper range
      {"\xfc\x7a", true, "\xfc\x7a"},
      {"\xb1"
       "a",
       true,
       "\xb1"
       "A"},  // half-width kana is one byte
      {"\x80"
       "a\xa0"
       "b\xfd"
       "c",
       true,
       "\x80"
       "A\xa0"
       "B\xfd"
       "C"},
      {"a\x83", true, "A\x83"},  // a lead byte at the end
      {"\x83\x83"
       "a",
       true,
       "\x83\x83"
       "A"},  // the trail byte is not a lead byte
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in) + (c.shiftJis ? " sjis" : " utf8"));
    std::vector<char> text(c.in.begin(), c.in.end());
    text.push_back('\0');
    text.push_back('q');  // nothing after the NUL is touched
    UpperAscii(text.data(), c.shiftJis);
    EXPECT_EQ(std::string(text.data()), c.out);
    EXPECT_EQ(text.back(), 'q');
  }
}

TEST_F(ColumnResolution, SplitFollowsTheConsoleEncoding) {
  EXPECT_EQ(Split("\x83\x62"
                  "a")
                .names,
            std::vector<std::string>{"\x83\x42"
                                     "A"});
  SetConsoleShiftJis(true);
  EXPECT_EQ(Split("\x83\x62"
                  "a,b")
                .names,
            (std::vector<std::string>{"\x83\x62"
                                      "A",
                                      "B"}));
}

// The query for a specification, composed as the run does: prefix copied, then the rest.
struct Query {
  int result;
  std::string text;
};

Query BuildFor(const char* table, const char* spec) {
  char names[MaxColumns][ColumnNameSize] = {};
  int count = 0;
  const char* badName = nullptr;
  EXPECT_EQ(SplitColumnSpec(spec, names, &count, &badName), SplitResult::Ok);
  static char query[QueryBufferSize];
  memset(query, 0, sizeof query);
  memcpy(query, Prefix, sizeof Prefix);
  int r = BuildDictionaryQuery(IsAllColumns(spec), query, table, count, names);
  return {r, query};
}

TEST_F(ColumnResolution, DictionaryQueryTexts) {
  struct Case {
    const char* table;
    const char* spec;
    std::string tail;
  };
  const Case cases[] = {
      {"EMP", "all", "table_name = upper('EMP')"},
      {"emp", "ALL", "table_name = upper('emp')"},
      {"emp", "name,addr",
       "table_name = upper('emp') and column_name in(upper('NAME'),upper('ADDR'))"},
      {"emp", "All", "table_name = upper('emp') and column_name in(upper('ALL'))"},
      {"emp", "a, b", "table_name = upper('emp') and column_name in(upper('A'),upper(' B'))"},
      {"emp", "A,A", "table_name = upper('emp') and column_name in(upper('A'),upper('A'))"},
      {"emp", "A,", "table_name = upper('emp') and column_name in(upper('A'),upper(''))"},
      {"emp", "", "table_name = upper('emp') and column_name in(upper(''))"},
      {"o'brien", "all", "table_name = upper('o''brien')"},
      {"'';x", "it's,o''k",
       "table_name = upper(''''';x') and column_name in(upper('IT''S'),upper('O''''K'))"},
      // Quoted names are compared exactly with the real names, unquoted, as literals.
      {"\"Emp\"", "\"firstName\",id",
       "real_table_name = 'Emp' and (column_name in(upper('ID')) or "
       "real_column_name in('firstName'))"},
      {"emp", "\"a\"\"b\",\"x, y\",\"it's\"",
       "table_name = upper('emp') and real_column_name in('a\"b','x, y','it''s')"},
      {"\"o'k\"", "all", "real_table_name = 'o''k'"},
      // A field left out is asked for by no name; a column named - is quoted.
      {"emp", "id,-,name,-",
       "table_name = upper('emp') and column_name in(upper('ID'),upper('NAME'))"},
      {"emp", "\"a\",-,\"-\"", "table_name = upper('emp') and real_column_name in('a','-')"},
      // Not a quoted name: looked up as typed, refused once the dictionary has answered.
      {"\"a\"b\"", "\"x", "table_name = upper('\"a\"b\"') and column_name in(upper('\"x'))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " / " + c.spec);
    Query q = BuildFor(c.table, c.spec);
    EXPECT_EQ(q.result, 0);
    EXPECT_EQ(q.text, Prefix + c.tail);
  }
}

// SCHEMA.TABLE of two plain names asks the view of every schema's tables for both parts; any
// other dotted name is no table name (and is asked for whole, then refused).
TEST_F(ColumnResolution, SchemaQualifiedTableNames) {
  const struct {
    const char* table;
    int schema;
    std::string tail;
  } cases[] = {
      {"sales.emp", 5, "owner = upper('sales') and table_name = upper('emp')"},
      {"main.T", 4, "owner = upper('main') and table_name = upper('T')"},
      {".emp", 0, "table_name = upper('.emp')"},
      {"sales.", 0, "table_name = upper('sales.')"},
      {"a.b.c", 0, "table_name = upper('a.b.c')"},
      {"a b.c", 0, "table_name = upper('a b.c')"},
      {"\"Sales\".emp", 7, "real_owner = 'Sales' and table_name = upper('emp')"},
      {"sales.\"a.b\"", 5, "owner = upper('sales') and real_table_name = 'a.b'"},
      {"\"a.b\"", 0, "real_table_name = 'a.b'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(SchemaLength(c.table, Encoding::Utf8), c.schema);
    EXPECT_EQ(IsTableName(c.table, Encoding::Utf8), c.schema > 0 || c.table[0] == '"');
    EXPECT_STREQ(DictionaryQueryPrefix(c.table, Encoding::Utf8),
                 c.schema > 0 ? "select column_name,DATA_TYPE,real_column_name,real_table_name,"
                                "real_owner from all_tab_columns where "
                              : "select column_name,DATA_TYPE,real_column_name,real_table_name "
                                "from user_tab_columns where ");
    EXPECT_EQ(BuildFor(c.table, "all").text, Prefix + c.tail);
  }
}

// The query buffer sits in a larger array; the bytes after its 10,000 must stay as they were.
class QueryLimit : public ColumnResolution {
 protected:
  static constexpr int Canary = 64;
  char area[QueryBufferSize + Canary];
  char names[MaxColumns][ColumnNameSize] = {};

  void SetUp() override {
    ColumnResolution::SetUp();
    memset(area, 0x5A, sizeof area);
    memcpy(area, Prefix, sizeof Prefix);
  }
  void ExpectCanaryIntact() {
    for (int i = QueryBufferSize; i < QueryBufferSize + Canary; ++i)
      ASSERT_EQ(area[i], 0x5A) << "written " << i - QueryBufferSize << " bytes past the buffer";
  }
  int Fixed() const { return static_cast<int>(strlen(Prefix)); }
};

TEST_F(QueryLimit, AllColumnsQueryUpToTheLastByte) {
  // prefix + "table_name = upper('" + table + "')"
  const int around = Fixed() + 20 + 2;
  const std::string fits(MaxQueryBytes - around, 't');
  EXPECT_EQ(BuildDictionaryQuery(1, area, fits.c_str(), 1, names), 0);
  EXPECT_EQ(strlen(area), static_cast<size_t>(MaxQueryBytes));
  ExpectCanaryIntact();

  SetUp();
  const std::string over(MaxQueryBytes - around + 1, 't');
  EXPECT_EQ(BuildDictionaryQuery(1, area, over.c_str(), 1, names), -1);
  ExpectCanaryIntact();
}

TEST_F(QueryLimit, DoubledApostropheThatDoesNotFit) {
  // The doubled pair would take the last byte of text and the one after it.
  const std::string table = std::string(MaxQueryBytes - 1 - Fixed() - 20, 't') + "'";
  EXPECT_EQ(BuildDictionaryQuery(1, area, table.c_str(), 1, names), -1);
  ExpectCanaryIntact();

  SetUp();
  const std::string quotes(QueryBufferSize, '\'');
  EXPECT_EQ(BuildDictionaryQuery(0, area, quotes.c_str(), 1, names), -1);
  ExpectCanaryIntact();
}

TEST_F(QueryLimit, NameListThatDoesNotFit) {
  for (int i = 0; i < MaxColumns; ++i) memset(names[i], '\'', MaxColumnNameBytes);
  // Each name costs 10 + 2 * 49 bytes; 70 of them with a table of 2,500 bytes pass 9,999.
  const std::string table(2500, 't');
  EXPECT_EQ(BuildDictionaryQuery(0, area, table.c_str(), MaxColumns, names), -1);
  ExpectCanaryIntact();

  // Without the table's bulk the same list fits.
  SetUp();
  EXPECT_EQ(BuildDictionaryQuery(0, area, "t", MaxColumns, names), 0);
  EXPECT_LE(strlen(area), static_cast<size_t>(MaxQueryBytes));
  ExpectCanaryIntact();
}

}  // namespace
}  // namespace rowfeed

namespace rowfeed {
namespace {

// Names go into the INSERT unquoted: only plain identifiers may.
TEST(IsPlainName, Table) {
  const struct {
    const char* name;
    bool utf8;
    bool shiftJis;
  } cases[] = {
      {"EMP", true, true},
      {"emp_2024", true, true},
      {"_X", true, true},
      {"A$B", true, true},
      {"社員", true, true},                       // UTF-8 bytes
      {"\x95\x5c\x96\xbc", false, true},          // 表名 in Shift_JIS: a backslash as trail byte
      {"\x83\x66\x81\x5b\x83\x5e", false, true},  // データ: '[' as trail byte
      {"\x95", false, false},                     // a lead byte without its trail byte
      {"", false, false},
      {"2EMP", false, false},
      {"$A", false, false},
      {"A B", false, false},
      {"A;B", false, false},
      {"A--B", false, false},
      {"O'K", false, false},
      {"Q\"Q", false, false},
      {"T(X)", false, false},
      {"public.emp", false, false},
      {"T VALUES('EVIL')--", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainName(c.name, false), c.utf8) << c.name;
    EXPECT_EQ(IsPlainName(c.name, true), c.shiftJis) << c.name;
  }
}

}  // namespace
}  // namespace rowfeed

namespace rowfeed {
namespace {

// How a typed name is read: quoted names exact with "" for ", a comma between quotes part of
// the name, ASCII case alone folded when the real spelling is compared.
TEST(TypedNames, QuotedNames) {
  const struct {
    const char* typed;
    bool quoted;
    const char* unquoted;
  } cases[] = {
      {"\"Emp\"", true, "Emp"}, {"\"a\"\"b\"", true, "a\"b"}, {"\"x, y.z\"", true, "x, y.z"},
      {"\"\"\"\"", true, "\""}, {"\"\"", false, ""},          {"\"a", false, ""},
      {"a\"", false, ""},       {"\"a\"b\"", false, ""},      {"\"a\"\"", false, ""},
      {"\"\xff\"", false, ""},  {"Emp", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const int n = static_cast<int>(strlen(c.typed));
    EXPECT_EQ(IsQuotedName(c.typed, n, Encoding::Utf8), c.quoted);
    if (!c.quoted) continue;
    char out[ColumnNameSize];
    EXPECT_EQ(UnquoteName(c.typed, n, out, sizeof out), static_cast<int>(strlen(c.unquoted)));
    EXPECT_STREQ(out, c.unquoted);
    EXPECT_EQ(UnquoteName(c.typed, n, out, static_cast<int>(strlen(c.unquoted))), -1);
  }
  const char list[] = "a,\"b,c\",\"d\"\"e,f\",g";
  const char* const names[] = {"a", "\"b,c\"", "\"d\"\"e,f\"", "g", ""};
  for (int i = 0; i < 5; ++i) {
    int length = 0;
    const char* p = NthName(list, i, &length);
    EXPECT_EQ(std::string(p, static_cast<size_t>(length)), names[i]) << i;
  }
  EXPECT_EQ(SchemaLength("\"a.b\".\"c.d\"", Encoding::Utf8), 5);
  EXPECT_TRUE(IsTableName("\"Emp\"", Encoding::Utf8));
  EXPECT_FALSE(IsTableName("\"Emp", Encoding::Utf8));

  EXPECT_TRUE(EqualButAsciiCase("PRéNOM", "prénom", Encoding::Utf8));
  EXPECT_FALSE(EqualButAsciiCase("PRÉNOM", "prénom", Encoding::Utf8));
  EXPECT_FALSE(EqualButAsciiCase("EMP", "EMPQ", Encoding::Utf8));
  // ッ (0x83 0x62) and ッ with its trail byte upper-cased (0x83 0x42, which is B) differ.
  EXPECT_FALSE(EqualButAsciiCase("\x83\x62", "\x83\x42", Encoding::Cp932));
  EXPECT_TRUE(EqualButAsciiCase("a\x83\x62", "A\x83\x62", Encoding::Cp932));
}

}  // namespace
}  // namespace rowfeed
