// Column lists of the command line against the dictionary view, on both engines.
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// Runs the loader once for each pairing of an engine with a column list, and judges the run by its
// console output, exit code, log file and the rows left in the table. Cases() holds the
// expectations, AllParams() crosses them with the engines, and one test body follows either the
// refusal path or the load path. A second fixture covers names with an apostrophe, which need
// tables created with quoted identifiers. Both create the table and the input file before the run,
// since the loader gets only their names.
const std::string kJan5 = "to_date('2024/01/05','YYYY/MM/DD HH24:MI:SS')";

// How the table name is typed on the command line. The real table is created in every case, so
// after a refusal it can be queried to show that nothing was loaded.
enum class TableArg { AsCreated, UpperCase, Missing, Dotted, Huge };

// A non-empty refusal selects the refusal path, where tail and rows are not read. The table member
// comes last with a default, so most cases can leave it out.
struct ListCase {
  const char* name;
  std::string columns;  // the column argument
  std::string csv;
  // Appended directly to the typed table name, so it carries its own separator: " values(...)" for
  // all columns, "(ID,NAME) values(...)" for a list.
  std::string tail;     // the statement after its table name, when the file loads
  std::string rows;     // ID|NAME|HIRED after the load
  std::string refusal;  // the whole console output, when the run is refused
  TableArg table = TableArg::AsCreated;
};

// Names("id", 3) gives "id,id,id"; a count of 0 gives an empty string.
std::string Names(const std::string& name, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + name;
  return s;
}

// Built when the tests are registered, after every constant of the harness exists.
std::vector<ListCase> Cases() {
  // In the refusals, the first Mismatch number is the field count of the CSV line and the second
  // the number of distinct columns found: "ID,ID" against "5,6" gives 2 and 1. Equal counts let a
  // load proceed even with a name left over, as "id,name,nope" with two fields shows. The pairs
  // 70/71 names and 49/50 bytes sit on either side of a limit.
  return {
      {"AllLower", "all", "1,Ann,2024/01/05\n", " values(1,'Ann'," + kJan5 + ")",
       "1|Ann|2024-01-05\n", ""},
      {"AllUpper", "ALL", "1,Ann,2024/01/05\n", " values(1,'Ann'," + kJan5 + ")",
       "1|Ann|2024-01-05\n", ""},
      {"AllMixedCaseIsAName", "All", "1,Ann,2024/01/05\n", "", "",
       text::Mismatch(3, 0) + "列がありません：All\n"},
      {"LowerCaseInOtherOrder", "hired,id,name", "2024/01/05,1,Ann\n",
       "(HIRED,ID,NAME) values(" + kJan5 + ",1,'Ann')", "1|Ann|2024-01-05\n", ""},
      {"Subset", "name,id", "Bob,2\n", "(NAME,ID) values('Bob',2)", "2|Bob|<NULL>\n", ""},
      {"TwiceWithOneField", "ID,ID", "5\n", "(ID) values(5)", "5|<NULL>|<NULL>\n", ""},
      // The three classic lines, then the cause.
      {"TwiceWithTwoFields", "ID,ID", "5,6\n", "", "",
       text::Mismatch(2, 1) + "列名が重複しています：ID\n"},
      {"BlankAfterComma", "id, name", "5,x\n", "", "",
       text::Mismatch(2, 1) +
           "列名に空白があります：「 name」（列名と列名はカンマだけで区切ってください）\n"},
      {"TrailingComma", "id,", "5,x\n", "", "",
       text::Mismatch(2, 1) + "2番目の列名が空です。カンマが余分ではありませんか。\n"},
      {"EmptyList", "", "5\n", "", "",
       text::Mismatch(1, 0) + "1番目の列名が空です。カンマが余分ではありませんか。\n"},
      {"MistypedName", "id,nmae", "5,x\n", "", "", text::Mismatch(2, 1) + "列がありません：nmae\n"},
      {"TwoMistypedNames", "idd,nmae", "5,x\n", "", "",
       text::Mismatch(2, 0) + "列がありません：idd\n列がありません：nmae\n"},
      {"MoreNamesThanFields", "id,name,nope", "1,Ann\n", "(ID,NAME) values(1,'Ann')",
       "1|Ann|<NULL>\n", ""},
      // Two rows found for two fields, but the second slot names no column.
      {"UnknownNameAmongTheFirst", "id,nope,name", "1,Ann\n", "", "", text::ColumnNotFound("NOPE")},
      {"TableTypedInUpperCase", "all", "3,Cy,2024/01/05\n", " values(3,'Cy'," + kJan5 + ")",
       "3|Cy|2024-01-05\n", "", TableArg::UpperCase},
      {"UnknownTable", "all", "1\n", "", "",
       text::Mismatch(1, 0) + "表が見つかりません：nosuch_table\n", TableArg::Missing},
      {"UnknownTableWithADot", "id", "1\n", "", "",
       text::Mismatch(1, 0) + "表が見つかりません：nosuch.cs\n", TableArg::Dotted},
      {"SeventyNames", Names("id", 70), "4\n", "(ID) values(4)", "4|<NULL>|<NULL>\n", ""},
      {"SeventyOneNames", Names("id", 71), "4\n", "", "", text::kTooManyNames},
      {"NameOfFortyNineBytes", std::string(49, 'N'), "1\n", "", "",
       text::Mismatch(1, 0) + "列がありません：" + std::string(49, 'N') + "\n"},
      {"NameOfFiftyBytes", std::string(50, 'N'), "1\n", "", "",
       text::ColumnNameTooLong(std::string(50, 'N'))},
      {"QueryOverTheLimit", "all", "1\n", "", "", text::kQueryTooLong, TableArg::Huge},
  };
}

struct Param {
  Engine engine;
  ListCase c;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Param.
void PrintTo(const Param& p, std::ostream* os) { *os << EngineName(p.engine) << " " << p.c.name; }

std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
    // Each case is copied into its Param, because the vector from Cases() lives only as long as
    // this loop.
    for (const ListCase& c : Cases()) params.push_back({e, c});
  }
  return params;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return s;
}

class ColumnList : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(ColumnList, ResolvesOrRefuses) {
  const ListCase& c = GetParam().c;
  // Declared before the Target so that it is destroyed after it.
  TempDir dir;
  Target db(GetParam().engine, dir);
  const std::string table = db.Name("cs");
  db.Create(table, "ID NUMBER, NAME VARCHAR2(20), HIRED DATE");
  std::string typed = table;
  if (c.table == TableArg::UpperCase) typed = Upper(table);
  if (c.table == TableArg::Missing) typed = "nosuch_table";
  if (c.table == TableArg::Dotted) typed = "nosuch.cs";
  if (c.table == TableArg::Huge) typed = std::string(9990, 'x');
  WriteFile(dir / "in.csv", c.csv);

  Result r = RunRowfeed(dir.path(), db.Args(typed, c.columns));

  // Reads the table by its real name, not the typed one, so the query also works when the typed
  // name matches nothing.
  const std::string rows =
      db.Query("select ID, NAME, " + db.DateText("HIRED") + " from " + table + " order by ID;");
  if (!c.refusal.empty()) {
    EXPECT_EQ(r.out, c.refusal) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
    EXPECT_EQ(rows, "");
    return;
  }
  // Every case that loads has exactly one CSV line, hence the 1 here and in the log entry.
  EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  // The log keeps the table name as typed, while listed columns appear in upper case: "name,id" is
  // logged as "(NAME,ID)".
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entry(1, "insert into " + typed + c.tail));
  EXPECT_EQ(rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Engines, ColumnList, ::testing::ValuesIn(AllParams()),
                         [](const auto& info) {
                           // googletest requires unique names made of letters, digits and
                           // underscores, so a new case name must keep to that.
                           return EngineName(info.param.engine) + "_" + info.param.c.name;
                         });

// An apostrophe in a typed name is doubled in the dictionary query, so the table or column
// is found; an INSERT cannot carry that name unquoted, so the run stops before the load.
class Apostrophes : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(Apostrophes, InTableName) {
  TempDir dir;
  Target db(GetParam(), dir);
  // On PostgreSQL only an all-lower-case name is found under its upper-case form.
  const std::string table = db.pg() ? db.Name("o'neil") : "o'neil";
  // The double quotes preserve both the apostrophe and the letter case. On SQLite the table is
  // created as O'NEIL but typed as o'neil, so the lookup must also bridge the case.
  const std::string quoted = "\"" + (db.pg() ? table : std::string("O'NEIL")) + "\"";
  db.CreateQuoted(quoted, quoted, "ID NUMBER");
  WriteFile(dir / "in.csv", "1\n");
  Result r = RunRowfeed(dir.path(), db.Args(table, "all"));
  EXPECT_EQ(r.out, text::TableNameNotPlain(table)) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_FALSE(ReadFile(dir / "rowfeed.log").has_value());
}

TEST_P(Apostrophes, InColumnName) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string table = db.Name("ap");
  db.Create(table, db.pg() ? "\"i'd\" NUMBER" : "\"I'D\" NUMBER");
  WriteFile(dir / "in.csv", "1\n");
  Result r = RunRowfeed(dir.path(), db.Args(table, "i'd"));
  // The message shows the upper-case form although i'd was typed; the table refusal above repeats
  // the name as typed.
  EXPECT_EQ(r.out, text::ColumnNameNotPlain("I'D")) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_FALSE(ReadFile(dir / "rowfeed.log").has_value());
}

INSTANTIATE_TEST_SUITE_P(Engines, Apostrophes,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

}  // namespace
}  // namespace e2e
