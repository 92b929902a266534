// What only a real server shows: logon over the network, name folding, the password in the
// process list, and a server that goes away in the middle of a load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

class Postgres : public ::testing::Test {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

// A port on 127.0.0.1 that nothing listens on: bound once by us, then released.
std::string ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot find a free port";
  }
  close(s);
  return std::to_string(ntohs(addr.sin_port));
}

struct LogonCase {
  const char* name;
  std::string password;  // "" for the right one
  std::string url;       // "" for the test server's
};

TEST_F(Postgres, LogonFailuresPrintOneErrorLine) {
  const PgInfo& pg = Pg();
  const std::vector<LogonCase> cases = {
      {"WrongPassword", "Wr0ng-pass-word", ""},
      {"ClosedPort", "", "postgresql://127.0.0.1:" + ClosedPort() + "/" + pg.db},
      {"MissingDatabase", "", "postgresql://" + pg.host + ":" + pg.port + "/no_such_db_e2e"},
      {"KeywordFormMissingDatabase", "",
       "host=" + pg.host + " port=" + pg.port + " dbname=no_such_db_e2e"},
  };
  for (const LogonCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "in.csv", "1\n");
    WriteFile(dir / "rowfeed.log", "No1\nold\n\n");
    const std::string password = c.password.empty() ? pg.password : c.password;
    Result r = RunRowfeed(
        dir.path(), {pg.user, password, c.url.empty() ? pg.Url() : c.url, "emp", "all", "in.csv"});
    // Nothing but the error line: no query echo, no mismatch lines, no header.
    EXPECT_TRUE(IsOneLine(r.out)) << Describe(r);
    // The warning on the password in the arguments, which never names it.
    EXPECT_EQ(r.err.rfind("警告：引数に指定したパスワードは", 0), 0u) << Describe(r);
    EXPECT_TRUE(IsOneLine(r.err)) << Describe(r);
    EXPECT_EQ(r.err.find(password), std::string::npos);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out.find(password), std::string::npos) << "the password is never printed";
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.csv"});
  }
}

// The forms a service name can take, and where the credentials come from.
TEST_F(Postgres, ServiceFormsAndCredentials) {
  const PgInfo& pg = Pg();
  struct Form {
    const char* name;
    std::string user, password, service;
    std::vector<std::string> env;
  };
  const std::vector<Form> forms = {
      {"KeywordString",
       pg.user,
       pg.password,
       "host=" + pg.host + " port=" + pg.port + " dbname=" + pg.db,
       {}},
      {"ArgumentsWinOverUri",
       pg.user,
       pg.password,
       "postgres://nobody:nothing@" + pg.host + ":" + pg.port + "/" + pg.db,
       {}},
      {"EmptyPasswordUsesPgpassword", pg.user, "", pg.Url(), {"PGPASSWORD=" + pg.password}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("sf");
    db.Create(t, "ID NUMBER");
    WriteFile(dir / "in.csv", "1\n2\n");
    RunOptions options;
    options.env = f.env;
    Result r = RunRowfeed(dir.path(), {f.user, f.password, f.service, t, "all", "in.csv"}, options);
    EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(db.Query("select ID from " + t + " order by ID;"), "1\n2\n");
  }
}

// A name created in quotes with capitals is never found; its unquoted twin always is.
TEST_F(Postgres, QuotedMixedCaseTableIsNotFound) {
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string lower = db.Name("emp");
  const std::string mixed = "E" + lower.substr(1);
  db.CreateQuoted("\"" + mixed + "\"", "\"" + mixed + "\"", "ID NUMBER");
  WriteFile(dir / "in.csv", "1\n");

  Result r = RunRowfeed(dir.path(), db.Args(mixed, "all"));
  EXPECT_EQ(r.out, text::Mismatch(1, 0) + text::TableNotFound(mixed)) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);

  db.Create(lower, "ID NUMBER");
  r = RunRowfeed(dir.path(), db.Args(mixed, "all"));
  EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entry(1, "insert into " + mixed + " values(1)"));
  EXPECT_EQ(db.Query("select count(*) from " + lower + ";"), "1\n");
  EXPECT_EQ(db.Query("select count(*) from \"" + mixed + "\";"), "0\n");
}

// A table name that is no text in the database's encoding makes the dictionary query
// itself fail: the query is echoed (apostrophes doubled), then the error line.
TEST_F(Postgres, FailingDictionaryQueryIsEchoed) {
  TempDir dir;
  WriteFile(dir / "in.csv", "1\n");
  Target db(Engine::PostgreSQL, dir);
  Result r = RunRowfeed(dir.path(), db.Args("o'\xff", "all"));
  const std::string echo =
      "select column_name,DATA_TYPE,real_column_name,real_table_name from user_tab_columns "
      "where table_name = upper('o''\xff')\n\n";
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  ASSERT_EQ(r.out.substr(0, echo.size()), echo) << Describe(r);
  EXPECT_TRUE(IsOneLine(r.out.substr(echo.size())));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.csv"});
}

// A CSV of many lines, so that the load is still running when we look at it.
std::string ManyLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + ",x\n";
  return s;
}

bool WaitFor(const std::function<bool()>& ready, int seconds) {
  for (int i = 0; i < seconds * 200; ++i) {
    if (ready()) return true;
    usleep(5000);
  }
  return false;
}

TEST_F(Postgres, PasswordIsNotInTheProcessArguments) {
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("pw");
  db.Create(t, "ID NUMBER, V VARCHAR2(5)");
  WriteFile(dir / "in.csv", ManyLines(20000));
  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args(t, "all"), dir.path(), RunOptions{}));
  // The first log entry is written after the logon, well after the arguments were read.
  ASSERT_TRUE(WaitFor([&] { return PathExists(dir / "rowfeed.log") || !child.Running(); }, 60));
  ASSERT_TRUE(child.Running()) << Describe(child.Finish());
  const std::string cmdline =
      ReadFile("/proc/" + std::to_string(child.pid()) + "/cmdline").value_or("");
  EXPECT_NE(cmdline.find(t), std::string::npos) << "read the right process: " << Printable(cmdline);
  EXPECT_EQ(cmdline.find(Pg().password), std::string::npos) << Printable(cmdline);
  kill(child.pid(), SIGKILL);
  child.Finish();
}

// The server stops dead while the load runs (and is started again for the tests after this
// one): the statement that failed is the last log entry and every earlier row is there.
// Stops the shared test server, so CTest runs this suite alone.
class PostgresSerial : public Postgres {};

TEST_F(PostgresSerial, ServerStoppedInTheMiddleOfALoad) {
  const PgInfo& pg = Pg();
  const std::string data = pg.dir + "/data";
  ASSERT_TRUE(PathExists(data + "/postmaster.pid")) << "no running server in " << data;
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("stop");
  db.Create(t, "ID NUMBER, V VARCHAR2(5)");
  const int lines = 100000;
  WriteFile(dir / "in.csv", ManyLines(lines));

  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, db.Args(t, "all"), dir.path(), RunOptions{}));
  const bool loading = WaitFor(
      [&] {
        return ReadFile(dir / "rowfeed.log").value_or("").find("\nNo200\n") != std::string::npos ||
               !child.Running();
      },
      60);
  Result stop = PgCtl({"stop", "-D", data, "-m", "immediate", "-w", "-t", "60"});
  Result r = child.Finish();
  Result start = PgCtl({"start", "-D", data, "-w", "-t", "60", "-l", pg.dir + "/server.log"});
  ASSERT_EQ(start.exitCode, 0) << "restarting the server: " << Describe(start);
  ASSERT_EQ(stop.exitCode, 0) << "stopping the server: " << Describe(stop);
  ASSERT_TRUE(loading) << Describe(r);

  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  ASSERT_EQ(r.out.substr(0, text::kHeader.size()), text::kHeader) << Describe(r);
  // The connection went with the statement on its way: the report says it is in doubt.
  EXPECT_NE(WithoutDoubtReport(r.out), r.out) << Describe(r);
  std::string rest = WithoutDoubtReport(r.out).substr(text::kHeader.size());
  while (rest.compare(0, text::kBlock.size(), text::kBlock) == 0)
    rest.erase(0, text::kBlock.size());
  EXPECT_TRUE(IsOneLine(rest));

  const std::string log = ReadFile(dir / "rowfeed.log").value_or("");
  const size_t at = log.rfind("No");
  ASSERT_NE(at, std::string::npos);
  const int last = std::stoi(log.substr(at + 2));
  ASSERT_GT(last, 200);
  ASSERT_LT(last, lines);
  std::vector<std::string> statements;
  for (int i = 1; i <= last; ++i) {
    statements.push_back("insert into " + t + " values(" + std::to_string(i) + ",'x')");
  }
  EXPECT_EQ(log, Entries(statements)) << "the failed statement's entry is the last one";

  // A statement can commit on the server just before the connection is cut; nothing after
  // the last entry can be there, nothing before it may be missing.
  const std::string counts = db.Query("select count(*), coalesce(max(ID),0) from " + t + ";");
  const std::string before = std::to_string(last - 1);
  const std::string all = std::to_string(last);
  EXPECT_TRUE(counts == before + "|" + before + "\n" || counts == all + "|" + all + "\n")
      << counts << " with the last entry No" << last;
}

}  // namespace
}  // namespace e2e
