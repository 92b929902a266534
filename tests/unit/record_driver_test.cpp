// The record driver's policies against a ledger backend: which statements were sent, which
// rows were committed, how many commits, and how the walk ended, for each way of running and
// each set of failing records.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ending.h"
#include "base/messages.h"
#include "csv/record_reader.h"
#include "db/client/backend.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "load/record_driver.h"
#include "load/rejects.h"
#include "support.h"

namespace rowfeed {
namespace {

using client::Backend;
using client::ResultRows;

// What the engine did, kept by the test.
struct Ledger {
  bool keptOpen = false;  // a failed statement is undone alone (SQLite); else the batch aborts
  int sends = 0;          // INSERTs given, each time
  int commits = 0;        // batches committed
  std::vector<std::string> committed;  // the values of the rows that stay
  std::vector<int> logged;             // the log's entries as each batch statement is given
};

std::string ReadText(const char* name);

// Every INSERT holding "bad" fails. Batches run as they are given; the check's BEGIN, savepoints
// and ROLLBACK are kept apart from autocommit.
class LedgerBackend : public Backend {
 public:
  explicit LedgerBackend(Ledger& l) : l_(l) {
    failure_.blame = client::Blame::Record;
    failure_.text = "refused";
  }
  int Open(const char*, const char*, const char*) override { return 0; }
  int Execute(const char* sql) override {
    const std::string s = sql;
    if (s == "BEGIN") return inCheck_ = true, 0;
    if (s == "ROLLBACK") return pending_.clear(), inCheck_ = false, 0;
    if (s.rfind("SAVEPOINT", 0) == 0) return mark_ = pending_.size(), 0;
    if (s.rfind("ROLLBACK TO", 0) == 0) return pending_.resize(mark_), 0;
    if (s.rfind("RELEASE", 0) == 0) return 0;
    if (Refused(s)) return -1;
    if (inCheck_) {
      pending_.push_back(Value(s));
    } else {
      l_.committed.push_back(Value(s));
    }
    return 0;
  }
  std::unique_ptr<ResultRows> Query(const char*) override { return nullptr; }
  int Close() override { return 0; }
  const client::Failure& LastFailure() const override { return failure_; }

  int BeginBatch() override {
    if (failed_) return -1;
    pending_.clear();
    return 0;
  }
  int BatchExecute(const char* sql) override {
    const long long number = ++given_;
    int entries = 0;  // each ends in an empty line
    const std::string log = ReadText("rowfeed.log");
    for (size_t at = log.find("\n\n"); at != std::string::npos; at = log.find("\n\n", at + 2)) {
      ++entries;
    }
    l_.logged.push_back(entries);
    if (failed_) return -1;
    if (!Refused(sql)) return pending_.push_back(Value(sql)), 0;
    return FailAt(number);
  }
  int CommitBatch() override {
    if (failed_ && !l_.keptOpen) return -1;
    failed_ = false;
    for (const std::string& v : pending_) l_.committed.push_back(v);
    pending_.clear();
    ++l_.commits;
    return 0;
  }
  int SettleBatches() override { return failed_ ? -1 : 0; }
  int AwaitBatches() override { return failed_ ? -1 : 0; }
  int RollbackBatches() override {
    failed_ = false;
    pending_.clear();
    return 0;
  }
  int BatchRefuse(const char*) override {
    const long long number = ++given_;
    if (failed_) return -1;
    return FailAt(number);
  }
  Fate SettleFate() override { return Fate::RolledBack; }
  int BeginTrial() override { return Execute("BEGIN"); }
  bool InTransaction() const override { return inCheck_; }

 private:
  bool Refused(const std::string& sql) {
    ++l_.sends;
    return sql.find("bad") != std::string::npos;
  }
  int FailAt(long long number) {
    failed_ = true;
    failure_.statement = number;
    failure_.named = true;
    failure_.keptOpen = l_.keptOpen;
    return -1;
  }
  static std::string Value(const std::string& sql) {
    const size_t q = sql.find('\'');
    return sql.substr(q + 1, sql.rfind('\'') - q - 1);
  }

  Ledger& l_;
  bool inCheck_ = false;
  size_t mark_ = 0;
  std::vector<std::string> pending_;
  bool failed_ = false;
  long long given_ = 0;
  client::Failure failure_;
};

// The file's bytes; "" when there is none.
std::string ReadText(const char* name) {
  std::string text;
  if (FILE* f = fopen(name, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

Ledger* ledger = nullptr;
std::unique_ptr<Backend> MakeLedger(const char*) {
  return std::make_unique<LedgerBackend>(*ledger);
}

struct PolicyCase {
  const char* name;
  int every;  // 0: the check; 1: autocommit
  bool keptOpen;
  long long maxErrors;
  std::vector<int> failing;  // of records 1-9
  // what happened
  int sends;
  int commits;
  std::vector<int> committed;
  Ending ending;
  long long stopRecord;  // with ErrorLineStopReport
  long long rejected;
};

TEST(RecordDriver, PoliciesWithFailingRecords) {
  const Ending stop = Ending::ErrorLineStopReport;
  const Ending ok = Ending::Continue;
  const PolicyCase cases[] = {
      {"autocommit_stops", 1, false, 0, {3}, 3, 0, {1, 2}, stop, 3, 0},
      {"autocommit_rejects", 1, false, 2, {3, 5}, 9, 0, {1, 2, 4, 6, 7, 8, 9}, ok, 0, 2},
      {"autocommit_over_limit", 1, false, 1, {3, 5}, 5, 0, {1, 2, 4}, stop, 5, 1},
      // Batches of 3. The engine undoes the failed statement alone: what is before it commits
      // as is, and the failed one, which ran on those as it would alone, is rejected without
      // running again (under SQLite's FAIL a second run stores again what the first kept).
      {"kept_open_rejects", 3, true, 2, {3, 4}, 9, 4, {1, 2, 5, 6, 7, 8, 9}, ok, 0, 2},
      // The engine aborts the batch: the statements before the failed one run again.
      {"rolled_back_rejects", 3, false, 2, {1, 3}, 12, 3, {2, 4, 5, 6, 7, 8, 9}, ok, 0, 2},
      {"rolled_back_stops", 3, false, 0, {5}, 6, 2, {1, 2, 3, 4}, stop, 5, 0},
      // Record 3 is in the first batch when 2 fails: it runs with its batch's rest, and 4-6
      // make the next batch.
      {"rolled_back_over_limit", 3, false, 1, {2, 6}, 10, 3, {1, 3, 4, 5}, stop, 6, 1},
      {"no_failure", 3, false, 5, {}, 9, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, ok, 0, 0},
      // The check keeps nothing; with a limit it writes the reject files and ends past it.
      {"check_reports", 0, false, 0, {2}, 9, 0, {}, Ending::CloseAll, 0, 0},
      {"check_rejects", 0, false, 2, {2, 7}, 9, 0, {}, ok, 0, 2},
      {"check_over_limit", 0, false, 1, {2, 7}, 7, 0, {}, Ending::CloseAll, 0, 1},
  };

  SetConsoleShiftJis(false);
  testsupport::TempDir dir;
  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  client::SetBackendFactory(MakeLedger);
  auto statement = std::make_unique<char[]>(StatementBufferSize);
  auto columns = std::make_unique<ColumnPlan>();
  auto files = std::make_unique<RunFiles>();
  auto areas = std::make_unique<PolicyAreas>();
  auto reader = std::make_unique<RecordReader>();

  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger l;
    l.keptOpen = c.keptOpen;
    ledger = &l;
    client::ODatabase database;
    ASSERT_EQ(database.Open("ledger", "", "", 0), 0);
    StartReader(*reader, ReaderSettings{});
    ClearColumnPlan(*columns);
    reader->shape.csvColumnCount = 1;
    columns->allColumns = 1;
    columns->rowCount = 1;
    strcpy(columns->ColumnTypeTable[0].name, "V");
    strcpy(columns->ColumnTypeTable[0].dataType, "VARCHAR2");
    std::string csv, bad;
    long long failed = 0;
    for (int i = 1; i <= 9; ++i) {
      bool fails = false;
      for (int f : c.failing) fails = fails || f == i;
      const std::string line = (fails ? "bad" : "r") + std::to_string(i) + "\n";
      csv += line;
      if (fails && ++failed <= c.maxErrors) bad += line;
    }
    const std::string file = dir.Write("in.csv", csv);
    strcpy(reader->CsvNameBuffer, file.c_str());
    reader->shape.lineCount = reader->shape.progressTotal = 9;
    for (const char* name : {"rowfeed.log", "rowfeed.bad", "rowfeed.err"}) unlink(name);
    files->rejects.count = 0;

    DriveSettings settings;
    settings.commitEvery = c.every == 0 ? 1 : c.every;
    settings.check = c.every == 0;
    settings.maxErrors = c.maxErrors;
    LoadOutcome outcome;
    testing::internal::CaptureStdout();
    const Ending e = DriveRecords(*reader, statement.get(), *columns, "T", database, settings,
                                  *files, *areas, outcome);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    CloseRunFile(files->log.file);
    CloseRejectFiles(files->rejects);

    std::vector<std::string> committed;
    for (int i : c.committed) committed.push_back("r" + std::to_string(i));
    EXPECT_EQ(l.committed, committed) << out;
    EXPECT_EQ(l.sends, c.sends);
    EXPECT_EQ(l.commits, c.commits);
    EXPECT_TRUE(e == c.ending) << out;
    if (c.ending == stop) {
      EXPECT_EQ(outcome.stopRecord, c.stopRecord);
    }
    EXPECT_EQ(files->rejects.count, c.rejected);
    EXPECT_EQ(ReadText("rowfeed.bad"), bad);
    database.Close();
  }
  client::SetBackendFactory(nullptr);
  ledger = nullptr;
  ASSERT_EQ(chdir(oldCwd), 0);
}

// A batch's entries are all in the log before its first statement is given; a partial batch
// at the end, too.
TEST(RecordDriver, BatchEntriesPrecedeTheBatch) {
  SetConsoleShiftJis(false);
  testsupport::TempDir dir;
  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  client::SetBackendFactory(MakeLedger);
  auto statement = std::make_unique<char[]>(StatementBufferSize);
  auto columns = std::make_unique<ColumnPlan>();
  auto files = std::make_unique<RunFiles>();
  auto areas = std::make_unique<PolicyAreas>();
  auto reader = std::make_unique<RecordReader>();
  Ledger l;
  ledger = &l;
  client::ODatabase database;
  ASSERT_EQ(database.Open("ledger", "", "", 0), 0);
  StartReader(*reader, ReaderSettings{});
  ClearColumnPlan(*columns);
  reader->shape.csvColumnCount = columns->allColumns = columns->rowCount = 1;
  strcpy(columns->ColumnTypeTable[0].name, "V");
  strcpy(columns->ColumnTypeTable[0].dataType, "VARCHAR2");
  std::string csv;
  for (int i = 1; i <= 9; ++i) csv += "r" + std::to_string(i) + "\n";
  strcpy(reader->CsvNameBuffer, dir.Write("in.csv", csv).c_str());
  reader->shape.lineCount = reader->shape.progressTotal = 9;
  DriveSettings settings;
  settings.commitEvery = 4;

  LoadOutcome outcome;
  testing::internal::CaptureStdout();
  const Ending e = DriveRecords(*reader, statement.get(), *columns, "T", database, settings, *files,
                                *areas, outcome);
  const std::string out = testing::internal::GetCapturedStdout();
  CloseRunFile(files->log.file);

  EXPECT_TRUE(e == Ending::Continue) << out;
  EXPECT_EQ(l.logged, (std::vector<int>{4, 4, 4, 4, 8, 8, 8, 8, 9}));
  EXPECT_EQ(l.commits, 3);
  database.Close();
  client::SetBackendFactory(nullptr);
  ledger = nullptr;
  ASSERT_EQ(chdir(oldCwd), 0);
}

}  // namespace
}  // namespace rowfeed
