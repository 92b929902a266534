// The file's encoding: the same text in UTF-8, CP932 or EUC-JP loads as the same UTF-8
// characters into either engine, the log keeps the file's bytes, the console speaks its own
// encoding; text that is no text is refused before anything is loaded.
#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "stop_report.h"

#ifndef ROWFEED_TEST_LOCALE_DIR
#define ROWFEED_TEST_LOCALE_DIR ""
#endif

namespace e2e {
namespace {

// Through iconv(3), as a user's tools would write the file. EUC-JP is the Microsoft
// variant, which has ①, ㈱ and 髙.
std::string Recode(const std::string& text, const char* to, const char* from = "UTF-8") {
  // iconv_open takes the target encoding first and signals failure with (iconv_t)-1, not null.
  // ADD_FAILURE marks the test failed without returning from it, so this helper can still hand
  // back a string and the caller runs on.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv_open " << to << ": " << strerror(errno);
    return "";
  }
  std::string in = text;
  // Room for four output bytes per input byte, plus 16 so that an empty text still has a buffer.
  // The input is copied as well, because iconv wants a non-const pointer and moves it along.
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  // iconv stops at the first character it can't write in the target encoding. The test is then
  // marked failed, and what was converted up to there is still returned.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
    ADD_FAILURE() << "iconv to " << to << " failed on " << Printable(text);
  }
  iconv_close(cd);
  // iconv lowers ol by each byte it writes, so size minus ol is the length of the result. 山田 to
  // CP932: 6 bytes in, a buffer of 40, 4 written, ol is 36, and the string is cut to 4.
  out.resize(out.size() - ol);
  return out;
}

// Asks for the compiled locale itself, not just its directory. The fixtures and one plain test
// call this first and skip when it is false, since the run could not have a CP932 console.
bool HaveSjisLocale() {
  const std::string dir = ROWFEED_TEST_LOCALE_DIR;
  return !dir.empty() && PathExists(dir + "/ja_JP.SJIS");
}
// Environment for a run under the Shift_JIS locale: LOCPATH tells glibc where to look for it. With
// print_suppressions=0 LeakSanitizer does not list the suppressions it matched on stderr, which
// several tests expect to be empty.
std::vector<std::string> SjisLocale() {
  return {"LOCPATH=" + std::string(ROWFEED_TEST_LOCALE_DIR), "LC_ALL=ja_JP.SJIS",
          "LSAN_OPTIONS=print_suppressions=0:suppressions=" ROWFEED_SOURCE_DIR
          "/tests/e2e/lsan-locpath.supp"};
}

// How in.csv is written. Encoding, line ending and BOM are applied in different places:
// InFileEncoding does the encoding alone, the test body adds the line ending and the BOM.
enum class FileForm { Utf8, Utf8Bom, Cp932CrLf, EucJp };

// One file and the run that loads it. The file's form, the console's locale and the option vary
// independently, so a UTF-8 file can meet a CP932 console and the other way round.
struct LoadCase {
  const char* name;
  FileForm form;
  bool sjisConsole;
  const char* option;  // --encoding=..., or ""
};

// Without a PrintTo, googletest would dump the parameter's raw bytes. It is found by
// argument-dependent lookup, so it must stay in the namespace of its type.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// The file's text. ～ is U+FF5E, which every table maps both ways; − (U+2212) is 0x817C in
// CP932, which reads back as U+FF0D, as every Microsoft-table converter has it.
const std::vector<std::string> kValues = {"①㈱髙", "～−ソ表", "O'Brien 表"};
// What the database should hold after a load, as UTF-8. A UTF-8 file comes through unchanged; for
// the CP932 and EUC-JP files ～−ソ表 is expected as ～－ソ表.
std::string StoredText(const std::string& value, FileForm form) {
  if (form == FileForm::Utf8 || form == FileForm::Utf8Bom) return value;
  std::string s = value;
  const std::string minus = "−";
  // Searching from the start each time still ends, because the replacement is a different
  // character and can't be found again.
  for (size_t at; (at = s.find(minus)) != std::string::npos;) s.replace(at, minus.size(), "－");
  return s;
}

// Used for the rows of the file and for the log expected from them, so both sides go through the
// same conversion. Both UTF-8 forms take the default branch, without a BOM.
std::string InFileEncoding(const std::string& utf8, FileForm form) {
  switch (form) {
    case FileForm::Cp932CrLf:
      return Recode(utf8, "CP932");
    case FileForm::EucJp:
      return Recode(utf8, "EUC-JP-MS");
    default:
      return utf8;
  }
}

// Runs each of the eight cases on both engines, 16 tests in all.
class EncodingLoad : public ::testing::TestWithParam<std::tuple<Engine, LoadCase>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::PostgreSQL) E2E_REQUIRE_PG();
    if (std::get<1>(GetParam()).sjisConsole && !HaveSjisLocale())
      GTEST_SKIP() << "no ja_JP.SJIS locale (scripts/make-sjis-locale.sh)";
  }
};

TEST_P(EncodingLoad, SameCharactersInTheDatabaseFileBytesInTheLog) {
  const Engine engine = std::get<0>(GetParam());
  const LoadCase& c = std::get<1>(GetParam());
  TempDir dir;
  Target db(engine, dir);
  const std::string table = db.Name("社員");
  db.Create(table, "番号 NUMBER, 氏名 VARCHAR2(100)");

  std::string csv = c.form == FileForm::Utf8Bom ? "\xEF\xBB\xBF" : "";
  const std::string eol = c.form == FileForm::Cp932CrLf ? "\r\n" : "\n";
  std::vector<std::string> statements;
  for (size_t i = 0; i < kValues.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    csv += InFileEncoding(n + "," + kValues[i], c.form) + eol;
    std::string doubled = kValues[i];
    for (size_t at = doubled.find('\''); at != std::string::npos; at = doubled.find('\'', at + 2))
      doubled.insert(at, "'");
    statements.push_back("insert into " + table + "(番号,氏名) values(" + n + ",'" + doubled +
                         "')");
  }
  WriteFile(dir / "in.csv", csv);

  // Names are typed in the console's encoding.
  const std::string console = c.sjisConsole ? "CP932" : "UTF-8";
  std::vector<std::string> args =
      db.Args(Recode(table, console.c_str()), Recode("番号,氏名", console.c_str()));
  if (c.option[0] != '\0') args.insert(args.begin(), c.option);
  RunOptions options;
  if (c.sjisConsole) {
    options.env = SjisLocale();
    options.env.push_back("PGCLIENTENCODING=SJIS");  // overruled: the session is UTF-8
  }

  const Result r = RunRowfeed(dir.path(), args, options);

  // A file recognised as another encoding than UTF-8 says which.
  const bool said = c.option[0] == '\0' && c.form != FileForm::Utf8 && c.form != FileForm::Utf8Bom;
  const std::string out =
      (said ? "CSVファイルの文字コードをCP932と判定しました。\n" : "") + text::SmallLoad(3);
  EXPECT_EQ(r.out, c.sjisConsole ? ToCp932(out) : out) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), InFileEncoding(Entries(statements), c.form));
  std::string expected;
  for (size_t i = 0; i < kValues.size(); ++i)
    expected += std::to_string(i + 1) + "|" + StoredText(kValues[i], c.form) + "\n";
  EXPECT_EQ(db.Query("select 番号, 氏名 from " + table + " order by 番号;"), expected);
  // Characters, not bytes: ① is one.
  EXPECT_EQ(db.Query("select length(氏名) from " + table + " where 番号 = 1;"), "3\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, EncodingLoad,
    ::testing::Combine(
        ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
        ::testing::Values(
            LoadCase{"Utf8UnderUtf8Locale", FileForm::Utf8, false, ""},
            LoadCase{"Cp932CrLfUnderShiftJisLocale", FileForm::Cp932CrLf, true, ""},
            LoadCase{"Cp932WithOption", FileForm::Cp932CrLf, false, "--encoding=Windows-31J"},
            LoadCase{"EucJpWithOption", FileForm::EucJp, false, "--encoding=euc-jp"},
            LoadCase{"Utf8WithBom", FileForm::Utf8Bom, false, ""},
            LoadCase{"Utf8WithOptionUnderShiftJisLocale", FileForm::Utf8, true, "--encoding=UTF8"},
            // Recognised without --encoding.
            LoadCase{"Utf8UnderShiftJisLocale", FileForm::Utf8, true, ""},
            LoadCase{"Cp932UnderUtf8Locale", FileForm::Cp932CrLf, false, ""})),
    [](const auto& info) {
      // googletest needs these names unique within the suite and made of letters, digits and
      // underscores, so a new case needs a name of its own in that form.
      return EngineName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// ---- the encoding recognised without --encoding ---------------------------------------------

struct Recognition {
  // A file given without an option, and what becomes of it. The stored rows also decide the
  // expected exit code, so a case that loads successfully must load at least one row.
  const char* name;
  std::string csv;
  bool sjisConsole;
  std::string out;     // as a UTF-8 console shows it
  std::string stored;  // select K, V; empty when refused
};
void PrintTo(const Recognition& c, std::ostream* os) { *os << c.name; }

std::string Tried(const std::string& encoding, int line, int byte, const std::string& hex,
                  int lines) {
  return "  " + encoding + "：" + std::to_string(line) + "行目の" + std::to_string(byte) +
         "バイト目が正しくありません。(16進：" + hex + ") 正しくない行は" + std::to_string(lines) +
         "行\n";
}
std::string Recognised(const std::string& encoding) {
  return "CSVファイルの文字コードを" + encoding + "と判定しました。\n";
}
const std::string kBothReadable =
    "CSVファイルの文字コードを判定できません。CP932としてもEUC-"
    "JPとしても読めます。--encoding=CP932か--encoding=EUC-JPを指定してください。\n";
const std::string kNotRecognised =
    "CSVファイルの文字コードを判定できません。UTF-8、CP932、EUC-"
    "JPのどれとしても正しくない行があります。\n";

std::vector<Recognition> Recognitions() {
  std::string almost;
  for (int i = 1; i <= 6; ++i) almost += std::to_string(i) + "," + Recode("山田", "CP932") + "\r\n";
  almost += "7,\xFF\r\n";
  // ASCII lines first: a first pass read as UTF-8 has counted them before it is refused.
  std::string lateCp932;
  std::string lateStored;
  for (int i = 1; i <= 20; ++i) {
    const std::string v = i <= 12 ? "a" + std::to_string(i) : Recode("山田", "CP932");
    lateCp932 += std::to_string(i) + "," + v + "\r\n";
    lateStored += std::to_string(i) + "|" + (i <= 12 ? v : std::string("山田")) + "\n";
  }
  // From mecab-ipadic's Filler.csv (EUC-JP), a surface and the part of speech of its first
  // line and the surface of the second: valid CP932 too, where they read as half-width
  // punctuation and katakana (えと as ､ｨ､ﾈ).
  const std::string filler = Recode("1,えと\n2,フィラー\n3,あ\n", "EUC-JP");
  const std::string cp932 = Recognised("CP932");
  const std::string eucJp = Recognised("EUC-JP");
  return {
      // UTF-8 Japanese text is often valid CP932 byte for byte: UTF-8 goes first, unsaid.
      {"Utf8UnderShiftJisLocale", "1,山田\n", true, text::SmallLoad(1), "1|山田\n"},
      {"Cp932UnderUtf8Locale", "1," + Recode("山田", "CP932") + "\r\n", false,
       cp932 + text::SmallLoad(1), "1|山田\n"},
      // 鷹 is C2 EB in EUC-JP: EB begins no CP932 character.
      {"EucJpOnly", "1," + Recode("鷹", "EUC-JP") + "\n", false, eucJp + text::SmallLoad(1),
       "1|鷹\n"},
      {"Cp932AfterAsciiLines", lateCp932, false,
       cp932 + text::kHeader + Repeat(text::kBlock, 10) + text::SummaryAfterBlocks(20), lateStored},
      // Valid in both CP932 and EUC-JP: the characters decide, whatever the console.
      {"EucJpFillerRecords", filler, false, eucJp + text::SmallLoad(3),
       "1|えと\n2|フィラー\n3|あ\n"},
      {"EucJpFillerUnderShiftJisLocale", filler, true, eucJp + text::SmallLoad(3),
       "1|えと\n2|フィラー\n3|あ\n"},
      {"ShortEucJpHiragana", "1," + Recode("あいう", "EUC-JP") + "\n", false,
       eucJp + text::SmallLoad(1), "1|あいう\n"},
      {"ShortEucJpAmidAscii", "1,ab" + Recode("ひと", "EUC-JP") + "cd 9\n", false,
       eucJp + text::SmallLoad(1), "1|abひとcd 9\n"},
      {"ShortCp932HalfWidthKana", "1," + Recode("ﾔﾏﾀﾞ", "CP932") + "\r\n", false,
       cp932 + text::SmallLoad(1), "1|ﾔﾏﾀﾞ\n"},
      // Not sure: refused, naming both. 山田 in EUC-JP is four CP932 half-width katakana;
      // ｱｲ in CP932 a first-level kanji in EUC-JP; ｱｲ in EUC-JP a kanji of CP932.
      {"EucJpKanjiBothReadable", "1," + Recode("山田", "EUC-JP") + "\n", false, kBothReadable, ""},
      {"Cp932HalfWidthBothReadable", "1," + Recode("ｱｲ", "CP932") + "\n", true, kBothReadable, ""},
      {"EucJpHalfWidthBothReadable", "1," + Recode("ｱｲ", "EUC-JP") + "\n", false, kBothReadable,
       ""},
      {"ValidInNone", "1,a\xFF\n", false,
       kNotRecognised + Tried("UTF-8", 1, 4, "FF", 1) + Tried("CP932", 1, 4, "FF", 1) +
           Tried("EUC-JP", 1, 4, "FF", 1),
       ""},
      {"AllButOneLineCp932", almost, false,
       kNotRecognised + Tried("UTF-8", 1, 3, "8E", 7) + Tried("CP932", 7, 3, "FF", 1) +
           Tried("EUC-JP", 1, 3, "8E 52", 7) +
           "CP932として正しくない行は1行だけです。--encoding="
           "CP932を指定して、その行を直してください。\n",
       ""},
  };
}

class EncodingRecognition : public ::testing::TestWithParam<std::tuple<Engine, Recognition>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::PostgreSQL) E2E_REQUIRE_PG();
    if (std::get<1>(GetParam()).sjisConsole && !HaveSjisLocale())
      GTEST_SKIP() << "no ja_JP.SJIS locale (scripts/make-sjis-locale.sh)";
  }
};

// No option is passed, so the file's bytes alone must settle the encoding.
TEST_P(EncodingRecognition, StoresTheFileText) {
  const Recognition& c = std::get<1>(GetParam());
  TempDir dir;
  Target db(std::get<0>(GetParam()), dir);
  const std::string table = db.Name("T");
  db.Create(table, "K NUMBER, V VARCHAR2(100)");
  WriteFile(dir / "in.csv", c.csv);
  RunOptions options;
  if (c.sjisConsole) options.env = SjisLocale();

  const Result r = RunRowfeed(dir.path(), db.Args(table, "all"), options);

  EXPECT_EQ(r.out, c.sjisConsole ? ToCp932(c.out) : c.out) << Describe(r);
  // A refused file has no stored rows, so the query below must then return nothing at all: the
  // good lines before the bad one must not have been loaded either.
  EXPECT_EQ(r.exitCode, c.stored.empty() ? 255 : 0);
  EXPECT_EQ(db.Query("select K, V from " + table + " order by K;"), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Files, EncodingRecognition,
                         ::testing::Combine(::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                                            ::testing::ValuesIn(Recognitions())),
                         [](const auto& info) {
                           return EngineName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---- refusals ---------------------------------------------------------------------------------

struct Refusal {
  const char* name;
  // Raw bytes. A file with a NUL in it must be built with an explicit length, or the string would
  // end at the NUL.
  std::string csv;
  const char* option;
  std::string out;
  bool logReset;  // the pre-scan refuses after the log reset; a bad option before it
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// Bytes are counted within the line, not characters: in 2,\x95\x5c\x82 the two-byte 表 fills bytes
// 3 and 4, so the lone lead byte is byte 5.
std::string Invalid(int line, int byte, const std::string& encoding, const std::string& hex) {
  return "CSVファイルの" + std::to_string(line) + "行目の" + std::to_string(byte) + "バイト目が" +
         encoding + "の文字として正しくありません。(16進：" + hex + ")\n";
}

const std::string kWideBom =
    "CSVファイルの先頭にUTF-16またはUTF-32のBOMがあります。UTF-"
    "8などに変換してから指定してください。\n";

// The message uses one name per encoding however the option spells it: sjis and MS932 are both
// reported as CP932. The hex stops at the line's end, so a truncated E3 81 shows no newline. Of
// two faults the earlier is reported: FF at byte 3 comes before the NUL at byte 4. Some literals
// are split because a hex escape would swallow a following digit.
const std::vector<Refusal> kRefusals = {
    {"Cp932LeadByteAtLineEnd", "1,a\r\n2,\x95\x5c\x82\r\n", "--encoding=CP932",
     Invalid(2, 5, "CP932", "82"), true},
    {"Cp932LoneTrailByte", "1,x\x80y\n", "--encoding=sjis", Invalid(1, 4, "CP932", "80"), true},
    {"Cp932BadTrailByte", "1,\x81\x20\n", "--encoding=MS932", Invalid(1, 3, "CP932", "81 20"),
     true},
    {"Utf8Truncated", "1,ok\n2,\xE3\x81\n", "--encoding=UTF-8", Invalid(2, 3, "UTF-8", "E3 81"),
     true},
    {"Utf8Surrogate", "1,\xED\xA0\x80\n", "--encoding=UTF-8", Invalid(1, 3, "UTF-8", "ED A0 80"),
     true},
    {"Utf8Latin1Byte", "1,caf\xE9\n", "--encoding=UTF-8", Invalid(1, 6, "UTF-8", "E9"), true},
    {"EucJpLeadByteAtLineEnd", "1,\xA1\n", "--encoding=EUCJP", Invalid(1, 3, "EUC-JP", "A1"), true},
    {"Nul", std::string("1,a\0b\n", 6), "",
     "CSVファイルの1行目の4バイト目にNUL文字があります。(16進：00)\n", true},
    {"NulAfterInvalidText", std::string("1,\xFF\0\n", 5), "--encoding=UTF-8",
     Invalid(1, 3, "UTF-8", "FF"), true},
    {"Utf8BomWithCp932",
     "\xEF\xBB\xBF"
     "1,a\n",
     "--encoding=CP932",
     "CSVファイルの先頭にUTF-8のBOMがあります。UTF-8のファイルであれば--encoding=UTF-"
     "8を指定してください。\n",
     true},
    {"Utf16LeBom",
     std::string("\xFF\xFE"
                 "1\0,\0a\0\n\0",
                 10),
     "", kWideBom, true},
    {"Utf16BeBom",
     std::string("\xFE\xFF\0"
                 "1\0,\0a\0\n",
                 10),
     "", kWideBom, true},
    {"Utf32LeBomUnderCp932",
     std::string("\xFF\xFE\0\0"
                 "1\0\0\0",
                 8),
     "--encoding=CP932", kWideBom, true},
    {"UnknownEncoding", "1,a\n", "--encoding=latin1",
     "不明な文字コードです：latin1(UTF-8、CP932、EUC-JPのいずれかを指定してください)\n", false},
};

class EncodingRefusal : public ::testing::TestWithParam<std::tuple<Engine, Refusal>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(EncodingRefusal, ExactMessageNothingLoaded) {
  const Engine engine = std::get<0>(GetParam());
  const Refusal& c = std::get<1>(GetParam());
  TempDir dir;
  Target db(engine, dir);
  const std::string table = db.Name("T");
  db.Create(table, "K NUMBER, V VARCHAR2(100)");
  WriteFile(dir / "in.csv", c.csv);
  // A log left by an earlier run shows how far this one got: gone if it reached the reset,
  // unchanged to the byte if it was refused before.
  WriteFile(dir / "rowfeed.log", "No1\nprevious run\n\n");
  std::vector<std::string> args = db.Args(table, "all");
  if (c.option[0] != '\0') args.insert(args.begin(), c.option);

  const Result r = RunRowfeed(dir.path(), args);

  EXPECT_EQ(r.out, c.out) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 255);
  if (c.logReset) {
    EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
  } else {
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), "No1\nprevious run\n\n");
  }
  // Rows before the bad one must not be loaded either: Utf8Truncated has a good first line, and
  // the table must still be empty.
  EXPECT_EQ(db.Query("select count(*) from " + table + ";"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodingRefusal,
                         ::testing::Combine(::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                                            ::testing::ValuesIn(kRefusals)),
                         [](const auto& info) {
                           return EngineName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A typed name that the file's encoding cannot write.
TEST(EncodingNames, TypedNameWithoutAFormInTheFileEncodingIsRefused) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table t (V VARCHAR2(10));");
  WriteFile(dir / "in.csv", "a\n");
  // The emoji has no CP932 form. Table t exists, so dropping or replacing the character could end
  // in a load into the wrong table.
  const Result r =
      RunRowfeed(dir.path(), {"--encoding=CP932", "", "", "t.db", "t😀", "all", "in.csv"});
  EXPECT_EQ(r.out, "表名または列名をCP932に変換できません：t😀\n") << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
}

// A name the run compares in the file's encoding is shown in the console's.
TEST(EncodingNames, MessagesShowNamesInTheConsoleEncoding) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table 社員 (氏名 VARCHAR2(10), 番号 NUMBER);");
  WriteFile(dir / "in.csv", Recode("山田,1\n", "EUC-JP-MS"));
  // The missing column stands between two that exist, listed in another order than the table has
  // them. The message must name that one alone, in UTF-8 although the file is EUC-JP.
  const Result r = RunRowfeed(
      dir.path(), {"--encoding=EUC-JP", "", "", "t.db", "社員", "氏名,無い列,番号", "in.csv"});
  EXPECT_EQ(r.out, "指定した列が表にありません：無い列\n") << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
}

// ---- under a Shift_JIS console ------------------------------------------------------------------

class EncodingShiftJisConsole : public ::testing::TestWithParam<Engine> {
 protected:
  // Every test here runs under the Shift_JIS locale, so it is required without looking at a case.
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
    if (!HaveSjisLocale()) GTEST_SKIP() << "no ja_JP.SJIS locale (scripts/make-sjis-locale.sh)";
  }
};

// The engine's message, UTF-8 with a Japanese name in it, is shown in CP932.
TEST_P(EncodingShiftJisConsole, EngineErrorTextIsOneReadableLine) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string table = db.Name("社員");
  db.Create(table, "番号 NUMBER PRIMARY KEY, 氏名 VARCHAR2(20)");
  WriteFile(dir / "in.csv", "1,山田\n1,田中\n");
  RunOptions options;
  options.env = SjisLocale();
  std::vector<std::string> args = db.Args(ToCp932(table), "all");
  args.insert(args.begin(), "--encoding=UTF-8");

  const Result r = RunRowfeed(dir.path(), args, options);

  // PostgreSQL's DETAIL line names the key, indented under the error.
  const std::string why = db.pg()
                              ? "ERROR:  duplicate key value violates unique constraint \"" +
                                    table + "_pkey\"\n  DETAIL:  Key (\"番号\")=(1) already exists."
                              : "UNIQUE constraint failed: " + table +
                                    ".番号\n  エラーの列：番号　CSVファイルの値：「1」";
  EXPECT_EQ(r.out, ToCp932(text::kHeader + why + "\n" + StopReport(2, 2, 1, 1))) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  EXPECT_EQ(db.Query("select 氏名 from " + table + ";"), "山田\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, EncodingShiftJisConsole,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

// A name the check lets through must be the same name to the engine: T\x81( is no CP932
// character, and SQLite would read the INSERT as naming the table T\x81 and a column list.
TEST(EncodingNames, NameWithAnInvalidSequenceReachesNoOtherTable) {
  if (!HaveSjisLocale()) GTEST_SKIP() << "no ja_JP.SJIS locale (scripts/make-sjis-locale.sh)";
  TempDir dir;
  // The literal is broken before B because B is a hex digit and would become part of the escape
  // \x81.
  const std::string name =
      "T\x81(\x81"
      "B\x81)";
  // Both tables exist: the one with the full name, and T\x81 with the column that the misread
  // INSERT would name. Such an INSERT would therefore succeed, and show up as a row in the second
  // table.
  SqliteExec(dir / "t.db", "create table \"" + name +
                               "\" (V VARCHAR2(10));"
                               "create table \"T\x81\" (\"\x81"
                               "B\x81\" VARCHAR2(10));");
  WriteFile(dir / "in.csv", "x\n");
  RunOptions options;
  options.env = SjisLocale();
  const Result r = RunRowfeed(dir.path(), {"", "", "t.db", name, "all", "in.csv"}, options);
  EXPECT_EQ(r.exitCode, 255) << Describe(r);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select count(*) from \"" + name + "\";"), "0\n");
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select count(*) from \"T\x81\";"), "0\n");
  // The log may be missing or present, but it must not hold an insert.
  EXPECT_FALSE(PathExists(dir / "rowfeed.log") &&
               ReadFile(dir / "rowfeed.log").value_or("").find("insert") != std::string::npos);
}

}  // namespace
}  // namespace e2e
