// The password: out of the process list (not even its length) once the program runs, read without
// echo from a terminal or as the first line of standard input for the argument "-"; and the column
// list that names a column twice.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

const std::string kPrompt = "パスワード：";

// A "server" on 127.0.0.1 that accepts and never answers: a PostgreSQL logon to it waits,
// long after the start-up has dealt with the arguments.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1: " << strerror(errno);
      return;
    }
    port_ = std::to_string(ntohs(a.sin_port));
  }
  ~SilentServer() {
    for (int c : accepted_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  const std::string& port() const { return port_; }
  // Waits for the next connection.
  bool Accept(double seconds) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) != 1) return false;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) accepted_.push_back(c);
    return c >= 0;
  }

 private:
  int fd_ = -1;
  std::string port_;
  std::vector<int> accepted_;
};

// /proc/PID/cmdline of a rowfeed that is waiting in the logon.
std::string CommandLineAtLogon(const std::vector<std::string>& args, SilentServer& server) {
  TempDir dir;
  WriteFile(dir / "in.csv", "1,x\n");
  Child child;
  if (!child.Start(ROWFEED_BIN, args, dir.path(), RunOptions{})) return "<not started>";
  const bool waiting = server.Accept(30);
  const std::string cmdline =
      ReadFile("/proc/" + std::to_string(child.pid()) + "/cmdline").value_or("<unreadable>");
  kill(child.pid(), SIGKILL);
  const Result r = child.Finish();
  if (!waiting) return "<no logon>: " + Describe(r);
  return cmdline;
}

// The three places a password can be typed, each with two passwords of different lengths:
// the process list shows neither, and the same bytes for both.
TEST(PasswordInTheArguments, NeitherItNorItsLengthShows) {
  SilentServer server;
  const std::string hostPort = "127.0.0.1:" + server.port();
  const std::string keywords = "host=127.0.0.1 port=" + server.port() + " dbname=d";
  struct Form {
    const char* name;
    std::function<std::vector<std::string>(const std::string& password)> args;
  };
  const std::vector<Form> forms = {
      {"Argument",
       [&](const std::string& pw) {
         return std::vector<std::string>{"scott", pw, keywords, "EMP_T", "all", "in.csv"};
       }},
      {"UriUserinfo",
       [&](const std::string& pw) {
         return std::vector<std::string>{
             "", "", "postgresql://scott:" + pw + "@" + hostPort + "/d", "EMP_T", "all", "in.csv"};
       }},
      {"UriParameter",
       [&](const std::string& pw) {
         return std::vector<std::string>{
             "",      "",    "postgres://" + hostPort + "/d?password=" + pw + "&sslmode=disable",
             "EMP_T", "all", "in.csv"};
       }},
      {"Keyword",
       [&](const std::string& pw) {
         return std::vector<std::string>{
             "",
             "",
             "host=127.0.0.1 password=" + pw + " port=" + server.port() + " dbname=d",
             "EMP_T",
             "all",
             "in.csv"};
       }},
      // Spellings libpq decodes: a percent-encoded parameter name, an encoded '/' and '@'
      // in the userinfo, a quoted keyword value with blanks.
      {"UriEncodedName",
       [&](const std::string& pw) {
         return std::vector<std::string>{
             "", "", "postgresql://" + hostPort + "/d?passwor%64=" + pw, "EMP_T", "all", "in.csv"};
       }},
      {"UriEncodedUserinfo",
       [&](const std::string& pw) {
         return std::vector<std::string>{
             "",      "",    "postgresql://scott:" + pw + "%2Fa%40b@" + hostPort + "/d",
             "EMP_T", "all", "in.csv"};
       }},
      {"KeywordQuoted",
       [&](const std::string& pw) {
         return std::vector<std::string>{"",      "",    keywords + " password = '" + pw + " x'",
                                         "EMP_T", "all", "in.csv"};
       }},
      {"KeywordAfterOptions",
       [&](const std::string& pw) {
         return std::vector<std::string>{"--skip=0", "--",    "scott", pw,
                                         keywords,   "EMP_T", "all",   "in.csv"};
       }},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const std::string shortOne = CommandLineAtLogon(f.args("Xq7"), server);
    const std::string longOne = CommandLineAtLogon(f.args("Xq7-and-twenty-more-bytes"), server);
    EXPECT_NE(shortOne.find("EMP_T"), std::string::npos)
        << "the right process: " << Printable(shortOne);
    EXPECT_EQ(shortOne.find("Xq7"), std::string::npos) << Printable(shortOne);
    EXPECT_EQ(longOne.find("Xq7"), std::string::npos) << Printable(longOne);
    EXPECT_EQ(shortOne, longOne) << "the length shows";
  }
}

// libpq's reason for refusing a service name may quote the password: the program says only
// that the name cannot be parsed. A name whose password the cut cannot be sure to find whole
// (libpq would read a piece of it as a port or a host) is refused before any logon, with
// nothing of it shown.
TEST(PasswordInTheArguments, UnparsableServiceNameIsNeverQuoted) {
  const std::string unparsable =
      "サービス名を解析できません。（サービス名の形式：postgresql://… またはキーワード=値）\n";
  const std::string unclear =
      "サービス名の中のパスワードを確実には切り取れないため、実行しません。サービス名にはパスワード"
      "を書かず、パスワードには「-」を指定するか、~/.pgpassを使ってください。\n";
  const struct {
    std::string service;
    std::string out;
  } cases[] = {
      {"postgresql://127.0.0.1:1/d?password=Xq7%zz2Secret", unparsable},
      {"host=127.0.0.1 password='Xq7Secret", unclear},
      {"postgresql://alice:Alice/Xq7Secret@127.0.0.1:1/d", unclear},
      {"postgresql://alice:Alice@Xq7Secret@127.0.0.1:1/d", unclear},
      {"host=127.0.0.1 port=1 password=Alice Xq7Secret", unclear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    TempDir dir;
    WriteFile(dir / "in.csv", "1,x\n");
    Result r = RunRowfeed(dir.path(), {"", "", c.service, "EMP_T", "all", "in.csv"});
    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_EQ(r.err.find("Xq7"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
  }
}

// ---------------------------------------------------------------------------------------------
// Another local user

// The unprivileged account of the two-account tests: made when the tests run as root (as CI
// does), else it must already be there. Empty when there is none.
std::string OtherAccount() {
  static const char* kName = "rowfeed-other";
  return TestAccount(kName) ? kName : "";
}

#define REQUIRE_OTHER_ACCOUNT() \
  do { \
    if (geteuid() != 0 || OtherAccount().empty()) \
      GTEST_SKIP() << "needs root, to act as the second account rowfeed-other"; \
  } while (0)

// Runs `program` as the other account; its standard output, or "<failed>".
std::string OutputAs(const std::string& account, const std::string& program,
                     const std::vector<std::string>& args) {
  const passwd* pw = getpwnam(account.c_str());
  if (pw == nullptr) return "<failed>";
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "<failed>";
  std::vector<char*> argv;
  std::string p = program;
  argv.push_back(p.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    char* env[] = {nullptr};
    execve(p.c_str(), argv.data(), env);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<failed>";
}

// The other user reads the process list while a run waits in its logon.
TEST(PasswordInTheArguments, OtherUserSeesNeitherItNorItsLength) {
  REQUIRE_OTHER_ACCOUNT();
  SilentServer server;
  auto seen = [&](const std::string& pw, const std::string& service) {
    TempDir dir;
    WriteFile(dir / "in.csv", "1,x\n");
    Child child;
    if (!child.Start(ROWFEED_BIN, {"scott", pw, service, "EMP_T", "all", "in.csv"}, dir.path(),
                     RunOptions{}))
      return std::string("<not started>");
    const bool waiting = server.Accept(30);
    const std::string cmdline =
        OutputAs(OtherAccount(), "/bin/cat", {"/proc/" + std::to_string(child.pid()) + "/cmdline"});
    kill(child.pid(), SIGKILL);
    child.Finish();
    return waiting ? cmdline : std::string("<no logon>");
  };
  const std::string keywords = "host=127.0.0.1 port=" + server.port() + " dbname=d";
  const std::string a = seen("Zk4", keywords);
  const std::string b = seen("Zk4-and-a-much-longer-tail", keywords);
  EXPECT_NE(a.find("EMP_T"), std::string::npos) << Printable(a);
  EXPECT_EQ(a.find("Zk4"), std::string::npos) << Printable(a);
  EXPECT_EQ(a, b);
  const std::string uri = "postgresql://scott:Zk4@127.0.0.1:" + server.port() + "/d";
  const std::string c = seen("", uri);
  EXPECT_NE(c.find("EMP_T"), std::string::npos) << Printable(c);
  EXPECT_EQ(c.find("Zk4"), std::string::npos) << Printable(c);
}

// A run that holds a password is not dumpable, so its /proc entry belongs to root: a second
// run of the same (unprivileged) user still names it as the lock holder.
TEST(PasswordInTheArguments, RunHoldingAPasswordIsNamedAsTheLockHolder) {
  REQUIRE_OTHER_ACCOUNT();
  const passwd* pw = getpwnam(OtherAccount().c_str());
  ASSERT_NE(pw, nullptr);
  SilentServer server;
  TempDir dir;
  WriteFile(dir / "in.csv", "1,x\n");
  ASSERT_EQ(chown(dir.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
  std::vector<std::string> args = {"--reuid=" + std::to_string(pw->pw_uid),
                                   "--regid=" + std::to_string(pw->pw_gid),
                                   "--clear-groups",
                                   "--",
                                   ROWFEED_BIN,
                                   "scott",
                                   "Xq7",
                                   "host=127.0.0.1 port=" + server.port() + " dbname=d",
                                   "EMP_T",
                                   "all",
                                   "in.csv"};
  Child first;
  ASSERT_TRUE(first.Start("/usr/bin/setpriv", args, dir.path(), RunOptions{}));
  const pid_t holder = first.pid();
  ASSERT_TRUE(server.Accept(30)) << "no logon";
  const Result second = RunProgram("/usr/bin/setpriv", args, dir.path());
  kill(holder, SIGKILL);
  first.Finish();
  EXPECT_EQ(second.out, "このフォルダでは別のROWFEED（プロセスID " + std::to_string(holder) +
                            "）が実行中です。同じフォルダで同時に実行することはできません。\n")
      << Describe(second);
  EXPECT_EQ(second.exitCode, 255);
}

// /proc/PID/cmdline read over and over from the exec until the logon (cmdline reads the same
// for every user): each secret stands whole until its cut begins, and once a sample lacks it
// whole no later one holds any four bytes of it anywhere but at their own place (a sample may
// be read while the first write is still going on, on a loaded machine). Every secret byte is
// written over before anything is moved, so nothing of it can be moved elsewhere in the area.
TEST(PasswordInTheArguments, NoFragmentOutlivesTheFirstWrite) {
  SilentServer server;
  const std::string password = "QzX9wK7vR2mN5pL8";
  const std::string inService = "Jh3Tb6Yc1Ue4Wo0G";
  const std::string service =
      "host=127.0.0.1 password=" + inService + " port=" + server.port() + " dbname=d";
  int sampled = 0;
  for (int run = 0; run < 60; ++run) {
    TempDir dir;
    WriteFile(dir / "in.csv", "1,x\n");
    Child child;
    ASSERT_TRUE(child.Start(ROWFEED_BIN, {"scott", password, service, "EMP_T", "all", "in.csv"},
                            dir.path(), RunOptions{}));
    const std::string path = "/proc/" + std::to_string(child.pid()) + "/cmdline";
    std::vector<std::string> samples;
    char buf[8192];
    for (int i = 0; i < 200000; ++i) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      const ssize_t n = read(fd, buf, sizeof buf);
      close(fd);
      if (n <= 0) continue;
      std::string sample(buf, static_cast<size_t>(n));
      if (sample.find("EMP_T") == std::string::npos) continue;  // not exec'd yet
      if (samples.empty() || samples.back() != sample) samples.push_back(sample);
      if (sample.find(inService) == std::string::npos &&
          sample.find(password) == std::string::npos && samples.size() > 1)
        break;  // the cut has begun and shows no more change worth a sample: stop soon
    }
    for (int i = 0; i < 2000; ++i) {  // the rest of the rearrangement, to the logon
      const std::optional<std::string> more = ReadFile(path);
      if (!more || more->empty()) break;
      if (samples.empty() || samples.back() != *more) samples.push_back(*more);
    }
    ASSERT_TRUE(server.Accept(30)) << "no logon";
    kill(child.pid(), SIGKILL);
    child.Finish();
    sampled += static_cast<int>(samples.size());
    // Where each secret stood in the area as exec laid it out.
    const size_t passwordAt = strlen(ROWFEED_BIN) + 1 + strlen("scott") + 1;
    const size_t inServiceAt = passwordAt + password.size() + 1 + service.find(inService);
    for (const auto& [secret, at] : {std::pair{password, passwordAt}, {inService, inServiceAt}}) {
      bool cutBegun = false;
      for (const std::string& sample : samples) {
        if (!cutBegun) {
          cutBegun = sample.find(secret) == std::string::npos;
          continue;
        }
        for (size_t k = 0; k + 4 <= secret.size(); ++k) {
          for (size_t pos = sample.find(secret.substr(k, 4)); pos != std::string::npos;
               pos = sample.find(secret.substr(k, 4), pos + 1)) {
            ASSERT_EQ(pos, at + k) << "run " << run << ": " << Printable(sample);
          }
        }
      }
    }
  }
  EXPECT_GT(sampled, 60) << "the samples never saw the arguments before the cut";
}

// Run by the other account: from before its PostgreSQL logon the process is not dumpable,
// whether it holds a password from the arguments or libpq may read one from the environment or
// ~/.pgpass (the kernel then gives the files of its /proc entry to root: no core, no reading of
// its memory or environment by its own user).
TEST(PasswordInTheArguments, ProcessWithAPasswordIsNotDumpable) {
  REQUIRE_OTHER_ACCOUNT();
  const passwd* pw = getpwnam(OtherAccount().c_str());
  ASSERT_NE(pw, nullptr);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  SilentServer server;
  const std::string keywords = "host=127.0.0.1 port=" + server.port() + " dbname=d";
  for (const char* password : {"Zk4", ""}) {
    SCOPED_TRACE(password[0] == '\0' ? "no password" : "a password");
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir / "in.csv", "1,x\n");
    std::vector<std::string> args = {ROWFEED_BIN, "scott", password, keywords,
                                     "T",         "all",   "in.csv"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.path().c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
          setuid(uid) != 0)
        _exit(125);
      char* env[] = {nullptr};
      execve(argv[0], argv.data(), env);
      _exit(127);
    }
    const bool waiting = server.Accept(30);
    struct stat info;
    const bool seen = stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &info) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(seen);
    EXPECT_EQ(info.st_uid, 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// The password argument "-"

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + ",x\n";
  return s;
}

// Not a terminal: the first line of standard input, without a prompt.
TEST(PasswordFromInput, FirstLineOfStandardInput) {
  {
    SCOPED_TRACE("SQLite: an empty line is the empty password");
    TempDir dir;
    Target db(Engine::SQLite, dir);
    db.Create("T", "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", Lines(2));
    RunOptions options;
    options.input = "\nnot read\n";
    const Result r = RunRowfeed(dir.path(), {"", "-", "t.db", "T", "all", "in.csv"}, options);
    EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
    EXPECT_EQ(r.exitCode, 0);
  }
  if (!Pg().running) {
    if (UnderCi()) FAIL() << "PostgreSQL test server: " << Pg().why;
    GTEST_SKIP() << "PostgreSQL test server not available: " << Pg().why;
  }
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "PostgreSQL: the right password" : "PostgreSQL: a wrong password");
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("dash");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", Lines(2));
    RunOptions options;
    options.input = (right ? Pg().password : Pg().password + "x") + "\r\n";
    const Result r =
        RunRowfeed(dir.path(), {Pg().user, "-", Pg().Url(), t, "all", "in.csv"}, options);
    if (right) {
      EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
      EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "2\n");
    } else {
      EXPECT_TRUE(IsOneLine(r.out)) << Describe(r);
      EXPECT_NE(r.out.find("password authentication failed"), std::string::npos) << r.out;
      EXPECT_EQ(r.exitCode, 255);
    }
    EXPECT_EQ(r.out.find(Pg().password), std::string::npos);
  }
}

// A terminal: the prompt, no echo, and the terminal as it was afterwards.
class PseudoTerminal {
 public:
  PseudoTerminal(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<char*> argv;
    std::string program = ROWFEED_BIN;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* env[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", nullptr};
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(program.c_str(), argv.data(), const_cast<char**>(env));
      _exit(127);
    }
  }
  ~PseudoTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads until `text` has come (true) or the terminal closes or `seconds` pass.
  bool ReadUntil(const std::string& text, double seconds) {
    for (int waited = 0; waited < seconds * 100; ++waited) {
      if (out_.find(text) != std::string::npos) return true;
      if (!ReadSome(10)) return out_.find(text) != std::string::npos;
    }
    return out_.find(text) != std::string::npos;
  }
  bool EchoIsOn() const {
    termios t;
    return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  void Type(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }
  // Everything until the child closes the terminal, then its exit status (-1 for a signal).
  int Finish(double seconds) {
    for (int waited = 0; waited < seconds * 100 && ReadSome(10); ++waited) {
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {  // still running: it fails the test, not hangs
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& out() const { return out_; }

 private:
  // false once the terminal has closed.
  bool ReadSome(int ms) {
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the other side has gone
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
};

// The terminal turns LF into CR LF.
std::string OnTerminal(const std::string& text) {
  std::string s;
  for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return s;
}

TEST(PasswordFromTerminal, PromptWithoutEcho) {
  const bool pg = Pg().running;
  if (!pg && UnderCi()) FAIL() << "PostgreSQL test server: " << Pg().why;
  TempDir dir;
  Target db(pg ? Engine::PostgreSQL : Engine::SQLite, dir);
  const std::string t = db.Name("tty");
  db.Create(t, "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(2));
  // SQLite takes only the empty password: the typed line is then empty.
  const std::string typed = pg ? Pg().password : "";
  std::vector<std::string> args = db.Args(t, "all");
  args[1] = "-";

  PseudoTerminal tty(args, dir.path());
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(tty.ReadUntil(kPrompt, 30)) << Printable(tty.out());
  EXPECT_FALSE(tty.EchoIsOn());
  tty.Type(typed + "\n");
  const int status = tty.Finish(60);

  EXPECT_EQ(status, 0) << Printable(tty.out());
  EXPECT_EQ(tty.out(), kPrompt + "\r\n" + OnTerminal(text::SmallLoad(2)));
  if (!typed.empty()) {
    EXPECT_EQ(tty.out().find(typed), std::string::npos) << "echoed";
  }
  EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "2\n");
}

// A password in the arguments: one warning line on standard error, a terminal or not (a job's
// log is where it is needed most), never on standard output, which is the same either way.
TEST(PasswordInTheArguments, WarningOnStandardErrorAlways) {
  const std::string warning =
      "警告：引数に指定したパスワードは、起動の間ほかの利用者にも見えていました。パスワードには"
      "「-」を指定するか、~/.pgpassを使ってください。\n";
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(2));
  const std::vector<std::string> args = {"", "pw", "t.db", "T", "all", "in.csv"};
  const Result piped = RunRowfeed(dir.path(), args);
  EXPECT_EQ(piped.err, warning) << Describe(piped);
  EXPECT_TRUE(IsOneLine(piped.out)) << Describe(piped);
  EXPECT_EQ(piped.exitCode, 255);

  PseudoTerminal tty(args, dir.path());
  ASSERT_TRUE(tty.started());
  EXPECT_EQ(tty.Finish(30), 255);
  EXPECT_EQ(tty.out(), OnTerminal(warning + piped.out));
}

// Ctrl-C at the prompt: the terminal gets its echo back and the run ends as any interrupted run
// before the load.
TEST(PasswordFromTerminal, InterruptAtThePrompt) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", Lines(2));
  PseudoTerminal tty({"", "-", "t.db", "T", "all", "in.csv"}, dir.path());
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(tty.ReadUntil(kPrompt, 30)) << Printable(tty.out());
  EXPECT_FALSE(tty.EchoIsOn());
  // A Ctrl-C that comes between readpassphrase's prompt and its read is recorded but does not
  // end the read: while the echo is still off the prompt is still reading, and the user presses
  // it again (readpassphrase hands the program one signal however often it came).
  for (int i = 0; i < 15 && !tty.EchoIsOn(); ++i) {
    tty.Type("\x03");
    tty.ReadUntil("中断", 2);
  }
  ASSERT_TRUE(tty.ReadUntil("中断", 30)) << Printable(tty.out());
  EXPECT_TRUE(tty.EchoIsOn());
  const int status = tty.Finish(30);
  EXPECT_EQ(status, 255) << Printable(tty.out());
  EXPECT_NE(tty.out().find(
                OnTerminal("中断の要求により処理を中断しました。(0件のInsertが成功しました)\n")),
            std::string::npos)
      << Printable(tty.out());
  EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
}

TEST(PasswordHelp, RecommendsDashOrPgpass) {
  TempDir dir;
  const Result r = RunRowfeed(dir.path(), {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("  パスワードに - を指定すると、端末からエコーなしで読み込む"),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("引数のパスワードは起動中に他の利用者から見えるため、- か ~/.pgpass を推奨する\n"),
      std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// A column named twice among those filled

TEST(ColumnList, ColumnNamedTwiceAmongTheFilledIsRefused) {
  struct Case {
    const char* columns;
    const char* out;  // nullptr: loads
  };
  // "A,A" alone: the dictionary has one row for two fields, the count mismatch of
  // ColumnList.ResolvesOrRefuses.
  const Case cases[] = {
      {"A,A,B", "列名が重複しています：A\n"},
      {"a,A,B", "列名が重複しています：A\n"},
      {"B,b,A", "列名が重複しています：B\n"},
      {"B,A,A", nullptr},  // the third name is never used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    TempDir dir;
    Target db(Engine::SQLite, dir);
    db.Create("T", "A VARCHAR2(5), B VARCHAR2(5)");
    WriteFile(dir / "in.csv", "x,y\n");
    const Result r = RunRowfeed(dir.path(), db.Args("T", c.columns));
    if (c.out == nullptr) {
      EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
      EXPECT_EQ(db.Query("select A, B from T;"), "y|x\n");
      continue;
    }
    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
    EXPECT_EQ(db.Query("select count(*) from T;"), "0\n");
  }
}

}  // namespace
}  // namespace e2e
