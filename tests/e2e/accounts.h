// The local accounts of the two-account tests, made by the suite's setup when the tests run
// as root, and a way to act as one of them.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

inline constexpr const char* kVictim = "rowfeed-victim";
inline constexpr const char* kAttacker = "rowfeed-attacker";

// The uid and gid of an account, made if it is missing; false when that cannot be done.
inline bool Account(const char* name, uid_t* uid, gid_t* gid) {
  if (!TestAccount(name)) return false;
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
    std::vector<std::string> all = {"--reuid=" + std::to_string(uid),
                                    "--regid=" + std::to_string(gid), "--clear-groups", "--",
                                    program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/setpriv", all, cwd, options);
  }
  // Runs a shell script as the user with umask 000; a failure is a test failure.
  bool Shell(const std::string& script, const std::string& cwd) const {
    const Result r = Run("/bin/sh", {"-c", "umask 000; " + script}, cwd);
    EXPECT_EQ(r.exitCode, 0) << script << ": " << Describe(r);
    return r.exitCode == 0;
  }
};

}  // namespace e2e
