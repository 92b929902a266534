// A load given both servers of a primary and its synchronous standby, through a failover: the
// primary stopped (-m immediate, -m fast) in the middle of the load and the standby promoted,
// while rowfeed is held (it then meets the new primary when it connects again) or after it
// ended. The load goes on or stops; the console, rowfeed.log and the table agree, and the
// resume the report names gives the table of a clean load.
#include <signal.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "standby_pair.h"
#include "stop_report.h"

namespace e2e {
namespace {

// Batches run fast: their loads are longer, so that the failover falls well inside them.
int Records(const std::vector<std::string>& options) {
  for (const std::string& o : options) {
    if (o.rfind("--commit-every=", 0) == 0) return 10000;
  }
  return 3000;
}
constexpr int kRejectEvery = 97;  // with rejects: the CHECK refuses these IDs

struct FailoverCase {
  const char* name;
  std::vector<std::string> options;
  bool trigger;      // a table with a trigger: batches go as prepared statements, not COPY
  bool rejecting;    // every kRejectEvery-th record is refused
  const char* mode;  // pg_ctl stop -m
  bool heldOver;     // promoted while rowfeed is held (SIGSTOP); else after rowfeed ended
  int heldAt;        // the log entry (or, for a check, 0: its transaction) to wait for
};

void PrintTo(const FailoverCase& c, std::ostream* os) { *os << c.name; }

bool IsCheck(const FailoverCase& c) { return c.options[0] == "--check"; }

std::string Numbered(int records) {
  std::string s;
  for (int i = 1; i <= records; ++i) s += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  return s;
}

// The lines of `rows` (one row a line, ID first) whose ID is at most `last`.
std::string RowsUpTo(const std::string& rows, long long last) {
  std::string out;
  size_t at = 0;
  while (at < rows.size()) {
    const size_t end = rows.find('\n', at);
    const std::string line = rows.substr(at, end - at + 1);
    if (std::stoll(line) <= last) out += line;
    at = end + 1;
  }
  return out;
}

// Row lists compared, a mismatch told by the row counts and the first line that differs.
::testing::AssertionResult SameRows(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t line = got.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line == std::string::npos || at == 0 ? 0 : line + 1;
  auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  return ::testing::AssertionFailure()
         << count(got) << " rows where " << count(want)
         << " were due; first difference: " << Printable(got.substr(from, 40)) << " against "
         << Printable(want.substr(from, 40));
}

// The first `n` entries of a log.
std::string FirstEntries(const StatementLog& log, size_t n) {
  std::vector<std::string> s(log.statements.begin(),
                             log.statements.begin() + std::min(n, log.statements.size()));
  return Entries(s);
}

class Failover : public ::testing::TestWithParam<FailoverCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (!pair_.Start(&why)) {
      if (UnderCi()) FAIL() << "a primary and standby: " << why;
      GTEST_SKIP() << "no primary and standby: " << why;
    }
  }

  std::vector<std::string> Args(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), extra.begin(), extra.end());
    // The password through PGPASSWORD (Env): in the arguments it would be warned about.
    for (const std::string& a : {pair_.user(), std::string(), pair_.Service(), std::string("t"),
                                 std::string("all"), std::string("in.csv")}) {
      args.push_back(a);
    }
    return args;
  }
  RunOptions Env() const {
    RunOptions o;
    o.env = {"PGPASSWORD=" + pair_.password()};
    return o;
  }

  TempDir dir_;
  StandbyPair pair_{dir_};
};

TEST_P(Failover, ReportLogAndTableAgree) {
  const FailoverCase& c = GetParam();
  pair_.Exec(std::string("create table t (ID numeric primary key, V varchar(8)") +
             (c.rejecting ? ", check (ID % " + std::to_string(kRejectEvery) + " <> 0)" : "") +
             ");");
  if (c.trigger) {
    pair_.Exec(
        "create function f() returns trigger language plpgsql as 'begin return null; end'; "
        "create trigger tr after insert on t for each row execute function f();");
  }
  WriteFile(dir_ / "in.csv", Numbered(Records(c.options)));

  // A check logs nothing: it is held at record 1500 by another session's row of that key,
  // which it waits for until the failover ends that session.
  Child blocker;
  if (IsCheck(c)) {
    ASSERT_TRUE(pair_.StartPsql(
        blocker, "begin; insert into t values(1500, 'x'); select pg_catalog.pg_sleep(300);"));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return pair_.Query(
                     "select count(*) from pg_stat_activity where wait_event = "
                     "'PgSleep';") == "1\n";
        },
        30));
  }
  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, Args({}), dir_.path(), Env()));
  const std::string mark = "No" + std::to_string(c.heldAt) + "\n";
  const std::string waiting =
      "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and datname = "
      "'rowfeed';";
  WaitUntil(
      [&] {
        if (!child.Running()) return true;
        if (IsCheck(c)) return pair_.Psql(0, waiting, true).out == "1\n";
        return ReadFile(dir_ / "rowfeed.log").value_or("").find(mark) != std::string::npos;
      },
      60);
  ASSERT_TRUE(child.Running()) << "the load ended before the failover: "
                               << Describe(child.Finish());
  std::string why;
  if (c.heldOver) kill(child.pid(), SIGSTOP);
  const Result stop = pair_.StopPrimary(c.mode);
  ASSERT_EQ(stop.exitCode, 0) << Describe(stop);
  Result r;
  if (c.heldOver) {
    ASSERT_TRUE(pair_.Promote(&why)) << why;
    kill(child.pid(), SIGCONT);
    r = child.Finish();
  } else {
    r = child.Finish();
    ASSERT_TRUE(pair_.Promote(&why)) << why;
  }
  if (IsCheck(c)) blocker.Finish();
  const std::string log = ReadFile(dir_ / "rowfeed.log").value_or("");
  const std::string rows = pair_.Query("select * from t order by 1;");
  const std::string bad = ReadFile(dir_ / "rowfeed.bad").value_or("");
  EXPECT_EQ(r.err, "") << Describe(r);
  // Rejects add their own lines after the summary or the report.
  if (!c.rejecting) {
    EXPECT_TRUE(IsCatalogueOutput(r)) << Describe(r);
  }

  // The clean run of the same options on the new primary, for what the outcome is held to.
  auto cleanRun = [&] {
    pair_.Exec("delete from t;");
    ::remove((dir_ / "rowfeed.bad").c_str());
    ::remove((dir_ / "rowfeed.err").c_str());
    Result clean = RunRowfeed(dir_.path(), Args({}), Env());
    return clean;
  };

  if (IsCheck(c)) {
    // A check keeps nothing: it ends with the lost connection's error, or it finishes on the new
    // primary. Run again, it says what a check of the same file says.
    EXPECT_EQ(rows, "");
    const Result clean = cleanRun();
    EXPECT_EQ(clean.exitCode, c.rejecting ? 255 : 0) << Describe(clean);
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    // Broken off: what it said before the lost connection's error line is what a clean check
    // says of those records.
    const size_t cut = r.out.rfind('\n', r.out.size() - 2);
    const std::string before = cut == std::string::npos ? "" : r.out.substr(0, cut + 1);
    if (r.out != clean.out) {
      EXPECT_EQ(clean.out.compare(0, before.size(), before), 0) << Describe(r);
    }
    EXPECT_EQ(pair_.Query("select count(*) from t;"), "0\n");
    return;
  }

  std::smatch m;
  long long skip = -1;
  long long keptLast = -1;  // the last record the table holds a row of (or its reject)
  long long logEntries = -1;
  const bool wentOn = r.exitCode == 0 || r.exitCode == 2;
  if (std::regex_search(r.out, m,
                        std::regex("確かにコミット済み：([0-9]+)件。\nNo([0-9]+)の行が表にあれば "
                                   "--skip=([0-9]+)、なければ --skip=([0-9]+) "))) {
    // In doubt: the table holds one of the two, and the query, when there is one, says which.
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    const long long last = std::stoll(m.str(3)), before = std::stoll(m.str(4));
    logEntries = last;
    const std::string query = DoubtQueryIn(r.out);
    const bool there = pair_.Query("select count(*) from t where ID = " + m.str(2) + ";") == "1\n";
    skip = there ? last : before;
    if (!query.empty()) {
      const Result fate = pair_.Psql(pair_.current(), query);
      // A promoted standby that the transaction never reached has not given its number yet.
      const bool unknownThere = fate.err.find("is in the future") != std::string::npos;
      EXPECT_EQ(unknownThere ? "aborted\n" : fate.out, there ? "committed\n" : "aborted\n")
          << query << Describe(fate) << Describe(r);
    }
    keptLast = skip;
  } else if (std::regex_search(r.out, m, std::regex("続きから読み込むには --skip=([0-9]+) "))) {
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    skip = std::stoll(m.str(1));
    keptLast = skip;
    logEntries = skip + 1;
  } else {
    EXPECT_TRUE(wentOn) << Describe(r);
  }

  // The resume the report names completes the load as a clean run leaves it.
  Result resumed;
  if (skip >= 0) {
    resumed = RunRowfeed(dir_.path(), Args({"--skip=" + std::to_string(skip)}), Env());
    EXPECT_EQ(resumed.exitCode, c.rejecting ? 2 : 0) << Describe(resumed);
  }
  const std::string after = pair_.Query("select * from t order by 1;");
  const Result clean = cleanRun();
  ASSERT_EQ(clean.exitCode, c.rejecting ? 2 : 0) << Describe(clean);
  const std::string cleanLog = ReadFile(dir_ / "rowfeed.log").value_or("");
  const std::string cleanRows = pair_.Query("select * from t order by 1;");
  const std::string cleanBad = ReadFile(dir_ / "rowfeed.bad").value_or("");
  EXPECT_TRUE(SameRows(after, cleanRows))
      << "after " << Describe(r) << "\nresumed: " << Describe(resumed);
  if (wentOn) {
    EXPECT_EQ(r.out, clean.out) << Describe(r);
    EXPECT_EQ(r.exitCode, clean.exitCode);
    EXPECT_TRUE(log == cleanLog) << "the log differs from a clean run's";
    EXPECT_TRUE(SameRows(rows, cleanRows));
    EXPECT_EQ(bad, cleanBad);
    return;
  }
  // Stopped: the rows of the records up to the report's, those of the log's entries.
  EXPECT_TRUE(SameRows(rows, RowsUpTo(cleanRows, keptLast))) << Describe(r);
  const StatementLog parsed = ParseLog(cleanLog);
  ASSERT_TRUE(parsed.wellFormed) << parsed.problem;
  EXPECT_TRUE(log == FirstEntries(parsed, static_cast<size_t>(logEntries)))
      << "the log is not the first " << logEntries << " entries of a clean run's: " << Describe(r);
}

std::vector<FailoverCase> Cases() {
  const std::vector<std::string> copy = {"--commit-every=10"};
  const std::vector<std::string> rejects = {"--commit-every=10", "--max-errors=1000"};
  return {
      {"PerRowImmediateHeld", {"--skip=0"}, false, false, "immediate", true, 500},
      {"PerRowFast", {"--skip=0"}, false, false, "fast", false, 500},
      {"CopyImmediateHeld", copy, false, false, "immediate", true, 1000},
      {"CopyFastHeld", copy, false, false, "fast", true, 1000},
      {"CopyImmediate", copy, false, false, "immediate", false, 1000},
      {"PreparedImmediateHeld", copy, true, false, "immediate", true, 1000},
      {"PreparedFast", copy, true, false, "fast", false, 1000},
      {"MaxErrorsImmediateHeld", rejects, false, true, "immediate", true, 1000},
      {"MaxErrorsFast", rejects, true, true, "fast", false, 1000},
      {"MaxErrorsPerRowFastHeld", {"--max-errors=1000"}, false, true, "fast", true, 500},
      {"CheckImmediateHeld", {"--check"}, false, false, "immediate", true, 0},
      {"CheckFastHeld", {"--check"}, true, false, "fast", true, 0},
      {"CheckFast", {"--check", "--commit-every=10"}, false, true, "fast", false, 0},
  };
}

// The batch in doubt never reached the standby, which, promoted, hands its transaction id out
// again: another client's transaction takes it before rowfeed connects again, and txid_status
// there answers "committed" for that one. The report stays in doubt, says the server changed,
// and following it (the last entry's row is not there) gives the table of a clean load.
TEST(FailoverIdReused, TheReportStaysInDoubt) {
  TempDir dir;
  StandbyPair pair(dir);
  std::string why;
  if (!pair.Start(&why)) {
    if (UnderCi()) FAIL() << "a primary and standby: " << why;
    GTEST_SKIP() << "no primary and standby: " << why;
  }
  pair.Exec("create table t (ID numeric primary key, V varchar(8)); create table other (x int);");
  ASSERT_TRUE(pair.CutStandby(&why)) << why;
  WriteFile(dir / "in.csv", Numbered(30));
  RunOptions env;
  env.env = {"PGPASSWORD=" + pair.password()};
  auto args = [&](const std::string& skip) {
    return std::vector<std::string>{"--commit-every=10", skip, pair.user(), "",
                                    pair.Service(),      "t",  "all",       "in.csv"};
  };
  Child child;
  ASSERT_TRUE(child.Start(ROWFEED_BIN, args("--skip=0"), dir.path(), env));
  // Its first COMMIT waits for the standby, which will never have it.
  std::string xid;
  ASSERT_TRUE(WaitUntil(
      [&] {
        xid = pair.Psql(0, "select backend_xid from pg_stat_activity where wait_event = 'SyncRep';",
                        true)
                  .out;
        return !xid.empty() || !child.Running();
      },
      60));
  ASSERT_TRUE(child.Running()) << Describe(child.Finish());
  xid.pop_back();
  kill(child.pid(), SIGSTOP);
  ASSERT_EQ(pair.StopPrimary("immediate").exitCode, 0);
  const bool promoted = pair.Promote(&why);
  // Write transactions on the new primary until one has rowfeed's transaction id.
  if (promoted) {
    pair.Exec(
        "do $$ declare n int := 0; begin loop insert into other values (1); n := n + 1; exit "
        "when pg_catalog.txid_current() >= " +
        xid + " or n > 100000; commit; end loop; end $$;");
  }
  kill(child.pid(), SIGCONT);
  const Result r = child.Finish();
  ASSERT_TRUE(promoted) << why;
  const std::string query = "SELECT pg_catalog.txid_status(" + xid + "::pg_catalog.int8);";
  ASSERT_EQ(pair.Query(query), "committed\n") << "the id was not handed out again";

  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(IsCatalogueOutput(r)) << Describe(r);
  const std::string report =
      "1行目～10行目（No1～No10）は、接続が切れたためコミットされたかどうか分かりません。確かにコ"
      "ミット済み：0件。\nNo10の行が表にあれば --skip=10、なければ --skip=0 "
      "を指定して続きを読み込んでください。\n確かめるには、サーバーに接続できるようになってから次を"
      "実行してください（committedならコミット済み）：" +
      query +
      "\nただし接続し直したサーバーは切断前とは別のサーバー（フェイルオーバー後の新しいプライマリ"
      "など）です。同じ番号が別のトランザクションに使われていることがあるため、committedという答え"
      "は当てになりません。表の行を数えるか、rowfeed.logの最後の文（No10）が入れる行が表にあるかを"
      "調べてください。\n";
  EXPECT_NE(r.out.find(report), std::string::npos) << Describe(r);
  EXPECT_EQ(pair.Query("select count(*) from t;"), "0\n");
  EXPECT_EQ(ParseLog(ReadFile(dir / "rowfeed.log").value_or("")).statements.size(), 10U);

  // As the report says: No10's row is not there, so --skip=0.
  const Result resumed = RunRowfeed(dir.path(), args("--skip=0"), env);
  EXPECT_EQ(resumed.exitCode, 0) << Describe(resumed);
  EXPECT_EQ(pair.Query("select count(*), min(ID), max(ID), count(distinct ID) from t;"),
            "30|1|30|30\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Failover, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
