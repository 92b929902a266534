// What a run opens without being told: the default database rowfeed.db with the side files
// SQLite reads beside it, and the folder's lock; and what a database's schema may call.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "accounts.h"
#include "harness.h"

namespace e2e {
namespace {

const std::string kLinked =
    "既定のデータベースrowfeed.dbがシンボリックリンクか、ほかの名前（ハードリンク）もあるファイル"
    "です。このファイルを使う場合は、サービス名に明示的に指定してください。\n";
std::string SideFile(const std::string& name) {
  return "既定のデータベースのファイル" + name +
         "が、自分（またはroot）のリンクが一つだけの通常のファイルでないか、ほかの利用者も書き込"
         "めます。このファイルを確かめて削除するか、自分だけが書き込めるフォルダのデータベースをサ"
         "ービス名に指定してください。\n";
}
const std::string kLockNotOwn =
    "このフォルダの.rowfeed.lockが自分の通常のファイルではないため、ロックできません。\n";
const std::vector<std::string> kImplicit = {"", "", "T", "all", "in.csv"};

// ---------------------------------------------------------------------------------------------
// The user's own folder: what the name rowfeed.db and its side files may be

struct Shape {
  const char* name;
  std::string script;  // run in the folder, which holds rowfeed.db and other.db, both 0600
  std::string out;     // the console; empty: the load goes on
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class DefaultDatabaseShape : public ::testing::TestWithParam<Shape> {};

TEST_P(DefaultDatabaseShape, RefusedUnlessItIsOneFileOfTheUsers) {
  const Shape& c = GetParam();
  TempDir dir;
  for (const char* db : {"rowfeed.db", "other.db"}) {
    SqliteExec(dir / db, "create table T (ID NUMBER, V VARCHAR2(5));");
    ASSERT_EQ(chmod((dir / db).c_str(), 0600), 0);
  }
  WriteFile(dir / "in.csv", "1,a\n2,b\n");
  const Result setup = RunProgram("/bin/sh", {"-c", c.script}, dir.path());
  ASSERT_EQ(setup.exitCode, 0) << Describe(setup);

  const Result r = RunRowfeed(dir.path(), kImplicit);
  const bool loads = c.out.empty();
  EXPECT_EQ(r.out, loads ? text::SmallLoad(2) : c.out) << Describe(r);
  EXPECT_EQ(r.exitCode, loads ? 0 : 255);
  EXPECT_EQ(SqliteQuery(dir / "other.db", "select count(*) from T;"), "0\n");
  if (!loads) {
    struct stat info;
    if (lstat((dir / "rowfeed.db").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      EXPECT_EQ(SqliteQuery(dir / "rowfeed.db", "select count(*) from T;"), "0\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultDatabaseShape,
    ::testing::Values(
        Shape{"SymlinkToOwnDatabase", "rm rowfeed.db && ln -s other.db rowfeed.db", kLinked},
        Shape{"HardLinkToOwnDatabase", "rm rowfeed.db && ln other.db rowfeed.db", kLinked},
        Shape{"WritableWal", ": > rowfeed.db-wal && chmod 666 rowfeed.db-wal",
              SideFile("rowfeed.db-wal")},
        Shape{"ShmLinkedToOwnFile", "ln -s other.db rowfeed.db-shm", SideFile("rowfeed.db-shm")},
        Shape{"JournalWithTwoNames", ": > j && chmod 600 j && ln j rowfeed.db-journal",
              SideFile("rowfeed.db-journal")},
        // What a run that was killed leaves: the user's own side files, used as they are.
        Shape{"OwnLeftShm", ": > rowfeed.db-shm && chmod 600 rowfeed.db-shm", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder where the lock's name is a folder has no lock for the run to take.
TEST(FolderLockName, FolderIsRefused) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER");
  WriteFile(dir / "in.csv", "1\n");
  ASSERT_EQ(mkdir((dir / ".rowfeed.lock").c_str(), 0700), 0);
  const Result r = RunRowfeed(dir.path(), db.Args("T", "all"));
  EXPECT_EQ(r.out, kLockNotOwn) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
}

// ---------------------------------------------------------------------------------------------
// A schema that calls rowfeed's functions where SQLite resolves it as it reads the schema

struct SchemaCall {
  const char* name;
  const char* object;  // the schema row rewritten
  const char* sql;     // its new text
};
void PrintTo(const SchemaCall& c, std::ostream* os) { *os << c.name; }

class SchemaTimeCall : public ::testing::TestWithParam<SchemaCall> {};

TEST_P(SchemaTimeCall, RefusedBeforeAnyRow) {
  const SchemaCall& c = GetParam();
  TempDir dir;
  const std::string db = dir / "t.db";
  // The sqlite3 shell has no to_date: the call goes in as the schema's text.
  SqliteExec(db,
             "create table T (ID NUMBER, D DATE); create index i on T(D);"
             "pragma writable_schema=on; update sqlite_schema set sql='" +
                 std::string(c.sql) + "' where name='" + c.object + "';");
  WriteFile(dir / "in.csv", "1,2024/01/02 03:04:05\n");
  const Result r = RunRowfeed(dir.path(), {"", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.out,
            "malformed database schema (" + std::string(c.object) + ") - unsafe use of to_date()\n")
      << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(SqliteQuery(db, "select count(*) from T;"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaTimeCall,
    ::testing::Values(SchemaCall{"Check", "T",
                                 "CREATE TABLE T (ID NUMBER, D DATE "
                                 "CHECK (to_date(D, ''YYYY/MM/DD HH24:MI:SS'') IS NOT NULL))"},
                      SchemaCall{"GeneratedColumn", "T",
                                 "CREATE TABLE T (ID NUMBER, D DATE, "
                                 "G AS (to_date(D, ''YYYY/MM/DD HH24:MI:SS'')))"},
                      SchemaCall{"IndexExpression", "i",
                                 "CREATE INDEX i ON T(to_date(D, ''YYYY/MM/DD HH24:MI:SS''))"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Another account's files in a shared folder

struct Planted {
  const char* name;
  std::string script;   // the attacker's, in the shared folder; $A the attacker's own folder
  bool victimDatabase;  // the victim's own rowfeed.db is there, 0644
  std::string out;
};
void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedBesideTheDefault : public ::testing::TestWithParam<Planted> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as two other accounts";
    ASSERT_TRUE(Account(kVictim, &victim_.uid, &victim_.gid)) << "cannot make " << kVictim;
    ASSERT_TRUE(Account(kAttacker, &attacker_.uid, &attacker_.gid)) << "cannot make " << kAttacker;
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(theirs_.c_str(), 0755), 0);
    ASSERT_EQ(std::system(("chown " + std::string(kAttacker) + ": " + theirs_).c_str()), 0);
  }

  User victim_, attacker_;
  TempDir top_;
  std::string shared_ = top_ / "shared";
  std::string theirs_ = top_ / "attacker";
};

// A sticky folder whose files the attacker made writable by all: taken without being named,
// nothing of the victim's goes into them.
TEST_P(PlantedBesideTheDefault, IsRefusedAndGetsNoRow) {
  const Planted& p = GetParam();
  ASSERT_TRUE(attacker_.Shell("sqlite3 \"" + theirs_ +
                                  "/evil.db\" 'create table T (ID NUMBER, V VARCHAR2(5));' && "
                                  "chmod 666 \"" +
                                  theirs_ + "/evil.db\"",
                              theirs_));
  ASSERT_TRUE(victim_.Shell("printf '1,a\\n2,b\\n' > in.csv", shared_));
  if (p.victimDatabase) {
    ASSERT_TRUE(victim_.Shell(
        "sqlite3 rowfeed.db 'create table T (ID NUMBER, V VARCHAR2(5));' && chmod 644 rowfeed.db",
        shared_));
  }
  ASSERT_TRUE(attacker_.Shell("A='" + theirs_ + "'; " + p.script, shared_));

  const Result r = victim_.Run(ROWFEED_BIN, kImplicit, shared_);
  EXPECT_EQ(r.out, p.out) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(SqliteQuery(theirs_ + "/evil.db", "select count(*) from T;"), "0\n");
  if (p.victimDatabase) {
    EXPECT_EQ(SqliteQuery(shared_ + "/rowfeed.db", "select count(*) from T;"), "0\n");
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    struct stat info;
    const std::string side = shared_ + "/rowfeed.db" + suffix;
    if (lstat(side.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      EXPECT_EQ(info.st_uid, attacker_.uid) << side;
      EXPECT_EQ(info.st_size, 0) << side << ": the victim wrote into it";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedBesideTheDefault,
    ::testing::Values(
        Planted{"WalAndShm", "touch rowfeed.db-wal rowfeed.db-shm", true,
                SideFile("rowfeed.db-wal")},
        Planted{"Journal", "touch rowfeed.db-journal", true, SideFile("rowfeed.db-journal")},
        Planted{"ShmNotWritableByOthers", "touch rowfeed.db-shm && chmod 644 rowfeed.db-shm", true,
                SideFile("rowfeed.db-shm")},
        // Followed, the link would reach a file that only the check's stat could not see under
        // fs.protected_symlinks=1; the name is not followed at all.
        Planted{"SymlinkToTheirDatabase", "ln -s \"$A/evil.db\" rowfeed.db", false, kLinked}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
