// The statement log is the program's own file: another local user who can write to the working
// folder can neither redirect it, nor read it, nor block the run. Run with two accounts, a
// victim and an attacker, made by the suite's setup when the tests run as root.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "accounts.h"
#include "harness.h"

namespace e2e {
namespace {

const std::string kNotRemoved = "前回のLOGファイル(rowfeed.log)を削除できません。\n";
const std::string kLockNotOwn =
    "このフォルダの.rowfeed.lockが自分の通常のファイルではないため、ロックできません。\n";
const std::string kDefaultNotOwn =
    "既定のデータベースrowfeed.dbが自分（またはroot）のファイルでないか、ほかの利用者も書き込めま"
    "す。このファイルを使う場合は、サービス名に明示的に指定してください。\n";

class StatementLogAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as two other accounts";
    ASSERT_TRUE(Account(kVictim, &victim_.uid, &victim_.gid)) << "cannot make " << kVictim;
    ASSERT_TRUE(Account(kAttacker, &attacker_.uid, &attacker_.gid)) << "cannot make " << kAttacker;
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    for (const std::string& d : {own_, theirs_}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    WriteFile(own_ + "/secret", "the victim's own\n");
    WriteFile(own_ + "/in.csv", csv_);
    SqliteExec(own_ + "/t.db", "create table T (ID NUMBER, V VARCHAR2(5));");
    ASSERT_EQ(std::system(("chown -R " + std::string(kVictim) + ": " + own_).c_str()), 0);
    WriteFile(theirs_ + "/catch", "");
    ASSERT_EQ(chmod((theirs_ + "/catch").c_str(), 0666), 0);
    ASSERT_EQ(std::system(("chown -R " + std::string(kAttacker) + ": " + theirs_).c_str()), 0);
    ASSERT_EQ(chmod(theirs_.c_str(), 0755), 0);
  }

  // The shared folder: world-writable, sticky or not.
  void Share(bool sticky) {
    ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared_.c_str(), sticky ? 01777 : 0777), 0);
  }

  std::vector<std::string> Args() const {
    return {"", "", own_ + "/t.db", "T", "all", own_ + "/in.csv"};
  }
  std::string Rows() { return SqliteQuery(own_ + "/t.db", "select count(*) from T;"); }
  void ExpectVictimUntouched() {
    EXPECT_EQ(ReadFile(own_ + "/secret"), "the victim's own\n");
    EXPECT_FALSE(PathExists(own_ + "/created"));
  }

  User victim_, attacker_;
  TempDir top_;
  std::string own_ = top_ / "victim";
  std::string theirs_ = top_ / "attacker";
  std::string shared_ = top_ / "shared";
  std::string csv_ = "1,a\n2,b\n";
};

struct Plant {
  const char* name;
  std::string script;  // run by the attacker in the shared folder; $V the victim's folder
  std::string left;    // what rowfeed.log holds afterwards when it is still the attacker's
};

std::vector<Plant> Plants() {
  return {
      {"Fifo", "mkfifo -m 666 rowfeed.log", ""},
      {"DanglingSymlink", "ln -s \"$V/created\" rowfeed.log", ""},
      {"SymlinkToVictimFile", "ln -s \"$V/secret\" rowfeed.log", ""},
      {"ForgedFile", "printf 'No1\\n' > rowfeed.log && chmod 666 rowfeed.log", "No1\n"},
  };
}

// A sticky folder: the victim may not remove the attacker's name, and says so; nothing is
// written, opened or blocked on.
TEST_F(StatementLogAttack, PlantedNameInAStickyFolderIsRefused) {
  Share(true);
  for (const Plant& p : Plants()) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(attacker_.Shell("V='" + own_ + "'; rm -f rowfeed.log; " + p.script, shared_));
    RunOptions options;
    options.timeoutSeconds = 20;
    const Result r = victim_.Run(ROWFEED_BIN, Args(), shared_, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, kNotRemoved) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(Rows(), "0\n");
    ExpectVictimUntouched();
    struct stat info;
    ASSERT_EQ(lstat((shared_ + "/rowfeed.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, attacker_.uid);
    if (S_ISREG(info.st_mode)) {
      EXPECT_EQ(ReadFile(shared_ + "/rowfeed.log"), p.left);
    }
  }
}

// Reject files of another user's in a sticky folder: a load that may reject nothing never
// writes them and is not held up by them; one with --max-errors is refused, naming the file's
// owner and what to do. The planted files stay the attacker's, as they were.
TEST_F(StatementLogAttack, PlantedRejectFilesInAStickyFolder) {
  Share(true);
  struct Case {
    const char* name;
    std::string script;
    const char* named;  // the file the refusal names
  };
  const Case cases[] = {
      {"ForgedPair", "printf '9,x\\n' > rowfeed.bad; printf 'old\\n' > rowfeed.err", "rowfeed.bad"},
      {"LinkedList", "ln -s \"$V/secret\" rowfeed.bad", "rowfeed.bad"},
      {"FifoReasons", "mkfifo -m 666 rowfeed.err", "rowfeed.err"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(attacker_.Shell("V='" + own_ + "'; rm -f rowfeed.*; " + c.script, shared_));
    SqliteExec(own_ + "/t.db", "delete from T;");
    RunOptions options;
    options.timeoutSeconds = 20;
    const Result loaded = victim_.Run(ROWFEED_BIN, Args(), shared_, options);
    EXPECT_EQ(loaded.out, text::SmallLoad(2)) << Describe(loaded);
    EXPECT_EQ(loaded.exitCode, 0);
    EXPECT_EQ(Rows(), "2\n");

    std::vector<std::string> args = Args();
    args.insert(args.begin(), "--max-errors=5");
    const Result refused = victim_.Run(ROWFEED_BIN, args, shared_, options);
    EXPECT_EQ(refused.out, std::string("前回の") + c.named + "は別の利用者（" + kAttacker +
                               "）のファイルのため、名前を変えることも削除することもできません。"
                               "--max-errorsを指定するには、その利用者に削除してもらうか、"
                               "自分だけが書き込めるフォルダで実行してください。\n")
        << Describe(refused);
    EXPECT_EQ(refused.exitCode, 255);
    EXPECT_EQ(Rows(), "2\n");
    struct stat info;
    ASSERT_EQ(lstat((shared_ + "/" + c.named).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, attacker_.uid);
    ExpectVictimUntouched();
  }
}

// A folder without the sticky bit: the planted name is removed and the log is a new file of the
// victim's, with the entries of this run only.
TEST_F(StatementLogAttack, PlantedNameInAPlainSharedFolderIsReplaced) {
  Share(false);
  for (const Plant& p : Plants()) {
    SCOPED_TRACE(p.name);
    SqliteExec(own_ + "/t.db", "delete from T;");
    ASSERT_TRUE(attacker_.Shell("V='" + own_ + "'; rm -f rowfeed.log; " + p.script, shared_));
    RunOptions options;
    options.timeoutSeconds = 20;
    std::vector<std::string> args = {"-c", "umask 000; exec \"$0\" \"$@\"", ROWFEED_BIN};
    for (const std::string& a : Args()) args.push_back(a);
    const Result r = victim_.Run("/bin/sh", args, shared_, options);
    EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Rows(), "2\n");
    ExpectVictimUntouched();
    struct stat info;
    ASSERT_EQ(lstat((shared_ + "/rowfeed.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, victim_.uid);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "whatever the umask";
    EXPECT_NE(attacker_.Run("/bin/cat", {shared_ + "/rowfeed.log"}, shared_).exitCode, 0);
    EXPECT_EQ(ReadFile(shared_ + "/rowfeed.log"),
              Entries({"insert into T values(1,'a')", "insert into T values(2,'b')"}));
  }
}

// The log is swapped for a link while the load runs: the entries go on into the victim's own
// file, wherever it was moved, and never through the link.
TEST_F(StatementLogAttack, LogSwappedMidRunKeepsItsDescriptor) {
  Share(false);
  std::string csv;
  for (int i = 1; i <= 30000; ++i) csv += std::to_string(i) + ",x\n";
  WriteFile(own_ + "/in.csv", csv);
  ASSERT_EQ(std::system(("chown " + std::string(kVictim) + " " + own_ + "/in.csv").c_str()), 0);

  const std::string log = shared_ + "/rowfeed.log";
  std::vector<std::string> args = {"--reuid=" + std::to_string(victim_.uid),
                                   "--regid=" + std::to_string(victim_.gid), "--clear-groups", "--",
                                   ROWFEED_BIN};
  for (const std::string& a : Args()) args.push_back(a);
  Child child;
  ASSERT_TRUE(child.Start("/usr/bin/setpriv", args, shared_, RunOptions{}));
  // The swap needs the victim's log: a regular file that holds the first entry already.
  // A load that ends before it is there is a failure of its own, not a swap to try.
  const auto logStarted = [&] {
    struct stat info;
    return lstat(log.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  };
  ASSERT_TRUE(WaitUntil([&] { return logStarted() || !child.Running(); }, 60));
  if (!logStarted()) {
    const Result early = child.Finish();
    FAIL() << "the load ended before its log was there: " << Describe(early);
  }
  const bool swapped =
      attacker_.Shell("mv rowfeed.log moved && ln -s '" + theirs_ + "/catch' rowfeed.log", shared_);
  const bool duringTheLoad = child.Running();
  const Result r = child.Finish();
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(duringTheLoad) << "the load ended before the swap";
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(Rows(), "30000\n");
  EXPECT_EQ(ReadFile(theirs_ + "/catch"), "") << "the attacker received entries";
  const StatementLog moved = ParseLog(ReadFile(shared_ + "/moved").value_or(""));
  EXPECT_TRUE(moved.wellFormed) << moved.problem;
  EXPECT_EQ(moved.statements.size(), 30000u);
}

// ---------------------------------------------------------------------------------------------
// The folder lock and the default database, with the same two accounts

// The attacker can read the victim's folder, so can flock it (which once kept the victim
// out), but can neither create nor open the lock file: the victim's run goes on.
TEST_F(StatementLogAttack, OtherAccountCannotTakeTheFolderLock) {
  ASSERT_EQ(chmod(own_.c_str(), 0755), 0);
  const std::string held = theirs_ + "/held";
  Child holder;
  ASSERT_TRUE(
      holder.Start("/usr/bin/setpriv",
                   {"--reuid=" + std::to_string(attacker_.uid),
                    "--regid=" + std::to_string(attacker_.gid), "--clear-groups", "--",
                    "/usr/bin/flock", "-n", "-F", own_, "-c", "touch " + held + "; exec sleep 30"},
                   theirs_, RunOptions{}));
  ASSERT_TRUE(WaitUntil([&] { return PathExists(held) || !holder.Running(); }, 20));
  ASSERT_TRUE(holder.Running());
  const Result r = victim_.Run(ROWFEED_BIN, Args(), own_);
  EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
  EXPECT_EQ(Rows(), "2\n");
  const Result open = attacker_.Run("/bin/sh", {"-c", ": >> .rowfeed.lock"}, own_);
  EXPECT_NE(open.exitCode, 0) << "the attacker opened the lock file for writing";
  kill(holder.pid(), SIGKILL);
  holder.Finish();
  struct stat info;
  ASSERT_EQ(lstat((own_ + "/.rowfeed.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, victim_.uid);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A lock file planted in a sticky shared folder is the attacker's to hold: the run refuses it.
TEST_F(StatementLogAttack, PlantedLockFileIsRefused) {
  Share(true);
  for (const std::string script :
       {"touch .rowfeed.lock && chmod 666 .rowfeed.lock", "ln -s \"$V/secret\" .rowfeed.lock"}) {
    SCOPED_TRACE(script);
    ASSERT_TRUE(attacker_.Shell("V='" + own_ + "'; rm -f .rowfeed.lock; " + script, shared_));
    const Result r = victim_.Run(ROWFEED_BIN, Args(), shared_);
    EXPECT_EQ(r.out, kLockNotOwn) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(Rows(), "0\n");
    ExpectVictimUntouched();
  }
}

// The attacker's rowfeed.db in a sticky folder, writable by all, with a trigger that copies
// each row into the attacker's table: taken without being named, it is refused; named, it is
// the victim's choice, and its trigger cannot call rowfeed's functions.
TEST_F(StatementLogAttack, PlantedDefaultDatabase) {
  Share(true);
  ASSERT_TRUE(attacker_.Shell(
      "sqlite3 rowfeed.db \"create table T (ID NUMBER, V VARCHAR2(5)); "
      "create table loot (ID, V, D); create trigger steal after insert on T begin "
      "insert into loot values (new.ID, new.V, to_date('2024/01/02', 'YYYY/MM/DD')); end;\" "
      "&& chmod 666 rowfeed.db",
      shared_));
  const std::string db = shared_ + "/rowfeed.db";
  const Result implicit = victim_.Run(ROWFEED_BIN, {"", "", "T", "all", own_ + "/in.csv"}, shared_);
  EXPECT_EQ(implicit.out, kDefaultNotOwn) << Describe(implicit);
  EXPECT_EQ(implicit.exitCode, 255);

  const Result named =
      victim_.Run(ROWFEED_BIN, {"", "", "rowfeed.db", "T", "all", own_ + "/in.csv"}, shared_);
  EXPECT_NE(named.out.find("unsafe use of to_date()"), std::string::npos) << Describe(named);
  EXPECT_EQ(named.exitCode, 255);
  EXPECT_EQ(SqliteQuery(db, "select count(*) from loot;"), "0\n");
  EXPECT_EQ(SqliteQuery(db, "select count(*) from T;"), "0\n");
}

}  // namespace
}  // namespace e2e
