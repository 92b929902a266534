// The reject files across runs: a stop and its resumes leave every rejected record in exactly
// one list, each list named by the run that wrote it; and the command that the closing line
// prints loads the fixed rowfeed.bad as it stands.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "reject_entries.h"

namespace e2e {
namespace {

const char* const Columns = "ID NUMBER PRIMARY KEY, N NUMBER NOT NULL, V VARCHAR2(20)";
const char kReloadPrefix[] = "直したrowfeed.badは、次のコマンドで読み込めます：";

std::string SetAsideLine(int n) {
  const std::string k = std::to_string(n);
  return "前回のrowfeed.badとrowfeed.errを、rowfeed.bad." + k + "とrowfeed.err." + k +
         "に名前を変えて残しました。\n";
}

// One run of a sequence: --max-errors (0: without it), or a check without it.
struct Step {
  int maxErrors;
  bool check = false;
  int setAside = 0;  // the number its first line names for the previous pair; 0: no such line
};

struct RunsCase {
  const char* name;
  Engine engine;
  std::set<int> failing;  // of records 1 to 20: N empty, which the table refuses
  std::vector<Step> steps;
  std::vector<std::string> lists;    // the reject lists at the end, oldest first
  std::vector<std::string> planted;  // names there before the first run ("rowfeed.bad" empty)
};

void PrintTo(const RunsCase& c, std::ostream* os) { *os << c.name; }

class RejectRuns : public ::testing::TestWithParam<RunsCase> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

// Each run resumes with the --skip the last stop report named. At the end the table holds the
// good records and the lists the failing ones, each record in one place only, the lists in the
// order of the runs; each rowfeed.err entry names its record's line in its rowfeed.bad.
TEST_P(RejectRuns, EveryRejectedRecordIsInExactlyOneList) {
  const RunsCase& c = GetParam();
  TempDir dir;
  Target db(c.engine, dir);
  const std::string t = db.Name("runs");
  db.Create(t, Columns);
  std::string csv;
  for (int i = 1; i <= 20; ++i) {
    csv += std::to_string(i) + "," + (c.failing.count(i) ? "" : std::to_string(i)) + ",v\n";
  }
  WriteFile(dir / "in.csv", csv);
  for (const std::string& name : c.planted) {
    WriteFile(dir / name, name == "rowfeed.bad" ? "" : "kept\n");
  }

  int skip = 0;
  Result r;
  for (size_t k = 0; k < c.steps.size(); ++k) {
    const Step& step = c.steps[k];
    SCOPED_TRACE("run " + std::to_string(k + 1));
    std::vector<std::string> args;
    if (step.check) args.push_back("--check");
    if (step.maxErrors > 0) args.push_back("--max-errors=" + std::to_string(step.maxErrors));
    if (skip > 0) args.push_back("--skip=" + std::to_string(skip));
    for (const std::string& a : db.Args(t, "all")) args.push_back(a);
    r = RunRowfeed(dir.path(), args);
    if (step.setAside > 0) {
      EXPECT_EQ(r.out.rfind(SetAsideLine(step.setAside), 0), 0u) << Describe(r);
    } else {
      EXPECT_EQ(r.out.find("前回のrowfeed.bad"), std::string::npos) << Describe(r);
    }
    std::smatch m;
    static const std::regex resume("で停止しました。.*--skip=([0-9]+) を指定");
    if (!step.check && std::regex_search(r.out, m, resume)) skip = std::stoi(m[1]);
  }
  EXPECT_EQ(r.exitCode, 2) << "the last run completes with rejects: " << Describe(r);

  std::multiset<int> placed;
  std::string rows;
  for (int i = 1; i <= 20; ++i) {
    if (!c.failing.count(i)) rows += std::to_string(i) + "\n";
  }
  EXPECT_EQ(db.Query("select ID from " + t + " order by 1;"), rows);
  for (size_t at = 0; at < rows.size(); at = rows.find('\n', at) + 1) {
    placed.insert(std::stoi(rows.substr(at)));
  }
  int last = 0;
  for (const std::string& bad : c.lists) {
    SCOPED_TRACE(bad);
    const std::string list = ReadFile(dir / bad).value_or("");
    std::string err = bad;
    err.replace(0, 11, "rowfeed.err");
    const std::string entries = ReadFile(dir / err).value_or("");
    EXPECT_FALSE(list.empty());
    std::string places;
    for (size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
      const int id = std::stoi(list.substr(at));
      EXPECT_GT(id, last) << "a later run's list holds later records";
      last = id;
      placed.insert(id);
      places += std::to_string(id) + "行目（No" + std::to_string(id) + "）\n";
    }
    // One entry a record, naming its line in this list and its place in the file.
    std::string named;
    const std::string lines = AsCheckLines(entries);
    for (size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
      if (lines.compare(at, 2, "  ") == 0) continue;  // DETAIL, the column
      named += lines.substr(at, lines.find("）", at) + 3 - at) + "\n";
    }
    EXPECT_EQ(named, places) << Printable(entries);
    if (db.pg()) {
      EXPECT_NE(entries.find("\n  DETAIL:"), std::string::npos) << Printable(entries);
    }
  }
  std::multiset<int> all;
  for (int i = 1; i <= 20; ++i) all.insert(i);
  EXPECT_EQ(placed, all) << "each record in the table or in one list";

  // Nothing else of those names, and what was there before and is no list stays as it was.
  std::set<std::string> names(c.lists.begin(), c.lists.end());
  for (const std::string& bad : c.lists) names.insert("rowfeed.err" + bad.substr(11));
  for (const std::string& name : c.planted) {
    if (name != "rowfeed.bad") {
      names.insert(name);
      EXPECT_EQ(ReadFile(dir / name), "kept\n");
    }
  }
  std::set<std::string> found;
  for (const std::string& name : ListDir(dir.path())) {
    if (name.rfind("rowfeed.bad", 0) == 0 || name.rfind("rowfeed.err", 0) == 0) found.insert(name);
  }
  EXPECT_EQ(found, names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectRuns,
    ::testing::Values(
        // Two stops at the limit, each resumed as its report says.
        RunsCase{"StopResumeResume",
                 Engine::SQLite,
                 {2, 3, 5, 8, 9, 13, 17},
                 {{2}, {2, false, 1}, {5, false, 2}},
                 {"rowfeed.bad.1", "rowfeed.bad.2", "rowfeed.bad"},
                 {}},
        // A resume without --max-errors stops at once and rejects nothing: the pair it set
        // aside is the only one, and the next run has none to set aside.
        RunsCase{"ResumeWithoutMaxErrors",
                 Engine::SQLite,
                 {2, 3, 5, 8},
                 {{2}, {0, false, 1}, {5}},
                 {"rowfeed.bad.1", "rowfeed.bad"},
                 {}},
        // A check that may reject nothing leaves the pair where it is.
        RunsCase{"CheckLeavesThePair",
                 Engine::SQLite,
                 {2, 3, 5},
                 {{2}, {0, true}, {5, false, 1}},
                 {"rowfeed.bad.1", "rowfeed.bad"},
                 {}},
        // An empty rowfeed.bad is no list: removed. A numbered name already there (the pair
        // of an older run, deleted in part) makes the next number higher; it stays untouched.
        RunsCase{"NumbersFollowTheHighest",
                 Engine::SQLite,
                 {2, 3, 5},
                 {{2}, {5, false, 5}},
                 {"rowfeed.bad.5", "rowfeed.bad"},
                 {"rowfeed.bad", "rowfeed.err.4"}},
        // The engine's text runs to a DETAIL line: indented, the entries still count the
        // records.
        RunsCase{"PostgresStopResume",
                 Engine::PostgreSQL,
                 {2, 3, 5, 8},
                 {{2}, {5, false, 1}},
                 {"rowfeed.bad.1", "rowfeed.bad"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A link of either name is no list: removed as a name, never followed; a folder is refused
// before anything is moved.
TEST(RejectRunsFiles, LinkIsRemovedAndFolderRefused) {
  TempDir dir;
  Target db(Engine::SQLite, dir);
  db.Create("T", Columns);
  WriteFile(dir / "in.csv", "1,,a\n2,20,b\n");
  WriteFile(dir / "other", "someone else's\n");
  ASSERT_EQ(symlink("other", (dir / "rowfeed.bad").c_str()), 0);
  const std::vector<std::string> args = {"--max-errors=1", "", "", "t.db", "T", "all", "in.csv"};
  const Result r = RunRowfeed(dir.path(), args);
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_EQ(r.out.find("前回の"), std::string::npos) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "other"), "someone else's\n");
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), "1,,a\n");

  ASSERT_EQ(unlink((dir / "rowfeed.err").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "rowfeed.err").c_str(), 0700), 0);
  const Result folder = RunRowfeed(dir.path(), args);
  EXPECT_EQ(folder.exitCode, 255) << Describe(folder);
  EXPECT_EQ(folder.out, "rowfeed.errはフォルダです。ファイルを作成できません。\n");
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), "1,,a\n");
  EXPECT_FALSE(PathExists(dir / "rowfeed.bad.1"));
}

// ---------------------------------------------------------------------------------------------
// The printed command

struct ReloadCase {
  const char* name;
  Engine engine;
  std::vector<std::string> options;
  std::string header;               // a first line the run skips with --skip=1; "" for none
  std::vector<std::string> values;  // V of records 1..n, UTF-8
  std::set<int> failing;            // N empty
  const char* encoding;             // the file's bytes: "UTF-8" or "EUC-JP"
  std::string service;              // SQLite: the database file; PostgreSQL: built by the test
  std::string printed;              // %B the program, %S the service as quoted; "" not checked
};

void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.name; }

class Reload : public ::testing::TestWithParam<ReloadCase> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

std::string Bytes(const ReloadCase& c, const std::string& utf8) {
  if (std::string(c.encoding) == "UTF-8") return utf8;
  const Result r = RunProgram("/usr/bin/iconv", {"-f", "UTF-8", "-t", c.encoding}, "/",
                              RunOptions{{}, -1, utf8});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  return r.out;
}

// The user fixes rowfeed.bad where it stands and runs what the closing line printed, pasted
// into a shell: the table is then a clean load's, every record in it (the first after a
// skipped header too), its text as the file meant it.
TEST_P(Reload, PrintedCommandLoadsTheFixedFile) {
  const ReloadCase& c = GetParam();
  TempDir dir;
  Target db(c.engine, dir);
  const std::string t = db.Name("reload");
  std::string service = c.service;
  std::string password;
  if (db.pg()) {
    // A password in the service name: shown cut, and read from the terminal instead.
    service = "host=" + Pg().host + " password=" + Pg().password + " port=" + Pg().port +
              " dbname=" + Pg().db;
  }
  if (db.pg()) {
    db.Create(t, Columns);
  } else {
    SqliteExec(dir / service, "create table " + t + " (" + Columns + ");");
  }
  std::string file = c.header.empty() ? "" : c.header + "\n";
  std::string fixedRecords;
  for (size_t i = 1; i <= c.values.size(); ++i) {
    const bool bad = c.failing.count(static_cast<int>(i)) > 0;
    const std::string head = std::to_string(i) + ",";
    const std::string tail = "," + c.values[i - 1] + "\n";
    file += head + (bad ? "" : std::to_string(i)) + tail;
    if (bad) fixedRecords += head + std::to_string(i) + tail;
  }
  WriteFile(dir / "in.csv", Bytes(c, file));
  std::vector<std::string> args = c.options;
  for (const std::string& a : {db.pg() ? Pg().user : "", std::string(), service, t,
                               std::string("all"), std::string("in.csv")}) {
    args.push_back(a);
  }
  const Result first = RunRowfeed(dir.path(), args);
  EXPECT_EQ(first.exitCode, 2) << Describe(first);
  const size_t at = first.out.rfind(kReloadPrefix);
  ASSERT_NE(at, std::string::npos) << Describe(first);
  const std::string line = first.out.substr(at + strlen(kReloadPrefix));
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(line.find('\n'), line.size() - 1) << "the last line: " << Describe(first);
  const std::string command = line.substr(0, line.size() - 1);
  if (!c.printed.empty()) {
    std::string printed = c.printed;
    printed.replace(printed.find("%B"), 2, ROWFEED_BIN);
    EXPECT_EQ(command, printed);
  }
  if (db.pg()) {
    EXPECT_EQ(first.out.find(Pg().password), std::string::npos) << Describe(first);
    EXPECT_NE(command.find(" " + Pg().user + " - 'host="), std::string::npos) << command;
  }

  WriteFile(dir / "rowfeed.bad", Bytes(c, fixedRecords));
  RunOptions typed;
  if (db.pg()) typed.input = Pg().password + "\n";
  const Result again = RunProgram("/bin/sh", {"-c", command}, dir.path(), typed);
  EXPECT_EQ(again.exitCode, 0) << Describe(again);
  std::string rows;
  for (size_t i = 1; i <= c.values.size(); ++i) {
    rows += std::to_string(i) + "|" + std::to_string(i) + "|" + c.values[i - 1] + "\n";
  }
  const std::string query = "select ID, N, V from " + t + " order by 1;";
  EXPECT_EQ(db.pg() ? db.Query(query) : SqliteQuery(dir / service, query), rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reload,
    ::testing::Values(
        // The header is no record of rowfeed.bad: no --skip, and the first record, rejected,
        // loads. A service name with a blank and quotation marks is quoted for the shell.
        ReloadCase{"HeaderSkipped",
                   Engine::SQLite,
                   {"--skip=1", "--max-errors=5", "--commit-every=2"},
                   "ID,N,V",
                   {"a", "b", "c", "d", "e"},
                   {1, 4},
                   "UTF-8",
                   "my 'db'.db",
                   "%B --encoding=UTF-8 --max-errors=5 \"\" \"\" 'my '\\''db'\\''.db' reload all "
                   "rowfeed.bad"},
        // The file was recognised as EUC-JP by its other lines; its three short rejects alone
        // are valid CP932 too, so the command names the encoding the file was read in.
        ReloadCase{"EucJpRecognised",
                   Engine::SQLite,
                   {"--csv", "--max-errors=3"},
                   "",
                   {"東京", "値", "大阪", "表", "日本語", "名前"},
                   {2, 4, 6},
                   "EUC-JP",
                   "t.db",
                   "%B --encoding=EUC-JP --csv --max-errors=3 \"\" \"\" t.db reload all "
                   "rowfeed.bad"},
        // PostgreSQL: the password, given in the service name, is neither shown nor kept: the
        // command asks for it ("-") and names the service without it.
        ReloadCase{"PostgresSecretInService",
                   Engine::PostgreSQL,
                   {"--max-errors=5"},
                   "",
                   {"a", "b", "c"},
                   {2},
                   "UTF-8",
                   "",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
