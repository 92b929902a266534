// The console catalogue: every text has a CP932 form, and it is the UTF-8 text converted.
#include "base/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <string>

namespace rowfeed {
namespace {

// Checks the console texts in both encodings, using an iconv call of its own as the reference for
// the CP932 forms. The fixture has PrepareShiftJisTexts make those forms before each test and sets
// the console back to UTF-8 afterwards, because that setting is shared by the whole process.
// Comparing conversions would not notice a changed wording, so other tests pin texts and bytes
// literally. The last one captures what SAY really prints, to see control bytes escaped.
std::string ToCp932(const char* utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no CP932";
    return "";
  }
  std::string in(utf8);
  // No character takes more bytes in CP932 than in UTF-8, so the output cannot run full and one
  // iconv call is enough.
  std::string out(in.size() * 2 + 16, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // Only -1 is an error; other results count characters converted in a non-reversible way. The
  // function goes on after a failure and returns the part converted so far.
  EXPECT_NE(r, static_cast<size_t>(-1)) << "not convertible: " << utf8;
  // outLeft is the space not used, so the rest is what was written.
  out.resize(out.size() - outLeft);
  return out;
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PrepareShiftJisTexts()); }
  void TearDown() override { SetConsoleShiftJis(false); }
};

// The start-up conversion fails on a text without a CP932 form; this names the text.
TEST(MessagesStartUp, EveryTextConverts) {
  // Relies on the ids running from 0 to Count without gaps. The fixture is not used here: its
  // ASSERT would end the test before the loop could name the text.
  for (int i = 0; i < static_cast<int>(Msg::Count); ++i)
    ToCp932(MessageText(static_cast<Msg>(i), false));
  EXPECT_TRUE(PrepareShiftJisTexts());
  EXPECT_TRUE(PrepareShiftJisTexts()) << "a second call keeps the texts";
}

TEST_F(Messages, Cp932IsTheUtf8TextConverted) {
  for (int i = 0; i < static_cast<int>(Msg::Count); ++i) {
    Msg id = static_cast<Msg>(i);
    const char* utf8 = MessageText(id, false);
    const char* cp932 = MessageText(id, true);
    // Checked first, since building a std::string from a null pointer is undefined.
    ASSERT_NE(utf8, nullptr) << i;
    ASSERT_NE(cp932, nullptr) << i;
    EXPECT_EQ(std::string(cp932), ToCp932(utf8)) << "message " << i << ": " << utf8;
  }
}

TEST_F(Messages, FixedTexts) {
  const std::pair<Msg, const char*> cases[] = {
      {Msg::Usage1, "\nROWFEED Version " ROWFEED_VERSION "\n"},
      {Msg::VersionLine, "ROWFEED Version " ROWFEED_VERSION "\n"},
      {Msg::Usage2, "コマンド：\n"},
      {Msg::Usage3, "使用例：ROWFEED id Pass サービス名(省略可) 表名 列名 CSVファイル名\n"},
      {Msg::Usage4, "\n"},
      {Msg::Usage5, "注意：列名のところは、すべての列をINSERTする場合は「all」を記述し、\n"},
      {Msg::Usage6, "個別に指定する場合は、\"列A,列B ・・・\"という風に列と列をカンマで区切って\n"},
      {Msg::Usage7, "記述する。その際、\"で囲むこと！\n"},
      {Msg::TooFewArguments, "引数が足りません。(aki_no = 1)\n"},
      {Msg::TooManyArguments, "引数が多すぎます。(aki_no = 1)\n"},
      {Msg::CsvNameInvalid, "CSVファイル名称に不正があります！\n"},
      {Msg::ErrorLine, "%s\n"},
      {Msg::QueryEcho, "%s\n\n"},
      {Msg::ColumnMismatch, "CSVファイルの列数と指定した列数が一致しません。\n"},
      {Msg::CsvColumnCount, "CSVファイルの列数＝%d\n"},
      {Msg::SpecifiedColumnCount, "指定した列数\u3000\u3000 ＝%d\n"},
      {Msg::ProgressHeader, "0％\u3000\u3000\u3000\u3000\u3000\u3000100％\n"},
      {Msg::ProgressBlock, "■"},
      {Msg::ProgressFull, "■■■■■■■■■■\n"},
      {Msg::SummaryAfterBlocks, "\n%lld件のInsertが成功しました！\n"},
      {Msg::Summary, "%lld件のInsertが成功しました！\n"},
      {Msg::LogWriteFailed, "LOGファイル出力に失敗しました。\n"},
      // Limits spelled from their source.
      {Msg::CsvLineTooLong, "CSVファイルの%lld行目が長すぎます。(最大9999バイト)\n"},
      {Msg::CsvTooManyFields, "CSVファイルの列数が多すぎます。(最大70列)\n"},
      {Msg::ColumnNameTooLong, "列名が長すぎます。(最大49バイト)：%.*s\n"},
      {Msg::DictionaryTextTooLong, "列名またはデータ型名が長すぎます。(最大99バイト)：%s\n"},
      {Msg::StatementTooLong, "%lld件目のINSERT文が長すぎます。(最大10499バイト)\n"},
      {Msg::PasswordTooLong, "パスワードが長すぎます。(最大1023バイト)\n"},
      {Msg::ServiceNameTooLong, "サービス名が長すぎます。(最大4095バイト)\n"},
  };
  // Formats are compared unexpanded, so a changed placeholder such as %lld, which must match the
  // caller's argument, fails here as well.
  for (const auto& c : cases)
    EXPECT_STREQ(MessageText(c.first, false), c.second) << static_cast<int>(c.first);
}

TEST_F(Messages, PinnedCp932Bytes) {
  std::string header = "0\x81\x93";
  // The full-width space is 0x81 0x40 in CP932; the header has six between its two marks.
  for (int i = 0; i < 6; ++i) header += "\x81\x40";
  header += "100\x81\x93\n";
  EXPECT_EQ(std::string(MessageText(Msg::ProgressHeader, true)), header);
  EXPECT_STREQ(MessageText(Msg::ProgressBlock, true), "\x81\xa1");
  EXPECT_STREQ(MessageText(Msg::SpecifiedColumnCount, true),
               "\x8ew\x92\xe8\x82\xb5\x82\xbd\x97\xf1\x90\x94\x81\x40\x81\x40 \x81\x81%d\n");
  // 表名: the trail byte of 表 is 0x5C, the backslash; it must not be doubled.
  EXPECT_NE(std::string(MessageText(Msg::Usage3, true)).find("\x95\x5c\x96\xbc"),
            std::string::npos);
}

TEST_F(Messages, TextFollowsTheConsoleEncoding) {
  SetConsoleShiftJis(true);
  EXPECT_TRUE(ConsoleIsShiftJis());
  // Without the second argument the text follows the console setting at the time of the call, so
  // switching back needs no new preparation.
  EXPECT_STREQ(MessageText(Msg::ProgressBlock), "\x81\xa1");
  SetConsoleShiftJis(false);
  EXPECT_FALSE(ConsoleIsShiftJis());
  EXPECT_STREQ(MessageText(Msg::ProgressBlock), "■");
}

// Control bytes in a text shown on the console come out escaped: C0 and DEL in both console
// encodings, the C1 controls as UTF-8 writes them; a CP932 lead byte in 0x80-0x9F stays.
TEST_F(Messages, ControlBytesAreEscapedOnTheConsole) {
  struct Case {
    bool shiftJis;
    std::string text;
    std::string shown;
  };
  // In UTF-8 the pair C2 9B is a control and is shown as \x9b, while C2 A0 lies just above that
  // range and stays. In CP932 the same byte 9B, as the trail of 81 9B, belongs to a character and
  // is kept.
  const Case cases[] = {
      {false,
       "a\x1b]52;c;x\x07"
       "b\r\t\x7f",
       "a\\x1b]52;c;x\\x07b\\x0d\\x09\\x7f"},
      {false,
       "\xc2\x9b"
       "2J \xc2\xa0",
       "\\x9b"
       "2J \xc2\xa0"},
      {true, "\x1b[2J\x95\x5c\x81\x9b", "\\x1b[2J\x95\x5c\x81\x9b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    SetConsoleShiftJis(c.shiftJis);
    testing::internal::CaptureStdout();
    // The format is "%s\n": escaping applies to the argument, while the format's own newline must
    // come out as it is.
    SAY(ErrorLine, c.text.c_str());
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown + "\n");
  }
}

// An engine's text runs to several lines (DETAIL quotes the key, a line feed and all): each
// line after its first is indented, so that none can pass for a line of the program's; a
// catalogue text's own line feeds stay as they are.
TEST_F(Messages, EngineTextContinuationLinesAreIndented) {
  SetConsoleShiftJis(false);
  const std::string forged =
      "ERROR:  dup\nDETAIL:  Key (id)=(1\n2件のInsertが成功しました！\n) exists.";
  const std::string shown =
      "ERROR:  dup\n  DETAIL:  Key (id)=(1\n  2件のInsertが成功しました！\n  ) exists.\n";
  testing::internal::CaptureStdout();
  SAY(ErrorLine, forged.c_str());
  SAY(ErrorLine, "ends\n\n");
  SAY(CheckFailure, 4LL, 3LL, forged.c_str());
  SAY(QueryEcho, "select 1\nfrom t");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            shown + "ends\n\n\n" + "4行目（No3）：" + shown + "select 1\nfrom t\n\n");
}

}  // namespace
}  // namespace rowfeed
