// The statement log is the program's own file: another local user who can write to the working
// folder can neither redirect it, nor read it, nor block the run. Run with two accounts, a
// victim and an attacker, created here when the tests run as root.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

constexpr const char* kVictim = "rowfeed-victim";
constexpr const char* kAttacker = "rowfeed-attacker";
const std::string kNotRemoved = "前回のLOGファイル(rowfeed.log)を削除できません。\n";

// The uid and gid of an account, made if it is missing; false when that cannot be done.
bool Account(const char* name, uid_t* uid, gid_t* gid) {
  if (getpwnam(name) == nullptr) {
    const std::string cmd = std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") +
                            name + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  const passwd* pw = getpwnam(name);
  if (pw == nullptr) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  Result Run(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const RunOptions& options = {}) const {
    std::vector<std::string> all = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                    "--clear-groups", "--", program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/setpriv", all, cwd, options);
  }
  bool Shell(const std::string& script, const std::string& cwd) const {
    const Result r = Run("/bin/sh", {"-c", "umask 000; " + script}, cwd);
    EXPECT_EQ(r.exitCode, 0) << script << ": " << Describe(r);
    return r.exitCode == 0;
  }
};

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
    const Result r = victim_.Run(ROWFEED_BIN, Args(), shared_, options);
    EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Rows(), "2\n");
    ExpectVictimUntouched();
    struct stat info;
    ASSERT_EQ(lstat((shared_ + "/rowfeed.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, victim_.uid);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "0666 less the umask 022";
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
                                   "--regid=" + std::to_string(victim_.gid), "--clear-groups",
                                   "--", ROWFEED_BIN};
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
  const bool swapped = attacker_.Shell(
      "mv rowfeed.log moved && ln -s '" + theirs_ + "/catch' rowfeed.log", shared_);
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

}  // namespace
}  // namespace e2e
