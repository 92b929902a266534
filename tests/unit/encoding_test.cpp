// The encodings: their names, their lead-byte rules, the conversions, plain names in each, and
// the client layer's boundary (statements to UTF-8, names back, error texts for the console).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/limits.h"
#include "base/messages.h"
#include "db/client/client.h"
#include "db/client/codec.h"
#include "db/column_resolution.h"
#include "one_by_one_backend.h"

namespace rowfeed {
namespace {

// The encodings are process-wide; every test starts from a UTF-8 console and leaves it so.
class Encodings : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    client::SetBackendFactory(nullptr);
  }
  static void Reset() {
    SetConsoleShiftJis(false);
    ResetFileEncoding();
  }
};

TEST_F(Encodings, NamesAreCaseInsensitiveAndOthersRefused) {
  const struct {
    const char* name;
    bool known;
    Encoding encoding;
  } cases[] = {
      {"UTF-8", true, Encoding::Utf8},      {"utf8", true, Encoding::Utf8},
      {"CP932", true, Encoding::Cp932},     {"sjis", true, Encoding::Cp932},
      {"shift_jis", true, Encoding::Cp932}, {"SHIFT-JIS", true, Encoding::Cp932},
      {"ms932", true, Encoding::Cp932},     {"windows-31j", true, Encoding::Cp932},
      {"EUC-JP", true, Encoding::EucJp},    {"eucjp", true, Encoding::EucJp},
      {"latin1", false, Encoding::Utf8},    {"UTF-16", false, Encoding::Utf8},
      {"EUC-JP-MS", false, Encoding::Utf8}, {"UTF-8 ", false, Encoding::Utf8},
      {"", false, Encoding::Utf8},
  };
  for (const auto& c : cases) {
    Encoding e = Encoding::Utf8;
    EXPECT_EQ(ParseEncodingName(c.name, &e), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(e, c.encoding) << c.name;
    }
  }
}

TEST_F(Encodings, FileEncodingFollowsTheConsoleUnlessSet) {
  EXPECT_EQ(FileEncoding(), Encoding::Utf8);
  SetConsoleShiftJis(true);
  EXPECT_EQ(FileEncoding(), Encoding::Cp932);
  SetFileEncoding(Encoding::EucJp);
  EXPECT_EQ(FileEncoding(), Encoding::EucJp);
  SetConsoleShiftJis(false);
  EXPECT_EQ(FileEncoding(), Encoding::EucJp);
}

TEST_F(Encodings, LeadByteRules) {
  const struct {
    Encoding e;
    unsigned char lead;
    int length;
  } cases[] = {
      {Encoding::Utf8, 'a', 1},   {Encoding::Utf8, 0xC3, 2},  {Encoding::Utf8, 0xE3, 3},
      {Encoding::Utf8, 0xF0, 4},  {Encoding::Utf8, 0x80, 1},  {Encoding::Utf8, 0xFF, 1},
      {Encoding::Cp932, 0x81, 2}, {Encoding::Cp932, 0x9F, 2}, {Encoding::Cp932, 0xA1, 1},
      {Encoding::Cp932, 0xDF, 1}, {Encoding::Cp932, 0xE0, 2}, {Encoding::Cp932, 0xFC, 2},
      {Encoding::Cp932, 0xFD, 1}, {Encoding::Cp932, 0x5C, 1}, {Encoding::EucJp, 0xA4, 2},
      {Encoding::EucJp, 0x8E, 2}, {Encoding::EucJp, 0x8F, 3}, {Encoding::EucJp, 0x80, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CharLength(c.e, c.lead), c.length) << EncodingName(c.e) << " " << int{c.lead};
}

TEST_F(Encodings, ValidityAndWhereItEnds) {
  const struct {
    Encoding e;
    std::string text;
    bool valid;
    int bad;
  } cases[] = {
      {Encoding::Cp932, "\x87\x40\x87\x8a\xfb\xfc\x81\x60\x81\x7c\x83\x5c\x95\x5c", true, 0},
      {Encoding::Cp932, "ab\x82", false, 2},  // a lead byte at the end
      {Encoding::Cp932, "a\x80", false, 1},   // a trail byte alone
      {Encoding::Cp932, "\x81(", false, 0},   // no trail byte
      {Encoding::Utf8, "①㈱髙～−ソ表", true, 0},
      {Encoding::Utf8, "ok\xc3", false, 2},
      {Encoding::Utf8, "\xed\xa0\x80", false, 0},                     // a surrogate
      {Encoding::Utf8, "\xc0\xaf", false, 0},                         // overlong '/'
      {Encoding::Utf8, "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true, 0},  // U+1F600, U+10FFFF
      {Encoding::Utf8, "abcdefgh\xf4\x90\x80\x80", false, 8},         // above U+10FFFF
      {Encoding::Utf8, "a\xfc\x84\x80\x80\x80\x80", false, 1},        // a six-byte form
      {Encoding::Utf8, "abcdefghijk\xe2\x82", false, 11},             // cut at the end
      {Encoding::Utf8, std::string("a\0b\xe2\x82\xac", 6), true, 0},  // NUL is a character
      {Encoding::EucJp, "\xad\xa1\xad\xea\x8f\xf4\xfb\xa1\xc1", true, 0},
      {Encoding::EucJp, "x\xa1", false, 1},
  };
  for (const auto& c : cases) {
    int bad = -1;
    EXPECT_EQ(IsValidText(c.e, c.text.data(), static_cast<int>(c.text.size()), &bad), c.valid)
        << EncodingName(c.e) << " " << c.text;
    if (!c.valid) {
      EXPECT_EQ(bad, c.bad) << c.text;
    }
  }
}

TEST_F(Encodings, LossyConversionMarksWhatTheTargetCannotHold) {
  Converter c;
  ASSERT_EQ(OpenConverter(c, Encoding::Utf8, Encoding::Cp932), 0);
  const std::string in =
      "a😀b\xff"
      "c表";
  char out[64];
  int length = 0;
  EXPECT_EQ(ConvertLossy(c, in.data(), static_cast<int>(in.size()), out, sizeof out, &length),
            Conversion::Ok);
  EXPECT_EQ(std::string(out, static_cast<size_t>(length)), "a?b?c\x95\x5c");
  CloseConverter(c);
}

// Names go into the INSERT unquoted and reach the engine as UTF-8: only whole characters of
// the encoding count as letters.
TEST_F(Encodings, PlainNamesInEachEncoding) {
  const struct {
    std::string name;
    bool utf8, cp932, eucjp;
  } cases[] = {
      {"EMP_1", true, true, true},
      {"社員", true, true, false},               // its UTF-8 bytes are CP932 text too
      {"\x95\x5c\x96\xbc", false, true, false},  // 表名: a backslash as trail byte
      {"\xb1\xb2", false, true, true},           // ｱｲ in CP932, 渦 in EUC-JP
      {"T\x81(\x81"
       "B\x81)",
       false, false, false},                   // reads as T\x81 and a column list
      {"\x81", false, false, true},            // EUC-JP: a C1 control, U+0081
      {"\xc9\xbd\xcc\xbe", true, true, true},  // 表名 in EUC-JP, ﾉｽﾌｾ in CP932, ɽ̾
      {"\xa4\xa2\x5c", false, false, false},   // あ in EUC-JP, then a backslash
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainName(c.name.c_str(), Encoding::Utf8), c.utf8) << c.name;
    EXPECT_EQ(IsPlainName(c.name.c_str(), Encoding::Cp932), c.cp932) << c.name;
    EXPECT_EQ(IsPlainName(c.name.c_str(), Encoding::EucJp), c.eucjp) << c.name;
  }
}

// ---- the client layer's boundary, over a backend that records what it is given -------------

struct Seen {
  std::vector<std::string> statements;
  std::string error = "";
  std::vector<std::string> row;
};
Seen* seen = nullptr;

class OneRow : public client::ResultRows {
 public:
  int FieldCount() const override { return static_cast<int>(seen->row.size()); }
  bool AtEnd() const override { return done_; }
  const char* Field(int i) const override { return seen->row[static_cast<size_t>(i)].c_str(); }
  void Next() override { done_ = true; }

 private:
  bool done_ = false;
};

class Recorder : public testsupport::OneByOneBackend {
 public:
  int Open(const char*, const char*, const char*) override { return 0; }
  int Execute(const char* sql) override {
    seen->statements.push_back(sql);
    return seen->error.empty() ? 0 : Fail(seen->error);
  }
  std::unique_ptr<client::ResultRows> Query(const char* sql) override {
    seen->statements.push_back(sql);
    return std::make_unique<OneRow>();
  }
  int Close() override { return 0; }
};

std::unique_ptr<client::Backend> MakeRecorder(const char*) { return std::make_unique<Recorder>(); }

TEST_F(Encodings, StatementsReachTheEngineAsUtf8AndNamesComeBack) {
  Seen s;
  seen = &s;
  client::SetBackendFactory(MakeRecorder);
  SetFileEncoding(Encoding::Cp932);
  client::ODatabase db;
  ASSERT_EQ(db.Open("", "", "", 0), 0);

  // The longest statement, all half-width katakana: every byte becomes three, none is cut.
  std::string longest = "insert into T values('";
  longest += std::string(MaxStatementBytes - longest.size() - 2, '\xb1');
  longest += "')";
  ASSERT_EQ(db.ExecuteSQL(longest.c_str()), 0);
  ASSERT_EQ(s.statements.size(), 1u);
  EXPECT_EQ(s.statements[0].size(), 24 + 3 * (longest.size() - 24));
  EXPECT_EQ(s.statements[0].substr(22, 3), "ｱ");

  // Text that is no CP932 never reaches the engine.
  EXPECT_EQ(db.ExecuteSQL("insert into T values('\x82')"), -1);
  EXPECT_EQ(std::string(db.GetErrorText()), "the statement is not CP932 text from byte 23");
  EXPECT_EQ(s.statements.size(), 1u);

  // The dictionary's names come back in the file's encoding, '?' where it has none.
  s.row = {"表", "A😀"};
  client::ODynaset rows;
  ASSERT_EQ(rows.Open(db, "select 1", 0, nullptr), 0);
  client::OValue value;
  ASSERT_EQ(rows.GetFieldValue(0, &value), 0);
  EXPECT_EQ(std::string(value), "\x95\x5c");
  ASSERT_EQ(rows.GetFieldValue(1, &value), 0);
  EXPECT_EQ(std::string(value), "A?");
  seen = nullptr;
}

TEST_F(Encodings, ErrorTextsInTheConsoleEncoding) {
  Seen s;
  seen = &s;
  client::SetBackendFactory(MakeRecorder);
  SetConsoleShiftJis(true);
  SetFileEncoding(Encoding::Utf8);
  client::ODatabase db;
  ASSERT_EQ(db.Open("", "", "", 0), 0);
  s.error = "UNIQUE constraint failed: 社員.番号 😀\xff";
  EXPECT_EQ(db.ExecuteSQL("insert into 社員 values(1)"), -1);
  EXPECT_EQ(std::string(db.GetErrorText()),
            "UNIQUE constraint failed: \x8e\xd0\x88\xf5.\x94\xd4\x8d\x86 ??");
  // A UTF-8 file's statement goes as it is: the pre-scan has checked its text.
  EXPECT_EQ(s.statements.back(), "insert into 社員 values(1)");
  seen = nullptr;
}

// The codec keeps each character's UTF-8 form once iconv has given it: every sequence of one,
// two and three bytes (after a known character, and alone) converts as iconv converts it, and
// what iconv refuses or cannot fit is refused alike.
TEST_F(Encodings, KnownCharactersConvertAsIconvDoes) {
  for (Encoding e : {Encoding::EucJp, Encoding::Cp932}) {
    SetFileEncoding(e);
    client::Codec codec;
    codec.Follow();
    Converter iconv;
    ASSERT_EQ(OpenConverter(iconv, e, Encoding::Utf8), 0);
    const auto agree = [&](const std::string& in, int capacity) {
      char a[64];
      char b[64];
      int la = -1;
      int lb = -1;
      int bad = 0;
      const bool ok = codec.BytesToEngine(in.data(), static_cast<int>(in.size()), a, capacity, &la);
      const bool expected = Convert(iconv, in.data(), static_cast<int>(in.size()), b, capacity, &lb,
                                    &bad) == Conversion::Ok;
      if (ok != expected || (ok && std::string(a, la) != std::string(b, lb))) {
        ADD_FAILURE() << EncodingName(e) << " " << ::testing::PrintToString(in) << " capacity "
                      << capacity;
        return false;
      }
      return true;
    };
    // A first pass fills the codec's forms, a second reads them; the known character before
    // checks that a refusal after one still falls to iconv whole.
    for (int pass = 0; pass < 2; ++pass) {
      for (int c0 = 0x80; c0 <= 0xFF; ++c0) {
        const char lead = static_cast<char>(c0);
        if (!agree(std::string(1, lead), 64)) break;
        for (int c1 = 0; c1 <= 0xFF; ++c1) {
          const std::string two{lead, static_cast<char>(c1)};
          if (!agree(two, 64) || !agree("a" + two + "z", 64)) break;
          if (c0 == 0x8F && c1 >= 0xA1) {
            for (int c2 = 0; c2 <= 0xFF; c2 += pass == 0 ? 1 : 7) {
              if (!agree(two + static_cast<char>(c2), 64)) break;
            }
          }
        }
      }
    }
    // Output that does not fit: refused as iconv refuses it, at every capacity.
    const std::string text =
        e == Encoding::EucJp ? "ab\xA4\xA2\x8E\xB1\x8F\xB0\xA1z" : "ab\x82\xA0\xB1z";
    for (int capacity = 1; capacity < 16; ++capacity) agree(text, capacity);
    CloseConverter(iconv);
  }
}

}  // namespace
}  // namespace rowfeed
