// Under a Shift_JIS locale every console text comes out in CP932, and a file is read as CP932:
// the log keeps its bytes, the database gets UTF-8 text.
#include <string>

#include "harness.h"

#ifndef ROWFEED_TEST_LOCALE_DIR
// Used only when the build does not name the locale folder.
#define ROWFEED_TEST_LOCALE_DIR ""
#endif

namespace e2e {
namespace {

class ShiftJisConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = ROWFEED_TEST_LOCALE_DIR;
    // Skips instead of failing where the locale was not built. A skip in SetUp keeps the test body
    // from running, so a body that runs can rely on options_.
    if (dir.empty() || !PathExists(dir + "/ja_JP.SJIS")) {
      GTEST_SKIP() << "no ja_JP.SJIS locale in '" << dir
                   << "' (made by scripts/make-sjis-locale.sh, ctest's fixture sjis_locale)";
    }
    // glibc looks for locales under LOCPATH, and LC_ALL overrides LANG and the other LC_
    // variables.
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

// A refused era date of a CP932 file: the reason, its era's name among it, in CP932 on the
// console and in rowfeed.err.
TEST_F(ShiftJisConsole, RefusedEraDate) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table t (K NUMBER, D DATE);");
  WriteFile(dir / "in.csv",
            "1," + ToCp932("令和6年1月5日") + "\n2," + ToCp932("平成31年5月1日") + "\n");
  Result r =
      RunRowfeed(dir.path(), {"--max-errors=1", "", "", "t.db", "t", "all", "in.csv"}, options_);
  const std::string reason =
      "2列目の和暦の日付「平成31年5月1日」（西暦2019-05-01）は、平成の期間（1989-01-08～2019-04-"
      "30）"
      "の外です";
  EXPECT_EQ(ReadFile(dir / "rowfeed.err"),
            ToCp932("rowfeed.badの1行目（元の2行目、No2）：" + reason + "\n"));
  EXPECT_NE(r.out.find(ToCp932("1件のInsertが成功しました！")), std::string::npos) << Describe(r);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select K, D from t;"), "1|2024-01-05 00:00:00\n");
}

TEST_F(ShiftJisConsole, MismatchLines) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table t (K VARCHAR2(10));");
  WriteFile(dir / "in.csv", "1,2\n");
  Result r = RunRowfeed(dir.path(), {"", "", "t.db", "t", "all", "in.csv"}, options_);
  // The record 1,2 has two fields and the table one column, hence 2 and 1.
  EXPECT_EQ(r.out, ToCp932(text::Mismatch(2, 1))) << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
}

}  // namespace
}  // namespace e2e
