// Under a Shift_JIS locale every console text comes out in CP932, and a file is read as CP932:
// the log keeps its bytes, the database gets UTF-8 text.
#include <string>

#include "harness.h"

#ifndef ROWFEED_TEST_LOCALE_DIR
#define ROWFEED_TEST_LOCALE_DIR ""
#endif

namespace e2e {
namespace {

class ShiftJisConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = ROWFEED_TEST_LOCALE_DIR;
    if (dir.empty() || !PathExists(dir + "/ja_JP.SJIS")) {
      GTEST_SKIP() << "no ja_JP.SJIS locale in '" << dir
                   << "' (made by scripts/make-sjis-locale.sh, ctest's fixture sjis_locale)";
    }
    options_.env = {"LOCPATH=" + dir, "LC_ALL=ja_JP.SJIS"};
  }
  RunOptions options_;
};

TEST_F(ShiftJisConsole, UsageText) {
  TempDir dir;
  Result r = RunRowfeed(dir.path(), {}, options_);
  EXPECT_EQ(r.out, ToCp932(text::kUsage)) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
}

TEST_F(ShiftJisConsole, ArgumentCountMessage) {
  TempDir dir;
  Result r = RunRowfeed(dir.path(), {"a"}, options_);
  EXPECT_EQ(r.out, ToCp932(text::kTooFew)) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
}

TEST_F(ShiftJisConsole, LoadProgressAndSummary) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table t (K VARCHAR2(10), V VARCHAR2(20));");
  const std::string sjis = "\x93\xfa\x96\x7b\x95\x5c";  // 日本表
  WriteFile(dir / "in.csv", "1," + sjis + "\n2,b\n");
  Result r = RunRowfeed(dir.path(), {"", "", "t.db", "t", "all", "in.csv"}, options_);
  // Recognised, not given: said first.
  EXPECT_EQ(r.out, ToCp932("CSVファイルの文字コードをCP932と判定しました。\n" + text::SmallLoad(2)))
      << Describe(r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
            Entries({"insert into t values('1','" + sjis + "')", "insert into t values('2','b')"}));
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select V from t where K = '1';"), "日本表\n");
}

TEST_F(ShiftJisConsole, MismatchLines) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table t (K VARCHAR2(10));");
  WriteFile(dir / "in.csv", "1,2\n");
  Result r = RunRowfeed(dir.path(), {"", "", "t.db", "t", "all", "in.csv"}, options_);
  EXPECT_EQ(r.out, ToCp932(text::Mismatch(2, 1))) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
}

}  // namespace
}  // namespace e2e
