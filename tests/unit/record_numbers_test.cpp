// Record and line counts past 2^31: the log numbers its entries and the summary counts its
// records in full, without a file of two thousand million lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/messages.h"
#include "csv/pre_scan.h"
#include "csv/record_reader.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "db/column_resolution.h"
#include "load/record_driver.h"

namespace rowfeed {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

// Standard output into a file for as long as this lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const fs::path& file) : file_(file) {
    fflush(stdout);
    saved_ = dup(1);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  std::string Text() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    return ReadAll(file_);
  }
  ~CapturedOutput() {
    if (saved_ >= 0) Text();
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

struct Storage : RecordReader {
  char statement[StatementBufferSize];
  ColumnPlan columns;
};

TEST(RecordNumbers, LogAndSummaryCountPastTwoToTheThirtyFirst) {
  char pattern[] = "/tmp/rowfeed-numbers-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "t.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(raw, "create table T(ID NUMBER, V VARCHAR2(5));", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(raw);
  std::ofstream(dir / "in.csv") << "1,a\n2,b\n3,c\n";

  std::unique_ptr<Storage> s(new Storage());
  StartReader(*s, ReaderSettings{});
  ClearColumnPlan(s->columns);
  SetConsoleShiftJis(false);
  ASSERT_EQ(RunPreScan(*s, "in.csv"), Ending::Continue);
  client::ODatabase database;
  client::ODynaset dynaset;
  client::OValue value;
  ASSERT_EQ(database.Open("t.db", "", "", 0), 0) << database.GetErrorText();
  ASSERT_EQ(
      ResolveColumns(s->columns, s->shape.csvColumnCount, "T", "all", database, dynaset, value),
      Ending::Continue);

  // The run so far had loaded 2^31 - 2 records of a file of 3 * 10^10 lines.
  s->recordNumber = 2147483646LL;
  s->shape.lineCount = 30000000000LL;
  s->shape.progressTotal = 30000000000LL;
  Ending ending;
  long long step = 0;
  std::string out;
  {
    CapturedOutput captured(dir / "out.txt");
    static RunFiles files;
    static PolicyAreas areas;
    LoadOutcome outcome;
    ending = DriveRecords(*s, s->statement, s->columns, "T", database, DriveSettings{}, files,
                          areas, outcome);
    step = outcome.progress.step;
    CloseRunFile(files.log.file);
    out = captured.Text();
  }
  database.Close();
  fs::current_path(previous);

  EXPECT_EQ(ending, Ending::Continue);
  EXPECT_EQ(ReadAll(dir / "rowfeed.log"),
            "No2147483647\ninsert into T values(1,'a')\n\n"
            "No2147483648\ninsert into T values(2,'b')\n\n"
            "No2147483649\ninsert into T values(3,'c')\n\n");
  EXPECT_EQ(step, 3000000000LL);
  // No block: the bar's step is far beyond these records.
  EXPECT_EQ(out, "0％　　　　　　100％\n\n2147483649件のInsertが成功しました！\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rowfeed
