// SQLite's to_date against the server's own, on the same inputs: a file of dates loads alike on
// both engines, or SQLite refuses a value whose rest PostgreSQL would silently drop.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "db/client/backend.h"
#include "db/client/sqlite_functions.h"
#include "support.h"

namespace rowfeed::client {
namespace {

std::string Literal(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

enum class Verdict {
  Same,  // both read it, to the same date and time
  BothRefuse,
  SqliteRefuses,  // PostgreSQL reads it, dropping or guessing part of it
};

struct Case {
  const char* value;
  Verdict verdict;
  const char* mask = ToDateMask;
};

const Case kCases[] = {
    {"2024/01/05", Verdict::Same},
    {"2024-01-05", Verdict::Same},
    {" 2024/01/05 ", Verdict::Same},
    {"2024.01.05 07:08:09", Verdict::Same},
    {"2024/1/5 7:03", Verdict::Same},
    {"2024/01/05  07:08:09", Verdict::Same},
    {"\t2024/01/05\t07:00", Verdict::Same},
    {"2024 01 05", Verdict::Same},
    {"2024:01:05", Verdict::Same},
    {"2024 / 01 / 05", Verdict::Same},
    {"2024 \t-\t 1-5", Verdict::Same},
    {"2024'01\"05 7-8-9", Verdict::Same},
    {"2024\\01\\05 07 08 09", Verdict::Same},
    {"2024/01/05,07:08", Verdict::Same},
    {"2024/01/05 -07", Verdict::Same},
    {"2024/01/05 07:08:09   ", Verdict::Same},
    {"2024/02/29 23:59:59", Verdict::Same},
    {"2000/02/29", Verdict::Same},
    {"0001/01/01", Verdict::Same},
    {"9999/12/31 23:59:59", Verdict::Same},
    {"2024//01/05", Verdict::BothRefuse},
    {"2024-/01/05", Verdict::BothRefuse},
    {"2024/01/05x", Verdict::BothRefuse},
    {"2024/01/05T07:08:09", Verdict::BothRefuse},
    {"2024/01/05 5pm", Verdict::BothRefuse},
    {"2024\xc3\xa9"
     "01/05",
     Verdict::BothRefuse},
    {"/2024/01/05", Verdict::BothRefuse},
    {"2024/13/01", Verdict::BothRefuse},
    {"2024/02/30", Verdict::BothRefuse},
    {"1900/02/29", Verdict::BothRefuse},
    {"2024/01/05 24:00:00", Verdict::BothRefuse},
    {"2024/01/05 23:60", Verdict::BothRefuse},
    {"2024/01/05 07:08:60", Verdict::BothRefuse},
    {"20240105", Verdict::BothRefuse},
    {"2024/0105", Verdict::BothRefuse},
    {"2024/01/05 070809", Verdict::BothRefuse},
    {"abc", Verdict::BothRefuse},
    // What follows the seconds is dropped there.
    {"2024/01/05 09:30:00.123", Verdict::SqliteRefuses},
    {"2024/01/05 07:08:09 junk", Verdict::SqliteRefuses},
    {"2024/01/05 07:08:9junk", Verdict::SqliteRefuses},
    {"2024/01/05 07:08:09:10", Verdict::SqliteRefuses},
    {"2024/01/05 1 2 3 4", Verdict::SqliteRefuses},
    // A separator with nothing after it, a left-off date field.
    {"2024/01/05/", Verdict::SqliteRefuses},
    {"2024/01/05 07:", Verdict::SqliteRefuses},
    {"2024/01", Verdict::SqliteRefuses},
    // A year or field of other lengths, a sign, year 0: guessed or read as a far-off year.
    {"24/01/05", Verdict::SqliteRefuses},
    {"20245/01/05", Verdict::SqliteRefuses},
    {"2024/001/05", Verdict::SqliteRefuses},
    {"2024/+1/01", Verdict::SqliteRefuses},
    {"-2024/01/05", Verdict::SqliteRefuses},
    {"0000/01/01", Verdict::SqliteRefuses},
    // Blanks other than space and tab.
    {"2024/01/05\r", Verdict::SqliteRefuses},
    // The masks of --date-format, each with its fields in other orders and widths, and the
    // refusals of days and fields out of range.
    {"20240105", Verdict::Same, "YYYYMMDD"},
    {"20240229", Verdict::Same, "YYYYMMDD"},
    {"2024015", Verdict::Same, "YYYYMMDD"},
    {"20240230", Verdict::BothRefuse, "YYYYMMDD"},
    {"20241301", Verdict::BothRefuse, "YYYYMMDD"},
    {"2024/01/05", Verdict::BothRefuse, "YYYYMMDD"},
    {"05/01/2024", Verdict::Same, "DD/MM/YYYY"},
    {"5-1-2024", Verdict::Same, "DD/MM/YYYY"},
    {"31.12.2024", Verdict::Same, "DD.MM.YYYY"},
    {"29/02/2023", Verdict::BothRefuse, "DD/MM/YYYY"},
    {"31/04/2024", Verdict::BothRefuse, "DD/MM/YYYY"},
    {"05/13/2024", Verdict::BothRefuse, "DD/MM/YYYY"},
    {"05/01/24", Verdict::SqliteRefuses, "DD/MM/YYYY"},
    {"05/01/2024 x", Verdict::SqliteRefuses, "DD/MM/YYYY"},
    {"01/05/2024", Verdict::Same, "MM/DD/YYYY"},
    {"12/31/2024 23:59", Verdict::Same, "MM/DD/YYYY HH24:MI"},
    {"02/30/2024", Verdict::BothRefuse, "MM/DD/YYYY"},
    {"13/01/2024", Verdict::BothRefuse, "MM/DD/YYYY"},
    {"2024/01/05 09:30:00", Verdict::Same, "YYYY/MM/DD HH24:MI:SS"},
    {"05/01/2024 09:30:15", Verdict::Same, "DD/MM/YYYY HH24:MI:SS"},
    {"05/01/2024", Verdict::Same, "DD/MM/YYYY HH24:MI:SS"},
    {"05/01/2024 25:00:00", Verdict::BothRefuse, "DD/MM/YYYY HH24:MI:SS"},
    {"05/01/2024 09:61:00", Verdict::BothRefuse, "DD/MM/YYYY HH24:MI:SS"},
    {"20240105093015", Verdict::Same, "YYYYMMDDHH24MISS"},
    {"202401050930", Verdict::Same, "YYYYMMDDHH24MISS"},
    {"20240105 0930", Verdict::Same, "YYYYMMDD HH24MI"},
    {"2024-01-05", Verdict::Same, "yyyy-mm-dd"},
};

class ToDateAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    const testsupport::ServerInfo server = testsupport::ReadServerInfo(ROWFEED_TEST_PG_INFO);
    if (!server.running) {
      if (testsupport::UnderCi()) FAIL() << "PostgreSQL test server: " << server.why;
      GTEST_SKIP() << "PostgreSQL test server: " << server.why;
    }
    std::map<std::string, std::string> info = server.values;
    pg_ = MakePostgresBackend();
    const std::string service = "host=" + info["PGTEST_HOST"] + " port=" + info["PGTEST_PORT"] +
                                " dbname=" + info["PGTEST_DB"];
    ASSERT_EQ(
        pg_->Open(service.c_str(), info["PGTEST_USER"].c_str(), info["PGTEST_PASSWORD"].c_str()), 0)
        << pg_->ErrorText();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
    ASSERT_EQ(RegisterSqliteFunctions(lite_), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(lite_); }

  // The server's reading: its date, and the timestamp that the same mask gives; false when
  // it refuses.
  bool Server(const std::string& value, const char* maskText, std::string* date,
              std::string* stamp) {
    const std::string mask = std::string("'") + maskText + "'";
    auto rows = pg_->Query(("select to_date(" + Literal(value) + ", " + mask +
                            ")::text, to_char(to_timestamp(" + Literal(value) + ", " + mask +
                            "), 'YYYY-MM-DD HH24:MI:SS')")
                               .c_str());
    if (!rows) return false;
    *date = rows->Field(0);
    *stamp = rows->Field(1);
    return true;
  }

  // SQLite's reading; false with the error text when it refuses.
  bool Sqlite(const std::string& value, const char* mask, std::string* result) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "select to_date(?, '" + std::string(mask) + "')";
    EXPECT_EQ(sqlite3_prepare_v2(lite_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    const bool ok = sqlite3_step(statement) == SQLITE_ROW;
    const unsigned char* text = ok ? sqlite3_column_text(statement, 0) : nullptr;
    *result = ok ? (text ? reinterpret_cast<const char*>(text) : "") : sqlite3_errmsg(lite_);
    sqlite3_finalize(statement);
    return ok;
  }

  std::unique_ptr<Backend> pg_;
  sqlite3* lite_ = nullptr;
};

TEST_F(ToDateAgreement, SameVerdictAndDateWherePostgresqlReadsTheWholeValue) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("value [") + c.value + "] mask [" + c.mask + "]");
    std::string date, stamp, lite;
    const bool server = Server(c.value, c.mask, &date, &stamp);
    const bool sqlite = Sqlite(c.value, c.mask, &lite);
    switch (c.verdict) {
      case Verdict::Same:
        ASSERT_TRUE(server) << pg_->ErrorText();
        ASSERT_TRUE(sqlite) << lite;
        EXPECT_EQ(lite, stamp);
        EXPECT_EQ(lite.substr(0, 10), date);
        break;
      case Verdict::BothRefuse:
      case Verdict::SqliteRefuses:
        EXPECT_EQ(server, c.verdict == Verdict::SqliteRefuses) << date;
        ASSERT_FALSE(sqlite) << lite;
        EXPECT_NE(lite.find(std::string("'") + c.value + "'"), std::string::npos) << lite;
        break;
    }
  }
}

}  // namespace
}  // namespace rowfeed::client
