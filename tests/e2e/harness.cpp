#include "harness.h"
#include "stop_report.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#ifndef ROWFEED_BIN
#error "ROWFEED_BIN must name the rowfeed executable"
#endif
#ifndef ROWFEED_TEST_PG_INFO
#define ROWFEED_TEST_PG_INFO ""
#endif

namespace e2e {

namespace {

// A child that exits while we still feed its standard input must not kill the test.
const bool kIgnoreSigpipe = [] {
  // Set during static initialization, for the whole process. Writing to a closed pipe then fails
  // with EPIPE, which Finish takes as the end of feeding. Ignored signals stay ignored across
  // execve, so children inherit this too.
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Resetting to -1 makes a second call harmless: Finish closes the descriptors and the destructor
// closes them again, and a stale number could by then belong to another open file.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// An entry without '=' counts as a name in full, because find returns npos and substr then takes
// everything.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> ChildEnvironment(const std::string& cwd, const RunOptions& options) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + cwd, "LC_ALL=C"};
  // Sanitizer settings of the caller still reach an instrumented binary.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  // The test server's password where a load names none (Target::Args): in the arguments it
  // would be warned about. A test of passwords gives its own, which libpq prefers.
  if (Pg().running) env.push_back("PGPASSWORD=" + Pg().password);
  for (const std::string& extra : options.env) {
    const std::string name = NameOf(extra);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) { return NameOf(e) == name; }),
              env.end());
    env.push_back(extra);
  }
  return env;
}

// Seconds on the monotonic clock, which setting the system time doesn't move. Only differences
// between two calls mean anything.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Processes

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      outFd_(other.outFd_),
      errFd_(other.errFd_),
      inFd_(other.inFd_),
      input_(std::move(other.input_)),
      timeoutSeconds_(other.timeoutSeconds_) {
  // The source gives up the process and the pipes. Otherwise its destructor would kill the child
  // and close descriptors that the new object now owns.
  other.pid_ = -1;
  other.outFd_ = other.errFd_ = other.inFd_ = -1;
}

// A child that was started but never finished is killed and reaped here, so a test that returns
// early leaves neither a running process nor a zombie. After Finish, pid_ is -1 and this part is
// skipped.
Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(outFd_);
  CloseFd(errFd_);
  CloseFd(inFd_);
}

bool Child::Start(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const RunOptions& options) {
  int out[2], err[2], in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  if (!options.input.empty() && pipe2(in, O_CLOEXEC) != 0) return false;

  // Everything the child needs is prepared before fork: it only calls async-safe functions.
  std::vector<std::string> env = ChildEnvironment(cwd, options);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const long long limit = options.fileSizeLimit;

  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int inFd = in[0];
    if (inFd < 0) inFd = open("/dev/null", O_RDONLY);
    dup2(inFd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limit);
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(125);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Said on the child's standard error, so that a failed start is told from a run.
    const int failed = errno;
    char said[] = "execve failed: errno 000\n";
    said[21] = static_cast<char>('0' + failed / 100 % 10);
    said[22] = static_cast<char>('0' + failed / 10 % 10);
    said[23] = static_cast<char>('0' + failed % 10);
    if (write(2, said, sizeof said - 1) < 0) _exit(127);
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (in[0] >= 0) close(in[0]);
  pid_ = pid;
  outFd_ = out[0];
  errFd_ = err[0];
  inFd_ = in[1];
  input_ = options.input;
  timeoutSeconds_ = options.timeoutSeconds;
  return true;
}

// WNOWAIT leaves an exited child unreaped, so asking here doesn't take the exit status away from
// Finish.
bool Child::Running() const {
  if (pid_ <= 0) return false;
  siginfo_t info;
  // waitid succeeds under WNOHANG even when nothing has exited, so si_pid is zeroed first and a
  // remaining 0 means the child still runs.
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

// Input and both outputs are served in one loop, because a child blocked on a full output pipe
// stops reading its input, and the reverse. The timeout counts from this call, not from Start.
// Without a process, or on a second call, the default Result with exit code -1 comes back.
Result Child::Finish() {
  Result r;
  if (pid_ <= 0) return r;
  const double deadline = Now() + timeoutSeconds_;
  size_t written = 0;
  // POLLOUT promises some room, not room for all the input. A blocking write of a large input
  // would stall here while the child stalls on output that nobody reads.
  if (inFd_ >= 0) fcntl(inFd_, F_SETFL, O_NONBLOCK);
  // Only the two outputs keep the loop going; input still unsent when both have ended is dropped.
  while (outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    if (inFd_ >= 0) fds[n++] = {inFd_, POLLOUT, 0};
    // Clamped at zero because poll takes a negative timeout as "wait for ever". With 0.25 seconds
    // left this gives 250 ms, and longer waits are cut into slices of one second.
    const int waitMs = static_cast<int>(std::max(0.0, deadline - Now()) * 1000);
    const int rc = poll(fds, n, std::min(waitMs, 1000));
    if (rc < 0 && errno != EINTR) break;
    // The kill is sent once, and reading goes on afterwards, so output written before the timeout
    // still reaches the Result.
    if (!r.timedOut && Now() > deadline) {
      r.timedOut = true;
      kill(pid_, SIGKILL);
    }
    // What the child started may hold its output open after it is gone.
    if (r.timedOut && Now() > deadline + 10) break;
    for (int i = 0; i < n; ++i) {
      // Each entry was built with revents 0, so an interrupted poll leads to no reads or writes.
      // Hang-ups and errors are reported unasked and are sorted out by the read or write below.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd_) {
        const ssize_t w = write(inFd_, input_.data() + written, input_.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // An error other than a full pipe, such as EPIPE, means that the child takes no more
        // input. Counting everything as written makes the next line close the pipe, which is also
        // how a child that read it all gets its end of file.
        if (w < 0 && errno != EAGAIN) written = input_.size();
        if (written >= input_.size()) CloseFd(inFd_);
        continue;
      }
      char buf[65536];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == outFd_ ? r.out : r.err;
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        if (fds[i].fd == outFd_) CloseFd(outFd_);
        else CloseFd(errFd_);
      }
    }
  }
  // The input has to be closed before waitpid: a child that closed its outputs but still reads
  // would otherwise wait for more input while we wait for its exit.
  CloseFd(inFd_);
  CloseFd(outFd_);
  CloseFd(errFd_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may be reused by the system, so the destructor must not send a signal
  // to it.
  pid_ = -1;
  // One of the two applies. After a timeout kill, signal is 9 and exitCode keeps its -1.
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const RunOptions& options) {
  // A failed Start is told by exitCode -1 and the message in err. A program that can't be executed
  // is different: the fork succeeded, so the result is exit code 127.
  Child child;
  if (!child.Start(program, args, cwd, options)) {
    Result r;
    r.err = "cannot start " + program + ": " + strerror(errno);
    return r;
  }
  return child.Finish();
}

Result RunRowfeed(const std::string& cwd, const std::vector<std::string>& args,
                  const RunOptions& options) {
  return RunProgram(ROWFEED_BIN, args, cwd, options);
}

// A line feed appears as \n followed by a real break, and a backslash is doubled so that it can't
// be mistaken for an escape. Byte 0x1b becomes \x1b, while bytes from 0x80 up pass through and
// keep UTF-8 text readable.
std::string Printable(const std::string& bytes) {
  std::string s;
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : bytes) {
    if (c == '\n') {
      s += "\\n\n";
    } else if (c == '\\') {
      s += "\\\\";
    } else if (c >= 0x20 && c != 0x7f) {
      s += static_cast<char>(c);
    } else {
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 15];
    }
  }
  return s;
}

std::string Describe(const Result& r) {
  std::ostringstream os;
  os << "exit " << r.exitCode;
  if (r.signal) os << " signal " << r.signal;
  if (r.timedOut) os << " (timed out)";
  // Each stream is cut to its first 4000 raw bytes before escaping, so the text shown can be
  // longer than that.
  os << "\n--- stdout ---\n"
     << Printable(r.out.size() > 4000 ? r.out.substr(0, 4000) : r.out) << "\n--- stderr ---\n"
     << Printable(r.err.size() > 4000 ? r.err.substr(0, 4000) : r.err);
  return os.str();
}

// ---------------------------------------------------------------------------------------------
// Files

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::optional<std::string> ReadFile(const std::string& path) {
  struct stat st;
  // Asked first because opening a directory for reading can succeed on Linux. A missing file gives
  // nullopt, an empty one an empty string.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

bool TestAccount(const std::string& name) {
  if (getpwnam(name.c_str()) != nullptr) return true;
  if (geteuid() != 0) return false;
  RunProgram("/bin/bash", {ROWFEED_SOURCE_DIR "/scripts/test-accounts.sh", name}, "/");
  return getpwnam(name.c_str()) != nullptr;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat doesn't follow links, so a symbolic link with no target still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// A folder that can't be opened gives the same empty list as an empty one. readdir promises no
// order, hence the sort.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
          strcmp(e->d_name, ".rowfeed.lock") != 0) {
        names.push_back(e->d_name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

std::string ToCp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv_open CP932: " << strerror(errno);
    return "";
  }
  std::string in = utf8;
  // CP932 uses at most two bytes for a character and never more than UTF-8 does, so the buffer
  // can't run out. For one three-byte kana it has 22 bytes; iconv leaves ol at 20, and the resize
  // below keeps 2.
  std::string out(in.size() * 2 + 16, '\0');
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
    ADD_FAILURE() << "iconv to CP932 failed on " << Printable(utf8);
  }
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// ---------------------------------------------------------------------------------------------
// SQLite

void SqliteExec(const std::string& db, const std::string& sql) {
  RunOptions o;
  o.input = sql + "\n";
  // The shell runs in /, so db has to be an absolute path. -bail stops at the first error.
  Result r = RunProgram("/usr/bin/sqlite3", {"-batch", "-bail", db}, "/", o);
  // Anything on standard error counts as a failure, even with exit status 0.
  if (r.exitCode != 0 || !r.err.empty()) ADD_FAILURE() << "sqlite3 " << db << ": " << Describe(r);
}

std::string SqliteQuery(const std::string& db, const std::string& sql) {
  RunOptions o;
  o.input = sql + "\n";
  // The separator and the NULL text are the same as in Psql, so Target::Query gives rows of one
  // shape on both engines.
  Result r = RunProgram(
      "/usr/bin/sqlite3",
      {"-batch", "-bail", "-noheader", "-list", "-separator", "|", "-nullvalue", "<NULL>", db}, "/",
      o);
  if (r.exitCode != 0 || !r.err.empty()) ADD_FAILURE() << "sqlite3 " << db << ": " << Describe(r);
  return r.out;
}

// ---------------------------------------------------------------------------------------------
// PostgreSQL

namespace {

PgInfo LoadPgInfo() {
  PgInfo info;
  const testsupport::ServerInfo server = testsupport::ReadServerInfo(ROWFEED_TEST_PG_INFO);
  if (!server.running) {
    info.why = server.why;
    return info;
  }
  // A copy, because operator[] inserts missing keys and server is const. A key that isn't there
  // gives an empty string.
  std::map<std::string, std::string> values = server.values;
  info.running = true;
  info.host = values["PGTEST_HOST"];
  info.port = values["PGTEST_PORT"];
  info.user = values["PGTEST_USER"];
  info.password = values["PGTEST_PASSWORD"];
  info.db = values["PGTEST_DB"];
  info.superuser = values["PGTEST_SUPERUSER"];
  info.superpassword = values["PGTEST_SUPERPASSWORD"];
  info.dir = values["PGTEST_DIR"];
  info.bin = values["PGTEST_BIN"];
  if (info.bin.empty()) info.bin = "/usr/lib/postgresql/15/bin";
  return info;
}

}  // namespace

const PgInfo& Pg() {
  // Read on the first call and kept for the life of the process; a server started later isn't
  // noticed.
  static const PgInfo info = LoadPgInfo();
  return info;
}

bool UnderCi() { return testsupport::UnderCi(); }

Result Psql(const std::string& sql, bool asSuperuser) {
  const PgInfo& pg = Pg();
  RunOptions o;
  o.input = sql + "\n";
  // The password travels in the environment, which spares a prompt. Raising the message level to
  // warning matters to PgExec: the notice from "drop table if exists" on a missing table would
  // otherwise reach standard error and count as a failure.
  o.env = {"PGPASSWORD=" + (asSuperuser ? pg.superpassword : pg.password), "PGCLIENTENCODING=UTF8",
           "PGCONNECT_TIMEOUT=10", "PGOPTIONS=-c client_min_messages=warning"};
  o.timeoutSeconds = 60;
  // -X ignores the user's psqlrc. ON_ERROR_STOP ends the script at the first SQL error with a
  // nonzero status; without it psql would carry on and exit with 0.
  return RunProgram(
      pg.bin + "/psql",
      {"-X", "-q", "-A", "-t", "-F", "|", "-P", "null=<NULL>", "-v", "ON_ERROR_STOP=1", "-h",
       pg.host, "-p", pg.port, "-U", asSuperuser ? pg.superuser : pg.user, "-d", pg.db},
      "/", o);
}

// Adds a test failure by itself. Use Psql directly where an error is expected or the superuser is
// needed.
void PgExec(const std::string& sql) {
  Result r = Psql(sql);
  if (r.exitCode != 0 || !r.err.empty()) ADD_FAILURE() << "psql: " << sql << "\n" << Describe(r);
}

std::string PgQuery(const std::string& sql) {
  Result r = Psql(sql);
  if (r.exitCode != 0 || !r.err.empty()) ADD_FAILURE() << "psql: " << sql << "\n" << Describe(r);
  return r.out;
}

Result PgCtl(const std::vector<std::string>& args) {
  const std::string pgctl = Pg().bin + "/pg_ctl";
  RunOptions o;
  o.timeoutSeconds = 90;
  if (geteuid() == 0) {  // the server's files belong to the postgres account
    // pg_ctl refuses to run as root. The "--" keeps runuser from taking the options of pg_ctl as
    // its own.
    std::vector<std::string> a = {"-u", "postgres", "--", pgctl};
    a.insert(a.end(), args.begin(), args.end());
    return RunProgram("/usr/sbin/runuser", a, "/", o);
  }
  return RunProgram(pgctl, args, "/", o);
}

// ---------------------------------------------------------------------------------------------
// Targets

std::string EngineName(Engine e) { return e == Engine::SQLite ? "SQLite" : "PostgreSQL"; }

namespace {

// Classic type names to PostgreSQL ones, word by word outside quoted names.
std::string ToPostgresTypes(const std::string& columns) {
  // Lookup is by whole word and in upper case only. ID NUMBER(5), "DATE" DATE becomes ID
  // numeric(5), "DATE" date; words not listed, such as CHAR and TIMESTAMP, are copied as they are.
  static const std::map<std::string, std::string> map = {{"VARCHAR2", "varchar"},
                                                         {"NUMBER", "numeric"},
                                                         {"DATE", "date"},
                                                         {"CLOB", "text"},
                                                         {"FLOAT", "double precision"}};
  std::string out;
  size_t i = 0;
  while (i < columns.size()) {
    const char c = columns[i];
    if (c == '"') {
      const size_t end = columns.find('"', i + 1);
      out += columns.substr(i, end - i + 1);
      i = end + 1;
    } else if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < columns.size() &&
             (isalnum(static_cast<unsigned char>(columns[j])) || columns[j] == '_'))
        ++j;
      const std::string word = columns.substr(i, j - i);
      if (word == "NVARCHAR2") ADD_FAILURE() << "NVARCHAR2 has no PostgreSQL counterpart";
      auto it = map.find(word);
      out += it == map.end() ? word : it->second;
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Shared by all Targets of the process; together with the process id it keeps table names apart on
// the common server.
int nameCounter = 0;

}  // namespace

Target::Target(Engine engine, const TempDir& dir) : engine_(engine) {
  if (engine_ == Engine::SQLite) {
    dbPath_ = dir / "t.db";
    // Setting user_version writes the database header, so the file is a real database before any
    // table is created.
    SqliteExec(dbPath_, "pragma user_version = 1;");
  }
}

// Goes through Psql and ignores the result, so trouble while cleaning up doesn't fail a test.
Target::~Target() {
  if (engine_ == Engine::PostgreSQL && Pg().running) {
    std::string sql;
    for (const std::string& t : dropList_) sql += "drop table if exists " + t + ";\n";
    if (!sql.empty()) Psql(sql);
  }
}

std::string Target::Name(const std::string& base) {
  if (engine_ == Engine::SQLite) return base;
  // Every call gives a new name on PostgreSQL, so callers must keep the one they got: EMP in
  // process 4321 becomes emp_4321_1, then emp_4321_2. Lower case matches how the server folds
  // unquoted names.
  std::string name = base + "_" + std::to_string(getpid()) + "_" + std::to_string(++nameCounter);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return name;
}

void Target::Create(const std::string& table, const std::string& columns) {
  CreateQuoted(table, table, columns);
}

void Target::CreateQuoted(const std::string& quotedName, const std::string& dropName,
                          const std::string& columns) {
  if (engine_ == Engine::SQLite) {
    SqliteExec(dbPath_, "create table " + quotedName + " (" + columns + ");");
    return;
  }
  // Noted before the table is created, so the destructor also covers a create that fails half way.
  dropList_.push_back(dropName);
  // Process ids come round again, so a table left by an earlier run may bear this name; it is
  // dropped first.
  PgExec("drop table if exists " + dropName + ";\ncreate table " + quotedName + " (" +
         ToPostgresTypes(columns) + ");");
}

void Target::Exec(const std::string& sql) {
  if (engine_ == Engine::SQLite) SqliteExec(dbPath_, sql);
  else PgExec(sql);
}

std::string Target::Query(const std::string& sql) {
  return engine_ == Engine::SQLite ? SqliteQuery(dbPath_, sql) : PgQuery(sql);
}

// SQLite cuts the stored text, so 2024-01-31 00:00:00 gives 2024-01-31; PostgreSQL formats the
// value instead.
std::string Target::DateText(const std::string& column) const {
  return engine_ == Engine::SQLite ? "substr(" + column + ",1,10)"
                                   : "to_char(" + column + ",'YYYY-MM-DD')";
}

// The SQLite name is relative, so rowfeed must be run with the constructor's folder as its working
// folder.
std::string Target::service() const { return engine_ == Engine::SQLite ? "t.db" : Pg().Url(); }

std::vector<std::string> Target::Args(const std::string& table, const std::string& columns,
                                      const std::string& csv) const {
  if (engine_ == Engine::SQLite) return {"", "", "t.db", table, columns, csv};
  // The password comes from PGPASSWORD (ChildEnvironment): no warning on standard error.
  return {Pg().user, "", Pg().Url(), table, columns, csv};
}

// ---------------------------------------------------------------------------------------------
// Expected texts

namespace text {
const std::string kUsage =
    "\nROWFEED Version " ROWFEED_TEST_VERSION
    "\n"
    "コマンド：\n"
    "使用例：ROWFEED id Pass サービス名(省略可) 表名 列名 CSVファイル名\n"
    "\n"
    "注意：列名のところは、すべての列をINSERTする場合は「all」を記述し、\n"
    "個別に指定する場合は、\"列A,列B ・・・\"という風に列と列をカンマで区切って\n"
    "記述する。その際、\"で囲むこと！\n";
const std::string kTooFew = "引数が足りません。(aki_no = 1)\n";
const std::string kTooMany = "引数が多すぎます。(aki_no = 1)\n";
const std::string kCsvName = "CSVファイル名称に不正があります！\n";
const std::string kCsvTooManyFields = "CSVファイルの列数が多すぎます。(最大70列)\n";
const std::string kTooManyNames = "指定した列名が多すぎます。(最大70個)\n";
const std::string kQueryTooLong = "問い合わせ文が長すぎます。(最大9999バイト)\n";
const std::string kLogFailed = "LOGファイル出力に失敗しました。\n";
// IsCatalogueOutput strips this text and kBlock byte for byte, so the full-width spaces and the
// line feed are part of it. kBlock has no line feed, because blocks are counted one at a time.
const std::string kHeader = "0％　　　　　　100％\n";
const std::string kBlock = "■";
const std::string kTenBlocks = "■■■■■■■■■■\n";

std::string CsvLineTooLong(int line) {
  return "CSVファイルの" + std::to_string(line) + "行目が長すぎます。(最大9999バイト)\n";
}
std::string ColumnNameTooLong(const std::string& name) {
  return "列名が長すぎます。(最大49バイト)：" + name + "\n";
}
std::string ColumnNotFound(const std::string& name) {
  return "指定した列が表にありません：" + name + "\n";
}
std::string TableNameNotPlain(const std::string& name) {
  return "表名に使えない文字があります：" + name + "\n";
}
std::string ColumnNameNotPlain(const std::string& name) {
  return "列名に使えない文字があります：" + name + "\n";
}
std::string StatementTooLong(int record) {
  return std::to_string(record) + "件目のINSERT文が長すぎます。(最大10499バイト)\n";
}
// IsCatalogueOutput holds its own copies of the first line and both labels; a change of wording
// has to be made there too.
std::string Mismatch(int csvColumns, int rows) {
  return "CSVファイルの列数と指定した列数が一致しません。\n"
         "CSVファイルの列数＝" +
         std::to_string(csvColumns) + "\n" + "指定した列数　　 ＝" + std::to_string(rows) + "\n";
}
// IsCatalogueOutput knows this line by its beginning and its closing words when the quoting hint
// follows, so those have to stay in step.
std::string FieldCount(int line, int record, int fields, int firstLine, int count) {
  return "CSVファイルの" + std::to_string(line) + "行目（No" + std::to_string(record) +
         "）の列数（" + std::to_string(fields) + "）が、最初に読み込むレコード（" +
         std::to_string(firstLine) + "行目）の列数（" + std::to_string(count) + "）と違います。\n";
}
std::string CsvOpenFailed(const std::string& name, const std::string& reason) {
  return kCsvName + "CSVファイルを開けません：" + name + "（" + reason + "）\n";
}
std::string TableNotFound(const std::string& name) { return "表が見つかりません：" + name + "\n"; }
const std::string kQuotingHint =
    "この行には\"があります。値を\"で囲んだファイル（カンマを含む値など）であれば、--"
    "csvを指定してください。\n";
std::string Summary(int records) {
  return std::to_string(records) + "件のInsertが成功しました！\n";
}
// The line feed here ends a row of single blocks. SmallLoad needs none, since kTenBlocks brings
// its own.
std::string SummaryAfterBlocks(int records) { return "\n" + Summary(records); }
std::string SmallLoad(int records) { return kHeader + kTenBlocks + Summary(records); }
}  // namespace text

// The form that ParseLog reads back: Entry(1, "X") is No1, X and an empty line, 7 bytes in all.
std::string Entry(int record, const std::string& statement) {
  return "No" + std::to_string(record) + "\n" + statement + "\n\n";
}

std::string Entries(const std::vector<std::string>& statements) {
  std::string s;
  for (size_t i = 0; i < statements.size(); ++i) s += Entry(static_cast<int>(i + 1), statements[i]);
  return s;
}

::testing::AssertionResult IsOneLine(const std::string& s) {
  // The first line feed must also be the last byte. "a\n" passes with size 2 and position 1; a
  // lone line feed is refused by the size check.
  if (s.size() < 2 || s.back() != '\n' || s.find('\n') != s.size() - 1) {
    return ::testing::AssertionFailure()
           << "expected one non-empty line ending in a line feed, got \"" << Printable(s) << "\"";
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Checks shared by the fault and bad-input tests

bool WaitUntil(const std::function<bool()>& ready, double seconds) {
  // The condition is tried before the clock is looked at, so it runs at least once even with 0
  // seconds.
  const double deadline = Now() + seconds;
  for (;;) {
    if (ready()) return true;
    if (Now() > deadline) return false;
    usleep(2000);
  }
}

StatementLog ParseLog(const std::string& log) {
  StatementLog out;
  size_t pos = 0;
  while (pos < log.size()) {
    // The number expected is one more than the entries read so far, so a gap, a repeat or a wrong
    // start makes the log malformed. An empty log is well formed.
    const std::string head = "No" + std::to_string(out.statements.size() + 1) + "\n";
    // A view: a copy of the rest for every entry makes a long log quadratic.
    const std::string_view rest = std::string_view(log).substr(pos);
    const bool headWhole = rest.compare(0, head.size(), head) == 0;
    const size_t lineEnd = headWhole ? rest.find('\n', head.size()) : std::string::npos;
    if (headWhole && lineEnd != std::string::npos && lineEnd + 1 < rest.size() &&
        rest[lineEnd + 1] == '\n') {
      out.statements.emplace_back(rest.substr(head.size(), lineEnd - head.size()));
      // Past the statement and its two line feeds. For "No1\nX\n\n" the head takes 4 bytes and
      // lineEnd is 5, so the next entry begins at 7.
      pos += lineEnd + 2;
      continue;
    }
    // A cut inside the head, inside the statement, or between the two closing line feeds.
    const bool cutInHead = rest.size() < head.size() && head.compare(0, rest.size(), rest) == 0;
    // A statement followed by one line feed and then other text is no cut but a malformed entry,
    // since a statement fills exactly one line.
    const bool cutLater = headWhole && (lineEnd == std::string::npos || lineEnd + 1 == rest.size());
    if (cutInHead || cutLater) {
      // A cut log still counts as well formed, so a caller that needs a complete one must also
      // check that partial is empty.
      out.partial = std::string(rest);
      out.wellFormed = true;
      return out;
    }
    out.problem = "entry " + std::to_string(out.statements.size() + 1) + " at byte " +
                  std::to_string(pos) + ": \"" + Printable(std::string(rest.substr(0, 120))) + "\"";
    return out;
  }
  out.wellFormed = true;
  return out;
}

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Takes `prefix`, a decimal number and a line feed off the front of `s`.
bool TakeNumberLine(std::string& s, const std::string& prefix) {
  // s is changed only on success, when prefix, at least one digit and the line feed are all there.
  if (!StartsWith(s, prefix)) return false;
  size_t i = prefix.size();
  const size_t digits = i;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits || i >= s.size() || s[i] != '\n') return false;
  s.erase(0, i + 1);
  return true;
}

}  // namespace

::testing::AssertionResult IsCatalogueOutput(const Result& r) {
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << why << "\n" << Describe(r);
  };
  if (!r.err.empty()) return fail("standard error is not empty");
  if (r.signal != 0 || r.timedOut) return fail("the process did not exit by itself");
  if (r.exitCode != 0 && r.exitCode != 255) return fail("exit status neither 0 nor 255");

  // A stop report (or the report in doubt) after an error line is more catalogue lines.
  std::string rest = WithoutStopReport(WithoutDoubtReport(r.out));
  // Header and blocks are only stripped and counted in this loop; the checks after it decide
  // whether they fit together.
  bool header = false;
  int blocks = 0;
  for (;;) {
    if (StartsWith(rest, text::kHeader)) {
      header = true;
      rest.erase(0, text::kHeader.size());
    } else if (StartsWith(rest, text::kBlock)) {
      ++blocks;
      rest.erase(0, text::kBlock.size());
    } else {
      break;
    }
  }
  if (blocks > 10) return fail("more than ten progress blocks");
  if (blocks > 0 && !header) return fail("progress blocks without the header");

  if (r.exitCode == 0) {
    // Without its blocks, either summary form reads "\n%d件のInsertが成功しました！\n".
    const std::string tail = "件のInsertが成功しました！\n";
    if (header && StartsWith(rest, "\n") && EndsWith(rest, tail)) {
      // The text between the leading line feed and the tail: "3" for a load of three records. The
      // tail doesn't begin with a line feed, so the two matches can't overlap and the length can't
      // go below zero.
      const std::string count = rest.substr(1, rest.size() - 1 - tail.size());
      if (!count.empty() &&
          std::all_of(count.begin(), count.end(), [](unsigned char c) { return isdigit(c) != 0; }))
        return ::testing::AssertionSuccess();
    }
    return fail("exit status 0 without the header and the summary");
  }

  // A single message is accepted with or without progress before it; the longer forms below are
  // accepted only when no header was printed.
  if (!rest.empty() && IsOneLine(rest)) return ::testing::AssertionSuccess();
  if (!header) {
    std::string lines = rest;
    if (StartsWith(lines, "CSVファイルの列数と指定した列数が一致しません。\n")) {
      lines.erase(0, std::string("CSVファイルの列数と指定した列数が一致しません。\n").size());
      // The cause, when the program can tell it, is one more line.
      if (TakeNumberLine(lines, "CSVファイルの列数＝") &&
          TakeNumberLine(lines, "指定した列数　　 ＝") && (lines.empty() || IsOneLine(lines)))
        return ::testing::AssertionSuccess();
    }
    // The encoding refusal: the encodings tried, one line each, and perhaps the one to name.
    if (StartsWith(lines, "CSVファイルの文字コードを判定できません。"))
      return ::testing::AssertionSuccess();
    // A field count that differs, and the --csv hint when the record holds a '"'.
    if (StartsWith(lines, "CSVファイルの") &&
        EndsWith(lines, "と違います。\n" + text::kQuotingHint))
      return ::testing::AssertionSuccess();
    const std::string echo =
        "select column_name,DATA_TYPE,real_column_name,real_table_name from user_tab_columns "
        "where ";
    // The echoed query must be one line, so its first line feed is also the start of the empty
    // line after it. Exactly one error line may follow.
    const size_t end = rest.find("\n\n");
    if (StartsWith(rest, echo) && end != std::string::npos && rest.find('\n') == end &&
        IsOneLine(rest.substr(end + 2)))
      return ::testing::AssertionSuccess();
  }
  return fail("exit status 255 with more than one message");
}

}  // namespace e2e
