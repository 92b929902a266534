// The progress header, blocks and summary of a load, and the records behind them.
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

struct ProgressCase {
  const char* name;
  int blankTop;  // blank lines before the records
  int records;
  int blankAfter;  // blank lines after the records
  bool finalLf;    // whether the last line ends with a line feed
  int headers;     // expected header lines
  int blocks;      // expected blocks during the loop (0: the ten-block summary line)
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

std::string Csv(const ProgressCase& c) {
  std::string s(static_cast<size_t>(c.blankTop), '\n');
  for (int i = 1; i <= c.records; ++i) s += "r" + std::to_string(i) + "\n";
  s += std::string(static_cast<size_t>(c.blankAfter), '\n');
  if (!c.finalLf && !s.empty()) s.pop_back();
  return s;
}

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, HeaderBlocksAndSummary) {
  const ProgressCase& c = GetParam();
  TempDir dir;
  SqliteExec(dir / "t.db", "create table t (V VARCHAR2(20));");
  WriteFile(dir / "in.csv", Csv(c));
  Result r = RunRowfeed(dir.path(), {"", "", "t.db", "t", "all", "in.csv"});

  std::string expected = Repeat(text::kHeader, c.headers);
  if (c.blocks == 0) {
    expected += text::kTenBlocks + text::Summary(c.records);
  } else {
    expected += Repeat(text::kBlock, c.blocks) + text::SummaryAfterBlocks(c.records);
  }
  EXPECT_EQ(r.out, expected) << Describe(r);
  EXPECT_EQ(r.exitCode, 0);

  std::vector<std::string> statements;
  std::string rows;
  for (int i = 1; i <= c.records; ++i) {
    statements.push_back("insert into t values('r" + std::to_string(i) + "')");
    rows += "r" + std::to_string(i) + "\n";
  }
  if (c.records == 0) {
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
  } else {
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries(statements));
  }
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select V from t order by rowid;"), rows);
}

// Blocks come at every step of the records loaded; the step is a tenth of the line feeds that
// end loaded records, so blank lines neither repeat the header nor leave the bar short.
INSTANTIATE_TEST_SUITE_P(
    Files, Progress,
    ::testing::Values(ProgressCase{"Empty", 0, 0, 0, true, 1, 0},
                      ProgressCase{"ThreeLines", 0, 3, 0, true, 1, 0},
                      ProgressCase{"TenLines", 0, 10, 0, true, 1, 0},
                      ProgressCase{"ElevenLines", 0, 11, 0, true, 1, 10},
                      ProgressCase{"ElevenLinesLastWithoutLf", 0, 11, 0, false, 1, 0},
                      ProgressCase{"TwentyFiveLines", 0, 25, 0, true, 1, 10},
                      ProgressCase{"HundredLines", 0, 100, 0, true, 1, 10},
                      ProgressCase{"TwoBlankLinesOnTop", 2, 3, 0, true, 1, 0},
                      ProgressCase{"FiveRecordsTwentyFiveBlank", 0, 5, 25, true, 1, 0},
                      ProgressCase{"TenRecordsTenBlank", 0, 10, 10, true, 1, 0},
                      ProgressCase{"TwentyRecordsTenBlank", 0, 20, 10, true, 1, 10},
                      ProgressCase{"BlankTopAndElevenRecords", 2, 11, 0, true, 1, 10},
                      ProgressCase{"BlankLinesOnly", 3, 0, 0, true, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
