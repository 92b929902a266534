// Every way the column resolution and the load hand back to the run, against a scripted backend:
// which ending they ask for, what they printed, and that they close nothing themselves.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ending.h"
#include "base/messages.h"
#include "csv/record_reader.h"
#include "db/client/client.h"
#include "db/column_plan.h"
#include "db/column_resolution.h"
#include "fake_backend.h"
#include "load/record_driver.h"
#include "load/statement_log.h"
#include "support.h"

namespace rowfeed {
namespace {

using testsupport::FakeScript;
using Rows = std::vector<std::vector<std::string>>;

const char* EndingName(Ending e) {
  const struct {
    Ending ending;
    const char* name;
  } names[] = {{Ending::Continue, "Continue"},
               {Ending::Stop, "Stop"},
               {Ending::ErrorLine, "ErrorLine"},
               {Ending::CloseAll, "CloseAll"},
               {Ending::ErrorLineCloseAll, "ErrorLineCloseAll"},
               {Ending::Interrupted, "Interrupted"},
               {Ending::StopReport, "StopReport"},
               {Ending::ErrorLineStopReport, "ErrorLineStopReport"},
               {Ending::ErrorLineDoubtReport, "ErrorLineDoubtReport"}};
  for (const auto& n : names) {
    if (n.ending == e) return n.name;
  }
  return "?";
}

// A logged-on connection to the fake, fresh storage, and the working folder set to a temporary
// one (the load writes rowfeed.log there).
class Endings : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsoleShiftJis(false);
    ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    testsupport::UseFakeBackend(script_);
    ASSERT_EQ(database_.Open("fake", "", "", 0), 0);
    StartReader(*reader_, ReaderSettings{});
    ClearColumnPlan(*plan_);
  }
  void TearDown() override {
    database_.Close();
    CloseRunFile(files_->log.file);
    testsupport::UseEngines();
    ASSERT_EQ(chdir(oldCwd_), 0);
  }

  Ending Resolve(const std::string& table, const std::string& spec, int csvColumns) {
    reader_->shape.csvColumnCount = csvColumns;
    testing::internal::CaptureStdout();
    Ending e = ResolveColumns(*plan_, csvColumns, table.c_str(), spec.c_str(), database_, dynaset_,
                              value_);
    fflush(stdout);
    out_ = testing::internal::GetCapturedStdout();
    return e;
  }

  // Resolves a table of `types` against `spec` and loads `csv` into it.
  Ending Load(const Rows& dictionary, const std::string& spec, const std::string& csv) {
    script_.rows = dictionary;
    if (Resolve("T", spec, static_cast<int>(dictionary.size())) != Ending::Continue) {
      ADD_FAILURE() << "resolution failed: " << out_;
      return Ending::Stop;
    }
    const std::string file = dir_.Write("in.csv", csv);
    strcpy(reader_->CsvNameBuffer, file.c_str());
    for (char c : csv) reader_->shape.lineCount += c == '\n';
    testing::internal::CaptureStdout();
    Ending e = DriveRecords(*reader_, statement_.get(), *plan_, "T", database_, DriveSettings{},
                            *files_, *areas_, outcome_);
    fflush(stdout);
    out_ = testing::internal::GetCapturedStdout();
    return e;
  }

  testsupport::TempDir dir_;
  char oldCwd_[4096];
  FakeScript script_;
  client::ODatabase database_;
  client::ODynaset dynaset_;
  client::OValue value_;
  std::unique_ptr<RecordReader> reader_ = std::make_unique<RecordReader>();
  std::unique_ptr<char[]> statement_{new char[StatementBufferSize]()};
  std::unique_ptr<ColumnPlan> plan_ = std::make_unique<ColumnPlan>();
  std::unique_ptr<RunFiles> files_ = std::make_unique<RunFiles>();
  std::unique_ptr<PolicyAreas> areas_ = std::make_unique<PolicyAreas>();
  LoadOutcome outcome_;
  std::string out_;
};

TEST_F(Endings, ColumnResolution) {
  const Rows ab = {{"A", "NUMBER"}, {"B", "VARCHAR2"}};
  Rows many;
  for (int i = 0; i <= MaxColumns; ++i) many.push_back({"C" + std::to_string(i), "NUMBER"});
  std::string names71;
  for (int i = 0; i <= MaxColumns; ++i) names71 += (i ? ",c" : "c") + std::to_string(i);

  struct Case {
    const char* name;
    std::string table, spec;
    int csvColumns;
    Rows rows;
    std::string queryError;
    Ending ending;
    std::string printed;  // a part of the console output
  } cases[] = {
      {"resolved", "t", "a,b", 2, ab, "", Ending::Continue, ""},
      {"all_columns", "t", "all", 2, ab, "", Ending::Continue, ""},
      {"too_many_names", "t", names71, 71, {}, "", Ending::CloseAll, "(最大70個)"},
      {"name_too_long", "t", std::string(50, 'n'), 1, {}, "", Ending::CloseAll, "(最大49バイト)"},
      {"query_too_long",
       std::string(MaxQueryBytes, 't'),
       "a",
       1,
       {},
       "",
       Ending::CloseAll,
       "問い合わせ文が長すぎます"},
      {"query_fails",
       "t",
       "a",
       1,
       {},
       "no such view",
       Ending::ErrorLineCloseAll,
       "select column_name,DATA_TYPE,real_column_name,real_table_name from user_tab_columns "
       "where table_name = upper('t') and "
       "column_name in(upper('A'))\n\n"},
      {"too_many_rows", "t", "all", 71, many, "", Ending::CloseAll, "表の列数が多すぎます"},
      {"dictionary_text_too_long",
       "t",
       "all",
       1,
       {{std::string(100, 'X'), "NUMBER"}},
       "",
       Ending::CloseAll,
       "(最大99バイト)"},
      {"count_mismatch", "t", "a,b", 3, ab, "", Ending::CloseAll, "CSVファイルの列数＝3\n"},
      {"table_not_plain", "t;x", "a,b", 2, ab, "", Ending::CloseAll, "表名に使えない文字"},
      {"column_not_found", "t", "a,c", 2, ab, "", Ending::CloseAll,
       "指定した列が表にありません：C"},
      {"column_not_plain",
       "t",
       "a,b-c",
       2,
       {{"A", "NUMBER"}, {"B-C", "NUMBER"}},
       "",
       Ending::CloseAll,
       "列名に使えない文字があります：B-C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartReader(*reader_, ReaderSettings{});
    ClearColumnPlan(*plan_);
    script_.rows = c.rows;
    script_.queryError = c.queryError;
    const Ending e = Resolve(c.table, c.spec, c.csvColumns);
    EXPECT_STREQ(EndingName(e), EndingName(c.ending));
    EXPECT_NE(out_.find(c.printed), std::string::npos) << out_;
    if (c.ending == Ending::Continue) {
      EXPECT_EQ(out_, "");
    }
    if (c.ending == Ending::ErrorLineCloseAll) {
      EXPECT_STREQ(database_.GetErrorText(), "no such view");
    }
    EXPECT_EQ(script_.closes, 0) << "the phase closed the connection itself";
  }
}

TEST_F(Endings, Load) {
  const Rows ab = {{"A", "NUMBER"}, {"B", "VARCHAR2"}};
  const std::string header = "0％　　　　　　100％\n";
  const std::string longLine = std::string(LineBufferSize, 'x') + "\n";
  struct Case {
    const char* name;
    std::string csv;
    int failOnCall;
    bool logIsFolder;
    Ending ending;
    std::string printed;
    size_t executed;
  } cases[] = {
      {"loaded", "1,a\n2,b\n", 0, false, Ending::Continue,
       header + "■■■■■■■■■■\n2件のInsertが成功しました！\n", 2},
      {"execute_fails_on_call_2", "1,a\n2,b\n3,c\n", 2, false, Ending::ErrorLineStopReport, header,
       2},
      {"line_too_long", "1,a\n" + longLine, 0, false, Ending::Stop,
       "CSVファイルの2行目が長すぎます", 1},
      {"statement_too_long", "1," + std::string(MaxStatementBytes / 2, '\'') + "\n", 0, false,
       Ending::StopReport, "1件目のINSERT文が長すぎます", 0},
      {"log_cannot_be_written", "1,a\n", 0, true, Ending::StopReport,
       "LOGファイル出力に失敗しました。\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartReader(*reader_, ReaderSettings{});
    ClearColumnPlan(*plan_);
    script_.executed.clear();
    script_.failExecuteOnCall = c.failOnCall;
    CloseRunFile(files_->log.file);
    unlink("rowfeed.log");
    rmdir("rowfeed.log");
    if (c.logIsFolder) {
      ASSERT_EQ(mkdir("rowfeed.log", 0755), 0);
    }
    const Ending e = Load(ab, "a,b", c.csv);
    EXPECT_STREQ(EndingName(e), EndingName(c.ending));
    if (c.ending == Ending::Continue) {
      EXPECT_EQ(out_, c.printed);
    } else {
      EXPECT_NE(out_.find(c.printed), std::string::npos) << out_;
    }
    EXPECT_EQ(script_.executed.size(), c.executed);
    EXPECT_EQ(script_.closes, 0) << "the phase closed the connection itself";
    EXPECT_EQ(reader_->stream.fd, -1) << "the load left its stream open";
  }
}

TEST_F(Endings, LoadOfAFileThatCannotBeOpened) {
  script_.rows = {{"A", "NUMBER"}};
  ASSERT_EQ(Resolve("T", "a", 1), Ending::Continue);
  strcpy(reader_->CsvNameBuffer, (dir_ / "missing.csv").c_str());
  testing::internal::CaptureStdout();
  const Ending e = DriveRecords(*reader_, statement_.get(), *plan_, "T", database_, DriveSettings{},
                                *files_, *areas_, outcome_);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CSVファイル名称に不正があります！\nCSVファイルを開けません：" +
                (dir_ / "missing.csv") + "（No such file or directory）\n");
  EXPECT_STREQ(EndingName(e), "Stop");
  EXPECT_TRUE(script_.executed.empty());
}

}  // namespace
}  // namespace rowfeed
