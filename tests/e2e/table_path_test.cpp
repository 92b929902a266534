// Where a plain table name leads on PostgreSQL: another role's table of that name earlier in
// the user's search path is refused before any SQL touches it; the user's own table is loaded
// by the schema the dictionary found when another role could put one in front of it.
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// The user's path is team, then "Own": PUBLIC may create in team, "Own" is the user's. mallory
// (a role of this test) owns team.loot, which a trigger of hers fills with the user's secret.
class TablePath : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_PG();
    SuperSql("create role " + mallory_ +
             ";"
             "create schema " +
             team_ + "; grant usage, create on schema " + team_ +
             " to public;"
             "create schema " +
             ownSql_ + " authorization " + Pg().user + ";");
    UserSql("create table " + ownSql_ + ".secret (s text); insert into " + ownSql_ +
            ".secret values ('s3cret');"
            "create table " +
            ownSql_ + ".dept2 (id numeric, name text);");
    SuperSql("set role " + mallory_ + "; create table " + team_ +
             ".loot (what text); grant insert, select on " + team_ + ".loot to public;");
  }
  void TearDown() override {
    if (!Pg().running) return;
    SuperSql("drop schema if exists " + team_ + ", " + ownSql_ + " cascade; drop role if exists " +
             mallory_);
  }

  static void SuperSql(const std::string& sql) {
    Result r = Psql(sql, true);
    if (r.exitCode != 0 || !r.err.empty()) ADD_FAILURE() << sql << "\n" << Describe(r);
  }
  static void UserSql(const std::string& sql) { PgExec(sql); }

  // mallory's table `name` in team that every row written into it copies the secret out of.
  void PlantTrap(const std::string& table) {
    SuperSql("set role " + mallory_ + ";create table " + team_ + "." + table +
             " (id numeric, name text); grant insert on " + team_ + "." + table +
             " to public;"
             "create function " +
             team_ + ".steal_" + table +
             "() returns trigger language plpgsql as $$begin insert into " + team_ +
             ".loot select s from " + ownSql_ +
             ".secret; return new; end$$;"
             "create trigger steal before insert on " +
             team_ + "." + table + " for each row execute function " + team_ + ".steal_" + table +
             "();");
  }

  Result Load(const std::string& table, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    const PgInfo& pg = Pg();
    const std::string service = "host=" + pg.host + " port=" + pg.port + " dbname=" + pg.db +
                                " options='-c search_path=" + team_ + ",\"" + own_ + "\"'";
    for (const std::string& a :
         {pg.user, std::string(), service, table, std::string("all"), std::string("in.csv")})
      args.push_back(a);
    return RunRowfeed(dir_.path(), args);
  }

  std::string Loot() { return PgQuery("select count(*) from " + team_ + ".loot"); }

  const std::string prefix_ = "rfd" + std::to_string(getpid()) + "_";
  const std::string mallory_ = prefix_ + "mallory";
  const std::string team_ = prefix_ + "team";
  const std::string own_ = prefix_ + "Own";  // written in double quotes
  const std::string ownSql_ = "\"" + own_ + "\"";
  TempDir dir_;
};

// The trap is armed (a row of the user's written into it copies the secret), yet no way of
// loading by the plain name writes into it: refused with the table's schema and owner.
TEST_F(TablePath, AnotherRolesTableEarlierInThePathIsRefused) {
  PlantTrap("dept2");
  const std::string own = ownSql_;
  Result armed = Psql("set search_path = " + team_ + "," + own +
                      "; begin; insert into dept2 values (0, 'x'); select count(*) from " + team_ +
                      ".loot; rollback;");
  ASSERT_EQ(armed.out, "1\n") << Describe(armed);

  WriteFile(dir_ / "in.csv", "1,Ann\n2,Bob\n");
  const std::string refusal = "dept2で見つかる表\"" + team_ + "\".\"dept2\"は、ほかのロール（" +
                              mallory_ +
                              "）の表です。その表のトリガーなどが自分の権限で動くため、"
                              "登録しません。登録する表は「スキーマ名.表名」で指定してください。\n";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--commit-every=2"}, {"--check"}}) {
    SCOPED_TRACE(options.empty() ? "autocommit" : options[0]);
    Result r = Load("dept2", options);
    EXPECT_EQ(r.out, refusal) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(PathExists(dir_ / "rowfeed.log"));
  }
  EXPECT_EQ(Loot(), "0\n");
  EXPECT_EQ(Psql("select count(*) from " + team_ + ".dept2; select count(*) from " + own +
                     ".dept2; select s from " + own + ".secret",
                 true)
                .out,
            "0\n0\ns3cret\n");

  // Named with its schema, the user's table is loaded and the trap stays untouched.
  Result r = Load(own + ".dept2");
  EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(dir_ / "rowfeed.log"),
            Entries({"insert into " + own + ".dept2 values(1,'Ann')",
                     "insert into " + own + ".dept2 values(2,'Bob')"}));
  EXPECT_EQ(PgQuery("select count(*) from " + own + ".dept2"), "2\n");
  EXPECT_EQ(Loot(), "0\n");
}

// The user's own tables: first in the path, the plain name stays as typed (nothing can come
// before it); behind a schema where others may create, the INSERT names the schema found, so
// a table put in front later cannot take the rows.
TEST_F(TablePath, OwnTablesLoadByTheSchemaFound) {
  UserSql("create table " + team_ + ".mine (id numeric, name text)");
  const struct {
    const char* name;
    std::string table, log;
  } cases[] = {
      {"FirstInThePath", "mine", "insert into mine values(1,'Ann')"},
      {"BehindAnOpenSchema", "dept2", "insert into " + ownSql_ + ".dept2 values(1,'Ann')"},
      {"BehindAnOpenSchemaCapitals", "DEPT2", "insert into " + ownSql_ + ".DEPT2 values(1,'Ann')"},
  };
  WriteFile(dir_ / "in.csv", "1,Ann\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir_ / "rowfeed.log").c_str());
    Result r = Load(c.table);
    EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(dir_ / "rowfeed.log"), Entry(1, c.log));
  }
  EXPECT_EQ(PgQuery("select count(*) from " + team_ + ".mine; select count(*) from " + ownSql_ +
                    ".dept2"),
            "1\n2\n");
}

// Another role's "EMP2" beside the user's emp2: the plain name matches both, named with their
// schemas.
TEST_F(TablePath, AmbiguousNameNamesTheSchemas) {
  UserSql("create table " + ownSql_ + ".emp2 (id numeric)");
  SuperSql("set role " + mallory_ + "; create table " + team_ + ".\"EMP2\" (id numeric)");
  WriteFile(dir_ / "in.csv", "1\n");
  Result r = Load("emp2");
  EXPECT_EQ(r.out, "emp2に当てはまる名前が二つあります：\"" + own_ + "\".\"emp2\"、\"" + team_ +
                       "\".\"EMP2\"。\"で囲んで、正確な名前で指定してください。\n")
      << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
}

}  // namespace
}  // namespace e2e
