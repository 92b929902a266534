// --commit-every on PostgreSQL when the connection goes at a COMMIT: dropped by a proxy on its
// way to the server or back, its reply replaced by a FATAL, or the session terminated by the
// server. The report agrees with the table, and following it gives a clean load's table.
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "fault_proxy.h"
#include "harness.h"
#include "load_outcome.h"
#include "stop_report.h"

namespace e2e {
namespace {

std::string Numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  return s;
}

// The test server through `proxy`, which reads the protocol's framing only.
std::string ProxyUrl(const testsupport::FaultProxy& proxy) {
  return "postgresql://127.0.0.1:" + std::to_string(proxy.port()) + "/" + Pg().db +
         "?sslmode=disable&gssencmode=disable";
}

// The connection lost at a COMMIT, through a proxy that drops it: 50 records in batches of 10,
// the third COMMIT lost on its way to the server or on its way back, or its reply replaced by
// the FATAL of pg_terminate_backend. A plain table's batches go as COPY, one with a trigger's
// as prepared statements.

struct LostCase {
  const char* name;
  testsupport::FaultProxy::Drop drop;
  bool serverDown;    // the proxy refuses the new connection: the fate cannot be asked
  const char* fate;   // what txid_status says afterwards, when the report is in doubt
  const char* error;  // in the error line then
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class CommitEveryLostConnection
    : public ::testing::TestWithParam<std::tuple<LostCase, bool /* trigger */>> {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

TEST_P(CommitEveryLostConnection, ReportAgreesWithTheTable) {
  using testsupport::FaultProxy;
  const LostCase& c = std::get<0>(GetParam());
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("lc");
  db.Create(t, "ID NUMBER PRIMARY KEY, V VARCHAR2(5)");
  if (std::get<1>(GetParam())) {
    db.Exec("create function " + t +
            "_f() returns trigger language plpgsql as 'begin return null; end'; "
            "create trigger tr after insert on " +
            t + " for each row execute function " + t + "_f();");
  }
  WriteFile(dir / "in.csv", Numbered(1, 50));
  const Outcome plain = Load(db, dir, t, {});

  FaultProxy proxy;
  FaultProxy::Plan plan;
  plan.drop = c.drop;
  plan.atCommit = 3;
  plan.downAfterDrop = c.serverDown;
  ASSERT_TRUE(proxy.Start(Pg().host, Pg().port, plan));
  const std::string url = "postgresql://127.0.0.1:" + std::to_string(proxy.port()) + "/" + Pg().db +
                          "?sslmode=disable&gssencmode=disable";
  db.Exec("delete from " + t + ";");
  const Result r = RunRowfeed(
      dir.path(), {"--commit-every=10", Pg().user, std::string(), url, t, "all", "in.csv"});
  const std::string log = ReadFile(dir / "rowfeed.log").value_or("<no log>");
  const std::string rows = db.Query("select * from " + t + " order by 1;");
  ASSERT_TRUE(proxy.dropped()) << Describe(r);
  EXPECT_EQ(r.err, "");

  if (!c.serverDown) {
    // Asked on a new connection: the load goes on as if nothing had happened.
    EXPECT_EQ(r.out, plain.run.out) << Describe(r);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(log, plain.log);
    EXPECT_EQ(rows, plain.rows);
    return;
  }
  // Records 21-30 are in doubt: their entries stay, the report gives both resumes and the
  // query that tells, which tells the truth once the server is reachable.
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  const std::string query = DoubtQueryIn(r.out);
  ASSERT_FALSE(query.empty()) << Describe(r);
  // The error line is the lost connection's own.
  EXPECT_NE(r.out.find(c.error), std::string::npos) << Describe(r);
  const std::string report = DoubtReport(21, 30, 21, 30, 20, query);
  EXPECT_TRUE(r.out.size() > report.size() &&
              r.out.compare(r.out.size() - report.size(), report.size(), report) == 0)
      << Describe(r);
  EXPECT_TRUE(IsCatalogueOutput(r));
  const StatementLog parsed = ParseLog(log);
  ASSERT_TRUE(parsed.wellFormed) << parsed.problem;
  EXPECT_EQ(parsed.statements.size(), 30u) << "never cut below what may be committed";
  EXPECT_EQ(db.Query(query), std::string(c.fate) + "\n");
  // Another role's txid_status(integer) earlier in the path of whoever runs the query does not
  // answer it.
  const std::string planted = db.Name("planted");
  db.Exec("create schema " + planted + "; create function " + planted +
          ".txid_status(integer) returns text language sql as $$select 'committed'::text$$;");
  EXPECT_EQ(db.Query("set search_path = " + planted + ", pg_catalog; " + query),
            std::string(c.fate) + "\n");
  db.Exec("drop schema " + planted + " cascade;");
  const bool committed = std::string(c.fate) == "committed";
  EXPECT_EQ(db.Query("select count(*) from " + t + ";"), committed ? "30\n" : "20\n");

  // The resume the report gives for that answer completes the load of a clean run.
  const Result resumed =
      RunRowfeed(dir.path(), {"--skip=" + std::string(committed ? "30" : "20"), "--commit-every=10",
                              Pg().user, std::string(), Pg().Url(), t, "all", "in.csv"});
  EXPECT_EQ(resumed.exitCode, 0) << Describe(resumed);
  EXPECT_EQ(db.Query("select * from " + t + " order by 1;"), plain.rows);
}

std::vector<LostCase> LostCases() {
  using Drop = testsupport::FaultProxy::Drop;
  const char* closed = "server closed the connection unexpectedly";
  const char* terminated = "terminating connection due to administrator command";
  return {
      {"ReplyLostAfterTheCommit", Drop::AfterCommitReply, false, "", ""},
      {"CommitLostBeforeTheServer", Drop::BeforeCommit, false, "", ""},
      {"FatalForTheCommitReply", Drop::FatalForCommitReply, false, "", ""},
      {"ReplyLostServerDown", Drop::AfterCommitReply, true, "committed", closed},
      {"CommitLostServerDown", Drop::BeforeCommit, true, "aborted", closed},
      {"FatalForTheCommitReplyServerDown", Drop::FatalForCommitReply, true, "committed",
       terminated},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitEveryLostConnection,
                         ::testing::Combine(::testing::ValuesIn(LostCases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Statements" : "_Copy");
                         });

// The --skip that the report of a stopped load gives: its own, or in doubt the one for what
// the table holds of the last record in doubt. "" when `out` holds neither.
std::string SkipAsReported(const std::string& out, Target& db, const std::string& t) {
  std::smatch m;
  if (std::regex_search(out, m,
                        std::regex("No([0-9]+)の行が表にあれば --skip=([0-9]+)、なければ "
                                   "--skip=([0-9]+) "))) {
    const bool there =
        db.Query("select count(*) from " + t + " where ID = " + m.str(1) + ";") != "0\n";
    return there ? m.str(2) : m.str(3);
  }
  if (std::regex_search(out, m, std::regex("続きから読み込むには --skip=([0-9]+) "))) {
    return m.str(1);
  }
  return "";
}

void AddTrigger(Target& db, const std::string& t) {
  db.Exec("create function " + t +
          "_f() returns trigger language plpgsql as 'begin return null; end'; "
          "create trigger tr after insert on " +
          t + " for each row execute function " + t + "_f();");
}

// The connection cut at every message of a load's batches after the first one's transaction id
// is asked, one run a message: before the message goes on, after it reached its peer, or with
// the FATAL of a termination in its place; new connections allowed or refused. Each run goes on
// or stops with a report, never stores a record twice, and following the report gives a clean
// load's table.
struct CutCase {
  const char* name;
  testsupport::FaultProxy::Cut cut;
  bool serverDown;
  bool rejects;  // --max-errors, and record 7 fails a CHECK
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CommitEveryCut : public ::testing::TestWithParam<std::tuple<CutCase, bool /* trigger */>> {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

TEST_P(CommitEveryCut, AtEveryMessageOfTheBatches) {
  using testsupport::FaultProxy;
  const CutCase& c = std::get<0>(GetParam());
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("cut");
  db.Create(t, "ID NUMBER, V VARCHAR2(5)");
  if (std::get<1>(GetParam())) AddTrigger(db, t);
  if (c.rejects) db.Exec("alter table " + t + " add check (V <> 'v7');");
  const int records = 15;
  WriteFile(dir / "in.csv", Numbered(1, records));
  std::vector<std::string> options = {"--commit-every=5"};
  if (c.rejects) options.push_back("--max-errors=5");
  auto args = [&](const std::string& url, const std::string& skip) {
    std::vector<std::string> a = options;
    if (!skip.empty()) a.push_back("--skip=" + skip);
    for (const std::string& v : {Pg().user, std::string(), url, t}) a.push_back(v);
    a.push_back("all");
    a.push_back("in.csv");
    return a;
  };
  const int stored = c.rejects ? records - 1 : records;
  const std::string all = std::to_string(stored) + "|" + std::to_string(stored) + "\n";
  auto counts = [&] { return db.Query("select count(*), count(distinct ID) from " + t + ";"); };
  const Outcome clean = Load(db, dir, t, options);
  const std::string cleanBad = ReadFile(dir / "rowfeed.bad").value_or("");
  // Each run starts without the reject files of the one before; its reload command names
  // the proxy.
  auto fresh = [&] {
    for (const char* f : {"rowfeed.bad", "rowfeed.err", "rowfeed.bad.1", "rowfeed.err.1"}) {
      ::remove((dir / f).c_str());
    }
  };
  auto expectedOut = [&](const FaultProxy& proxy) {
    std::string out = clean.run.out;
    const size_t at = out.find(Pg().Url());
    if (at != std::string::npos) out.replace(at, Pg().Url().size(), "'" + ProxyUrl(proxy) + "'");
    return out;
  };

  int total = 0;
  {
    FaultProxy proxy;
    ASSERT_TRUE(proxy.Start(Pg().host, Pg().port, FaultProxy::Plan{}));
    db.Exec("delete from " + t + ";");
    fresh();
    const Result r = RunRowfeed(dir.path(), args(ProxyUrl(proxy), ""));
    ASSERT_EQ(r.out, expectedOut(proxy)) << Describe(r);
    total = proxy.counted();
  }
  ASSERT_GT(total, 20);
  // The last few messages (the client's Terminate, which its close may overtake; replies read
  // in another order) are not always counted alike: a run may end before its cut.
  int unreached = 0;
  for (int n = 1; n <= total; ++n) {
    db.Exec("delete from " + t + ";");
    FaultProxy proxy;
    FaultProxy::Plan plan;
    plan.drop = FaultProxy::Drop::AtMessage;
    plan.atMessage = n;
    plan.cut = c.cut;
    plan.downAfterDrop = c.serverDown;
    ASSERT_TRUE(proxy.Start(Pg().host, Pg().port, plan));
    fresh();
    const Result r = RunRowfeed(dir.path(), args(ProxyUrl(proxy), ""));
    SCOPED_TRACE("cut at message " + std::to_string(n) + " of " + std::to_string(total) + " (" +
                 proxy.cutMessage() + ")");
    if (!proxy.dropped()) ++unreached;
    EXPECT_EQ(r.err, "");
    // With new connections allowed the fate of a batch is known: the load goes on. A record
    // run alone after a rejected one, whose reply was lost, is in doubt.
    const bool alone =
        c.rejects && r.out.find("コミットされたかどうか分かりません") != std::string::npos;
    if (r.exitCode != 255 || (!c.serverDown && !alone)) {
      EXPECT_EQ(r.out, expectedOut(proxy)) << Describe(r);
      EXPECT_EQ(r.exitCode, clean.run.exitCode);
      EXPECT_EQ(db.Query("select * from " + t + " order by 1;"), clean.rows) << "stored twice?";
      EXPECT_EQ(ReadFile(dir / "rowfeed.log").value_or(""), clean.log);
      EXPECT_EQ(ReadFile(dir / "rowfeed.bad").value_or(""), cleanBad);
      continue;
    }
    const std::string rows = counts();
    int count = 0, distinct = 0;
    ASSERT_EQ(sscanf(rows.c_str(), "%d|%d", &count, &distinct), 2) << rows;
    EXPECT_EQ(count, distinct) << "a record stored twice: " << Describe(r);
    const std::string skip = SkipAsReported(r.out, db, t);
    ASSERT_FALSE(skip.empty()) << Describe(r);
    if (skip != std::to_string(records)) {
      const Result resumed = RunRowfeed(dir.path(), args(Pg().Url(), skip));
      EXPECT_NE(resumed.exitCode, 255) << Describe(resumed);
    }
    EXPECT_EQ(counts(), all) << "resumed with --skip=" << skip << " after " << Describe(r);
  }
  EXPECT_LE(unreached, 5) << "of " << total << " cuts";
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CommitEveryCut,
    ::testing::Combine(
        ::testing::Values(
            CutCase{"Before", testsupport::FaultProxy::Cut::Before, false, false},
            CutCase{"After", testsupport::FaultProxy::Cut::After, false, false},
            CutCase{"Fatal", testsupport::FaultProxy::Cut::Fatal, false, false},
            CutCase{"AfterServerDown", testsupport::FaultProxy::Cut::After, true, false},
            CutCase{"FatalRejects", testsupport::FaultProxy::Cut::Fatal, false, true},
            CutCase{"AfterRejectsServerDown", testsupport::FaultProxy::Cut::After, true, true}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Statements" : "_Copy");
    });

// A check whose connection is lost names the record whose reply was lost: the replies before it
// came, and those records passed.
TEST(CheckLostConnection, NamesTheRecordWhoseReplyWasLost) {
  E2E_REQUIRE_PG();
  using testsupport::FaultProxy;
  for (const FaultProxy::Cut cut : {FaultProxy::Cut::Before, FaultProxy::Cut::Fatal}) {
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("chk");
    db.Create(t, "ID NUMBER, V VARCHAR2(5)");
    WriteFile(dir / "in.csv", Numbered(1, 60));
    FaultProxy proxy;
    FaultProxy::Plan plan;
    plan.drop = FaultProxy::Drop::AtMessage;
    plan.armedBy = "rowfeed_trial";
    plan.countOnly = "CINSERT";
    plan.atMessage = 50;
    plan.cut = cut;
    ASSERT_TRUE(proxy.Start(Pg().host, Pg().port, plan));
    const Result r =
        RunRowfeed(dir.path(), {"--check", Pg().user, "", ProxyUrl(proxy), t, "all", "in.csv"});
    ASSERT_TRUE(proxy.dropped()) << Describe(r);
    EXPECT_EQ(r.out.rfind("50行目（No50）：", 0), 0u) << Describe(r);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "0\n");
  }
}

// pg_terminate_backend at points of a load: the load goes on over a new connection once the
// fate of the batch in flight is asked, or stops with a report. No record is stored twice, and
// following the report gives a clean load's table.
class CommitEveryTerminated : public ::testing::TestWithParam<bool /* trigger */> {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

TEST_P(CommitEveryTerminated, NoRecordStoredTwice) {
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("tb");
  db.Create(t, "ID NUMBER, V VARCHAR2(7)");
  if (GetParam()) AddTrigger(db, t);
  const int records = 100000;
  WriteFile(dir / "in.csv", Numbered(1, records));
  const std::string url = Pg().Url() + "?application_name=" + t;
  auto run = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = extra;
    for (const std::string& a : {std::string("--commit-every=100"), Pg().user, std::string(), url,
                                 t, std::string("all"), std::string("in.csv")}) {
      args.push_back(a);
    }
    return args;
  };
  auto counts = [&] { return db.Query("select count(*), count(distinct ID) from " + t + ";"); };
  const std::string all = std::to_string(records) + "|" + std::to_string(records) + "\n";
  int terminated = 0;
  for (int point = 0; point < 5; ++point) {
    const long long at = (5000 + point * 18000) * 50LL;  // bytes of the log: ~50 an entry
    SCOPED_TRACE("terminated at a log of " + std::to_string(at) + " bytes");
    db.Exec("delete from " + t + ";");
    ::remove((dir / "rowfeed.log").c_str());
    Child child;
    ASSERT_TRUE(child.Start(ROWFEED_BIN, run({}), dir.path(), RunOptions{}));
    struct stat info;
    WaitUntil(
        [&] {
          return (stat((dir / "rowfeed.log").c_str(), &info) == 0 && info.st_size >= at) ||
                 !child.Running();
        },
        60);
    if (Psql("select pg_terminate_backend(pid) from pg_stat_activity where application_name = '" +
                 t + "';",
             true)
            .out == "t\n") {
      ++terminated;
    }
    const Result r = child.Finish();
    EXPECT_EQ(r.err, "");
    const std::string rows = counts();
    int count = 0, distinct = 0;
    ASSERT_EQ(sscanf(rows.c_str(), "%d|%d", &count, &distinct), 2) << rows;
    EXPECT_EQ(count, distinct) << "a record stored twice: " << Describe(r);
    if (r.exitCode == 0) {
      EXPECT_EQ(rows, all) << Describe(r);
      continue;
    }
    ASSERT_EQ(r.exitCode, 255) << Describe(r);
    // The resume the report gives: its skip, or in doubt the one for what the table holds.
    const std::string skip = SkipAsReported(r.out, db, t);
    ASSERT_FALSE(skip.empty()) << Describe(r);
    const Result resumed = RunRowfeed(dir.path(), run({"--skip=" + skip}));
    EXPECT_EQ(resumed.exitCode, 0) << Describe(resumed);
    EXPECT_EQ(counts(), all) << "resumed with --skip=" << skip << " after " << Describe(r);
  }
  // The first point falls early in the load on any machine; later ones may come after its end.
  EXPECT_GE(terminated, 1) << "no termination fell inside the load";
}

INSTANTIATE_TEST_SUITE_P(Tables, CommitEveryTerminated, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Statements" : "Copy"; });

}  // namespace
}  // namespace e2e
