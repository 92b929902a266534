// The date forms of real files: ISO 8601 with its T and Japanese era dates, as a date or
// timestamp column's value reads them, in each file encoding; and the COPY text of a value of
// --date-format's mask.
#include "load/date_forms.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "db/client/postgres_copy.h"

namespace rowfeed {
namespace {

struct Read {
  DateReading reading;
  std::string text;  // converted, or the reason
};

Read ReadAs(const std::string& value, DateColumn column, Encoding encoding = Encoding::Utf8) {
  ConvertedDate out;
  char reason[DateReasonSize] = "";
  const DateReading r = ReadDateForm(value.data(), static_cast<int>(value.size()), column, encoding,
                                     2, column == DateColumn::Date ? "DATE" : "TIMESTAMP(6)", &out,
                                     reason, sizeof reason);
  return {r, r == DateReading::Converted ? std::string(out.text, out.length) : reason};
}

constexpr DateReading As = DateReading::AsWritten;
constexpr DateReading To = DateReading::Converted;
constexpr DateReading No = DateReading::Refused;

TEST(DateForms, Iso8601WithItsT) {
  const struct {
    const char* value;
    DateReading date;  // in a DATE column; text for To
    const char* dateText;
    DateReading stamp;  // in a TIMESTAMP column
    const char* stampText;
  } cases[] = {
      {"2024-01-05T09:30:00", To, "2024-01-05 09:30:00", To, "2024-01-05 09:30:00"},
      {"2024-01-05T09:30", To, "2024-01-05 09:30", To, "2024-01-05 09:30"},
      {"2024-01-05T09:30:00.5", To, "2024-01-05 09:30:00", To, "2024-01-05 09:30:00.5"},
      {"2024-01-05T09:30:00.123456789", To, "2024-01-05 09:30:00", To,
       "2024-01-05 09:30:00.123456789"},
      // the engine's to judge: the day, the hour
      {"2024-02-30T25:30:00", To, "2024-02-30 25:30:00", To, "2024-02-30 25:30:00"},
      {"2024-01-05T09:30:00Z", No, "", No, ""},
      {"2024-01-05T09:30:00+09:00", No, "", No, ""},
      {"2024-01-05T09:30+0900", No, "", No, ""},
      {"2024-01-05T09:30:00.5-05", No, "", No, ""},
      // not the form: as written, as before
      {"2024-01-05 09:30:00", As, "", As, ""},
      {"2024-01-05", As, "", As, ""},
      {"2024/01/05T09:30:00", As, "", As, ""},
      {"2024-01-05t09:30", As, "", As, ""},
      {"2024-01-05T9:30", As, "", As, ""},
      {"2024-01-05T09:30:00.", As, "", As, ""},
      {"2024-01-05T09:30.5", As, "", As, ""},
      {"2024-01-05T09:30:00.1234567890", As, "", As, ""},
      {"2024-01-05T09:30:00 +09:00", As, "", As, ""},
      {"2024-01-05T09:30:00+9", As, "", As, ""},
      {"2024-01-05T09:30:00X", As, "", As, ""},
  };
  for (const auto& c : cases) {
    const Read d = ReadAs(c.value, DateColumn::Date);
    const Read t = ReadAs(c.value, DateColumn::Timestamp);
    EXPECT_EQ(d.reading, c.date) << c.value;
    EXPECT_EQ(t.reading, c.stamp) << c.value;
    if (c.date == To) {
      EXPECT_EQ(d.text, c.dateText) << c.value;
    }
    if (c.stamp == To) {
      EXPECT_EQ(t.text, c.stampText) << c.value;
    }
    // A column that keeps the zone reads every ISO value itself.
    EXPECT_EQ(ReadAs(c.value, DateColumn::TimestampZone).reading, As) << c.value;
  }
  EXPECT_EQ(ReadAs("2024-01-05T09:30:00+09:00", DateColumn::Date).text,
            "2列目の日時「2024-01-05T09:30:00+09:00」には時差（+09:00）がありますが、DATEの列は"
            "時差を持ちません");
}

// Each era's first and last day, and the days beside them.
TEST(DateForms, EraBoundaries) {
  const struct {
    const char* value;
    const char* gregorian;  // nullptr: outside the era
  } cases[] = {
      {"M6.1.1", "1873-01-01"},   {"M5.12.31", nullptr},       {"M1.10.23", nullptr},
      {"M45.7.29", "1912-07-29"}, {"M45.7.30", nullptr},       {"T1.7.30", "1912-07-30"},
      {"T1.7.29", nullptr},       {"T15.12.24", "1926-12-24"}, {"T15.12.25", nullptr},
      {"S1.12.25", "1926-12-25"}, {"S1.12.24", nullptr},       {"S64.1.7", "1989-01-07"},
      {"S64.1.8", nullptr},       {"H1.1.8", "1989-01-08"},    {"H1.1.7", nullptr},
      {"H31.4.30", "2019-04-30"}, {"H31.5.1", nullptr},        {"R1.5.1", "2019-05-01"},
      {"R1.4.30", nullptr},       {"R6.1.5", "2024-01-05"},    {"R99.12.31", "2117-12-31"},
  };
  for (const auto& c : cases) {
    for (DateColumn column : {DateColumn::Date, DateColumn::Timestamp, DateColumn::TimestampZone}) {
      const Read r = ReadAs(c.value, column);
      EXPECT_EQ(r.reading, c.gregorian != nullptr ? To : No) << c.value;
      if (c.gregorian != nullptr) {
        EXPECT_EQ(r.text, c.gregorian) << c.value;
      }
    }
  }
  EXPECT_EQ(ReadAs("H31.5.1", DateColumn::Date).text,
            "2列目の和暦の日付「平成31年5月1日」（西暦2019-05-01）は、平成の期間（1989-01-08～"
            "2019-04-30）の外です");
  EXPECT_EQ(ReadAs("R1.4.30", DateColumn::Date).text,
            "2列目の和暦の日付「令和1年4月30日」（西暦2019-04-30）は、令和の期間（2019-05-01～）"
            "の外です");
}

TEST(DateForms, EraSpellingsAndDaysThatDoNotExist) {
  const struct {
    const char* value;
    DateReading reading;
    const char* text;
  } cases[] = {
      {"R06.01.05", To, "2024-01-05"},
      {"r6.1.5", To, "2024-01-05"},
      {"H31/4/30", To, "2019-04-30"},
      {"S64-1-7", To, "1989-01-07"},
      {"H4.2.29", To, "1992-02-29"},
      {"H5.2.29", No, "2列目の和暦の日付「平成5年2月29日」はありません"},
      {"R6.2.30", No, "2列目の和暦の日付「令和6年2月30日」はありません"},
      {"R6.13.1", No, "2列目の和暦の日付「令和6年13月1日」はありません"},
      {"R0.5.1", No, "2列目の和暦の日付「令和0年5月1日」はありません"},
      // not an era date: as written, for the engine to judge
      {"R6.1-5", As, ""},
      {"R6.1.5 ", As, ""},
      {"R100.1.1", As, ""},
      {"R6.1", As, ""},
      {"X6.1.5", As, ""},
      {"R", As, ""},
      {"RR6.1.5", As, ""},
      {"R6.1.5.", As, ""},
  };
  for (const auto& c : cases) {
    const Read r = ReadAs(c.value, DateColumn::Date);
    EXPECT_EQ(r.reading, c.reading) << c.value;
    if (c.reading != As) {
      EXPECT_EQ(r.text, c.text) << c.value;
    }
  }
}

// 令和6年1月5日, 平成元年1月8日, 昭和64年1月7日, 明治6年1月1日, 大正元年7月30日 in the file's
// encoding; the same bytes in another encoding are no era date.
TEST(DateForms, EraNamesInEachEncoding) {
  const struct {
    Encoding encoding;
    const char* values[5];
  } cases[] = {
      {Encoding::Utf8,
       {"\xe4\xbb\xa4\xe5\x92\x8c"
        "6\xe5\xb9\xb4"
        "1\xe6\x9c\x88"
        "5\xe6\x97\xa5",
        "\xe5\xb9\xb3\xe6\x88\x90\xe5\x85\x83\xe5\xb9\xb4"
        "1\xe6\x9c\x88"
        "8\xe6\x97\xa5",
        "\xe6\x98\xad\xe5\x92\x8c"
        "64\xe5\xb9\xb4"
        "1\xe6\x9c\x88"
        "7\xe6\x97\xa5",
        "\xe6\x98\x8e\xe6\xb2\xbb"
        "6\xe5\xb9\xb4"
        "1\xe6\x9c\x88"
        "1\xe6\x97\xa5",
        "\xe5\xa4\xa7\xe6\xad\xa3\xe5\x85\x83\xe5\xb9\xb4"
        "7\xe6\x9c\x88"
        "30\xe6\x97\xa5"}},
      {Encoding::Cp932,
       {"\x97\xdf\x98\x61"
        "6\x94\x4e"
        "1\x8c\x8e"
        "5\x93\xfa",
        "\x95\xbd\x90\xac\x8c\xb3\x94\x4e"
        "1\x8c\x8e"
        "8\x93\xfa",
        "\x8f\xba\x98\x61"
        "64\x94\x4e"
        "1\x8c\x8e"
        "7\x93\xfa",
        "\x96\xbe\x8e\xa1"
        "6\x94\x4e"
        "1\x8c\x8e"
        "1\x93\xfa",
        "\x91\xe5\x90\xb3\x8c\xb3\x94\x4e"
        "7\x8c\x8e"
        "30\x93\xfa"}},
      {Encoding::EucJp,
       {"\xce\xe1\xcf\xc2"
        "6\xc7\xaf"
        "1\xb7\xee"
        "5\xc6\xfc",
        "\xca\xbf\xc0\xae\xb8\xb5\xc7\xaf"
        "1\xb7\xee"
        "8\xc6\xfc",
        "\xbe\xbc\xcf\xc2"
        "64\xc7\xaf"
        "1\xb7\xee"
        "7\xc6\xfc",
        "\xcc\xc0\xbc\xa3"
        "6\xc7\xaf"
        "1\xb7\xee"
        "1\xc6\xfc",
        "\xc2\xe7\xc0\xb5\xb8\xb5\xc7\xaf"
        "7\xb7\xee"
        "30\xc6\xfc"}},
  };
  const char* const gregorian[] = {"2024-01-05", "1989-01-08", "1989-01-07", "1873-01-01",
                                   "1912-07-30"};
  for (const auto& c : cases) {
    for (int i = 0; i < 5; ++i) {
      const Read r = ReadAs(c.values[i], DateColumn::Date, c.encoding);
      EXPECT_EQ(r.reading, To) << static_cast<int>(c.encoding) << " " << i;
      EXPECT_EQ(r.text, gregorian[i]) << static_cast<int>(c.encoding) << " " << i;
    }
    for (const auto& other : cases) {
      if (other.encoding == c.encoding) continue;
      EXPECT_EQ(ReadAs(other.values[0], DateColumn::Date, c.encoding).reading, As);
    }
  }
  // 令和6年1月5日 with its 日 left off, or something after it.
  EXPECT_EQ(ReadAs("\xe4\xbb\xa4\xe5\x92\x8c"
                   "6\xe5\xb9\xb4"
                   "1\xe6\x9c\x88"
                   "5",
                   DateColumn::Date)
                .reading,
            As);
  EXPECT_EQ(ReadAs("\xe4\xbb\xa4\xe5\x92\x8c"
                   "6\xe5\xb9\xb4"
                   "1\xe6\x9c\x88"
                   "5\xe6\x97\xa5"
                   "x",
                   DateColumn::Date)
                .reading,
            As);
}

// COPY takes a value of --date-format's mask only in the spelling where the date cannot be in
// doubt; any other goes as its statement.
TEST(DateForms, CopyTextOfTheRunsMask) {
  auto copy = [](const char* value, const char* mask, std::string* out) {
    const std::string sql =
        std::string("insert into t values(to_date('") + value + "','" + mask + "'))";
    client::BoundStatement b{};
    b.sql = sql.c_str();
    b.length = static_cast<int>(sql.size());
    b.count = 1;
    const int offset = static_cast<int>(strlen("insert into t values(to_date("));
    b.value[0] = {client::BoundValue::Date,
                  client::DateMask::FileMask,
                  offset,
                  static_cast<int>(strlen(value)) + 2,
                  static_cast<int>(strlen(value)),
                  sql.c_str() + offset + 1,
                  0};
    const client::pg::CopyColumn column = client::pg::CopyColumn::Date;
    out->clear();
    return client::pg::AppendCopyRow(b, "insert into t values(", &column, 1, out);
  };
  std::string out;
  EXPECT_TRUE(copy("05/01/2024", "DD/MM/YYYY", &out));
  EXPECT_EQ(out, "2024-01-05\n");
  EXPECT_TRUE(copy("20240229", "YYYYMMDD", &out));
  EXPECT_EQ(out, "2024-02-29\n");
  EXPECT_TRUE(copy("12-31-2024 23:59", "MM/DD/YYYY HH24:MI", &out));
  EXPECT_EQ(out, "2024-12-31\n");
  for (const char* loose :
       {"5/1/2024", "05/01/2024 ", "31/02/2024", "05/01/2024x", "05/01/24", "05a01/2024"}) {
    EXPECT_FALSE(copy(loose, "DD/MM/YYYY", &out)) << loose;
    EXPECT_EQ(out, "") << loose;
  }
  EXPECT_FALSE(copy("12/31/2024", "MM/DD/YYYY HH24:MI", &out));
}

}  // namespace
}  // namespace rowfeed
