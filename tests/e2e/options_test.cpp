// Options in front of the positional arguments: settled before anything is touched.
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Files = std::vector<std::string>;

const std::string kOptions =
    "\nオプション（使用例の前に指定する）：\n"
    "  --help            この説明を表示する\n"
    "  --version         版数を表示する\n"
    "  --encoding=名前   "
    "CSVファイルの文字コード（UTF-8、CP932、EUC-JP。省略時はファイルから判別）\n"
    "  --commit-every=N  N件ごとにコミットする（既定は1件ごと）\n"
    "  --skip=N          先頭のN件を読み飛ばす（見出し行や、停止後の再開に）\n"
    "  --check           登録はせずに、全件が登録できるかを確かめる\n"
    "  --max-errors=N    登録できないレコードをN件までrowfeed.badに書き出して続ける\n"
    "  --csv             値を\"で囲めるCSV（RFC "
    "4180）として読む：\"\"は\"、囲みの中のカンマと改行は値\n"
    "  --header          "
    "最初のレコードは見出し：列の指定と照合して読み込まない（allなら見出しの列名）\n"
    "  --delimiter=C     値の区切り：,（既定）、tabか\\t、;、|\n"
    "  --date-format=書式 "
    "CSVファイルの日付の書式（YYYYMMDD、DD/MM/YYYY、MM/DD/YYYY HH24:MI:SSなど）\n"
    "  --                オプションの終わり（以降は利用者IDから順に読む）\n"
    "  パスワードに - を指定すると、端末からエコーなしで読み込む（端末でなければ標準入力の1行目）\n"
    "  引数のパスワードは起動中に他の利用者から見えるため、- か ~/.pgpass を推奨する\n";

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  int exitCode;
};

// None of these touch the previous run's log, the database or anything else in the folder.
TEST(Options, AreSettledBeforeTheLogReset) {
  const std::vector<std::string> load = {"", "", "emp", "all", "in.csv"};
  auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), load.begin(), load.end());
    return front;
  };
  const OptionCase cases[] = {
      {"help", {"--help"}, text::kUsage + kOptions, 0},
      {"help_before_a_load", with({"--help"}), text::kUsage + kOptions, 0},
      {"version", {"--version"}, "ROWFEED Version " ROWFEED_TEST_VERSION "\n", 0},
      {"help_and_version", {"--version", "--help"}, text::kUsage + kOptions, 0},
      {"abbreviated", {"--vers"}, "ROWFEED Version " ROWFEED_TEST_VERSION "\n", 0},
      {"unknown", with({"--bogus"}), "不明なオプションです：--bogus\n", 255},
      {"unknown_with_value", with({"--bogus=1"}), "不明なオプションです：--bogus\n", 255},
      {"unknown_short", with({"-x"}), "不明なオプションです：-x\n", 255},
      {"value_missing", {"--skip"}, "オプション--skipには値が必要です。\n", 255},
      {"value_not_taken", with({"--help=yes"}), "オプション--helpに値は指定できません。\n", 255},
      {"value_malformed", with({"--skip=1x"}), "オプション--skipの値が正しくありません：1x\n", 255},
      {"value_negative", with({"--skip=-1"}), "オプション--skipの値が正しくありません：-1\n", 255},
      {"value_zero", with({"--commit-every=0"}),
       "オプション--commit-everyの値が正しくありません：0\n", 255},
      {"value_empty", with({"--commit-every="}),
       "オプション--commit-everyの値が正しくありません：\n", 255},
      {"delimiter_two_bytes", with({"--delimiter=;;"}),
       "オプション--delimiterの値が正しくありません：;;\n", 255},
      {"delimiter_not_offered", with({"--delimiter=:"}),
       "オプション--delimiterの値が正しくありません：:\n", 255},
      {"date_format_two_digit_year", with({"--date-format=DD/MM/YY"}),
       "--date-formatの書式DD/MM/"
       "YYは使えません。使えるのはYYYY、MM、DD、HH24、MI、SSと区切り文字です"
       "（年月日はすべて必要です）。\n",
       255},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "rowfeed.log", "No1\nold entry\n\n");
    WriteFile(dir / "in.csv", "1\n");
    Result r = RunRowfeed(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), "No1\nold entry\n\n");
    EXPECT_EQ(ListDir(dir.path()), (Files{"in.csv", "rowfeed.log"}));
  }
}

TEST(Options, HelpFollowsTheConsoleEncoding) {
  const std::string locales = ROWFEED_TEST_LOCALE_DIR;
  if (!PathExists(locales + "/ja_JP.SJIS")) GTEST_SKIP() << "no ja_JP.SJIS locale in " << locales;
  TempDir dir;
  RunOptions options;
  options.env = {"LOCPATH=" + locales, "LC_ALL=ja_JP.SJIS"};
  Result r = RunRowfeed(dir.path(), {"--help"}, options);
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, ToCp932(text::kUsage + kOptions));
}

// After "--" everything is positional, even what looks like an option; before it, the first
// non-option ends the options.
TEST(Options, DoubleDashEndsTheOptions) {
  TempDir dir;
  SqliteExec(dir / "rowfeed.db", "create table emp (ID NUMBER, NAME VARCHAR2(10));");
  WriteFile(dir / "in.csv", "1,Ann\n");

  Result plain = RunRowfeed(dir.path(), {"--", "", "", "emp", "all", "in.csv"});
  EXPECT_EQ(plain.out, text::SmallLoad(1)) << Describe(plain);
  EXPECT_EQ(plain.exitCode, 0);

  // "-u" is the user id here: SQLite refuses it as it refuses any user id.
  Result dashUser = RunRowfeed(dir.path(), {"--", "-u", "", "emp", "all", "in.csv"});
  EXPECT_EQ(dashUser.exitCode, 255) << Describe(dashUser);
  EXPECT_NE(dashUser.out.find("利用者IDとパスワードは空（\"\"）にしてください"), std::string::npos)
      << Describe(dashUser);

  // The first non-option ends the options: "--help" after it is an argument (here a sixth
  // one, so service-given mode with "--help" as the CSV file name).
  Result late = RunRowfeed(dir.path(), {"", "", "emp", "all", "in.csv", "--help"});
  EXPECT_EQ(late.out, text::CsvOpenFailed("--help", "No such file or directory")) << Describe(late);
  EXPECT_EQ(late.exitCode, 255);

  // Only "--" and no arguments: the usage, as with no arguments at all.
  WriteFile(dir / "rowfeed.log", "No1\nold entry\n\n");
  Result bare = RunRowfeed(dir.path(), {"--"});
  EXPECT_EQ(bare.out, text::kUsage);
  EXPECT_EQ(bare.exitCode, 255);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), "No1\nold entry\n\n");
  EXPECT_EQ(SqliteQuery(dir / "rowfeed.db", "select ID, NAME from emp"), "1|Ann\n");
}

}  // namespace
}  // namespace e2e
