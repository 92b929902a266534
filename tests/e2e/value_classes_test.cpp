// Every column type falls into one value class, so that no value is changed on its way in:
// character types quoted, numeric types bare only for a numeric literal, every other type
// quoted, and an empty value NULL for all but the character types.
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

const char* const kNone = nullptr;      // the type does not exist on that engine
const std::string kDomain = "domain ";  // a PostgreSQL type: a domain over what follows

std::string Date(const std::string& v) { return "to_date('" + v + "','YYYY/MM/DD HH24:MI:SS')"; }

struct ClassCase {
  const char* name;
  const char* sqliteType;  // as declared in SQLite
  const char* pgType;      // as declared in PostgreSQL (classic names mapped)
  std::string value;       // the CSV field
  std::string literal;     // the value as written in the statement
  std::string sqlite;      // quote(V) as sqlite3 shows it
  std::string pg;          // V as psql shows it
};

const std::vector<ClassCase> kCases = {
    // Codes with leading zeros stay as typed in every character type.
    {"NationalVarying", "NVARCHAR(7)", kNone, "0010001", "'0010001'", "'0010001'", ""},
    {"NationalCharacter", "NATIONAL CHARACTER(5)", kNone, "007", "'007'", "'007'", ""},
    {"VaryingCharacter", "VARYING CHARACTER(10)", kNone, "007", "'007'", "'007'", ""},
    {"CharacterEmpty", "VARYING CHARACTER(10)", kNone, "", "''", "''", ""},
    {"Varchar2Code", "VARCHAR2(10)", "VARCHAR2(10)", "0010001", "'0010001'", "'0010001'",
     "0010001"},
    {"DomainOverVarchar", kNone, "domain varchar(7)", "0010001", "'0010001'", "", "0010001"},
    {"NameType", kNone, "name", "007", "'007'", "", "007"},
    // No declared type or BLOB: kept as given, as the sqlite3 shell's .import keeps it.
    {"Untyped", "", kNone, "007", "'007'", "'007'", ""},
    {"UntypedEmpty", "", kNone, "", "NULL", "NULL", ""},
    {"Blob", "BLOB", kNone, "5", "'5'", "'5'", ""},
    // Numeric types: as today.
    {"NumberLeadingZeros", "NUMBER", "NUMBER", "007", "007", "7", "7"},
    {"NumberNegative", "NUMBER", "NUMBER", "-2.5", "-2.5", "-2.5", "-2.5"},
    {"NumberText", "NUMBER", kNone, "1.2.3", "'1.2.3'", "'1.2.3'", ""},
    {"NumberEmpty", "NUMBER", "NUMBER", "", "NULL", "NULL", "<NULL>"},
    {"Integer", "INTEGER", "integer", "12", "12", "12", "12"},
    {"IntegerExponent", "INTEGER", "integer", "1e3", "1e3", "1000", "1000"},
    {"IntegerEmpty", "INTEGER", "integer", "", "NULL", "NULL", "<NULL>"},
    {"Float", "FLOAT", "FLOAT", "1e3", "1e3", "1000.0", "1000"},
    {"DomainOverInteger", kNone, "domain integer", "007", "007", "", "7"},
    // SQLite gives STRING numeric affinity: it keeps a number there as a number.
    {"SqliteString", "STRING", kNone, "007", "007", "7", ""},
    // Every other type: quoted, which both engines convert to the column's type.
    {"Boolean", kNone, "boolean", "1", "'1'", "", "t"},
    {"BooleanEmpty", kNone, "boolean", "", "NULL", "", "<NULL>"},
    {"Jsonb", kNone, "jsonb", "5", "'5'", "", "5"},
    {"Time", kNone, "time", "0930", "'0930'", "", "09:30:00"},
    {"Interval", kNone, "interval", "5", "'5'", "", "00:00:05"},
    {"TimestampDigits", "TIMESTAMP", "TIMESTAMP", "20240105", "'20240105'", "20240105",
     "2024-01-05 00:00:00"},
    {"TimestampEmpty", "TIMESTAMP", "TIMESTAMP", "", "NULL", "NULL", "<NULL>"},
    {"DateEmpty", "DATE", "DATE", "", "NULL", "NULL", "<NULL>"},
    // A date both engines' to_date read alike.
    {"DateDashes", "DATE", "DATE", "2024-01-05", Date("2024-01-05"), "'2024-01-05 00:00:00'",
     "2024-01-05"},
    {"DateBlanksAndPoints", "DATE", "DATE", " 2024.1.5  7:08:09 ", Date(" 2024.1.5  7:08:09 "),
     "'2024-01-05 07:08:09'", "2024-01-05"},
};

struct Param {
  Engine engine;
  ClassCase c;
};

void PrintTo(const Param& p, std::ostream* os) { *os << EngineName(p.engine) << " " << p.c.name; }

std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (const ClassCase& c : kCases) {
    if (c.sqliteType != kNone) params.push_back({Engine::SQLite, c});
  }
  for (const ClassCase& c : kCases) {
    if (c.pgType != kNone) params.push_back({Engine::PostgreSQL, c});
  }
  return params;
}

class ValueClasses : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// Drops a PostgreSQL domain, and the column that uses it, when the test ends.
struct DomainDrop {
  std::string name;
  ~DomainDrop() {
    if (!name.empty()) Psql("drop domain if exists " + name + " cascade;");
  }
};

TEST_P(ValueClasses, StatementTextAndStoredValue) {
  const Engine engine = GetParam().engine;
  const ClassCase& c = GetParam().c;
  TempDir dir;
  Target db(engine, dir);
  const std::string table = db.Name("vc");
  std::string type = db.pg() ? c.pgType : c.sqliteType;
  DomainDrop domain;
  if (type.compare(0, kDomain.size(), kDomain) == 0) {
    domain.name = table + "_d";
    db.Exec("create domain " + domain.name + " as " + type.substr(kDomain.size()) + ";");
    type = domain.name;
  }
  db.Create(table, "ID NUMBER, V " + type);
  WriteFile(dir / "in.csv", "1," + c.value + "\n");

  Result r = RunRowfeed(dir.path(), db.Args(table, "id,v"));

  EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
            Entry(1, "insert into " + table + "(ID,V) values(1," + c.literal + ")"));
  EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(
      db.Query(db.pg() ? "select V from " + table + ";" : "select quote(V) from " + table + ";"),
      (db.pg() ? c.pg : c.sqlite) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, ValueClasses, ::testing::ValuesIn(AllParams()),
                         [](const auto& info) {
                           return EngineName(info.param.engine) + "_" + info.param.c.name;
                         });

}  // namespace
}  // namespace e2e
