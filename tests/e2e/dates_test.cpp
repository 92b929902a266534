// Dates as files write them, on both engines alike: ISO 8601 with its T, Japanese era dates with
// their boundaries, --date-format's masks, and the days that do not exist. The console, the
// log, rowfeed.err and the rows as sqlite3 and psql read them.
#include <string>
#include <vector>

#include "harness.h"
#include "reject_entries.h"

namespace e2e {
namespace {

enum class Fate {
  Stored,
  Program,  // refused before its statement is built: not logged, its reason the program's
  Engine,   // the engine's to_date refuses the logged statement
};

struct DateCase {
  const char* date;   // the DATE field
  const char* stamp;  // the TIMESTAMP field
  Fate fate;
  std::string values;            // the statement's values after the id
  const char* storedDate = "";   // D as YYYY-MM-DD
  const char* storedStamp = "";  // T as YYYY-MM-DD HH:MI:SS.FFF
  const char* reason = "";       // a program refusal's
};

std::string Date(const std::string& v, const std::string& mask = "YYYY/MM/DD HH24:MI:SS") {
  return "to_date('" + v + "','" + mask + "')";
}
std::string Stamp(const std::string& v) { return "'" + v + "'"; }
const std::string kNull = "NULL";

// 令和6年1月5日, 平成元年1月8日 in UTF-8
const char kReiwa6[] =
    "\xe4\xbb\xa4\xe5\x92\x8c"
    "6\xe5\xb9\xb4"
    "1\xe6\x9c\x88"
    "5\xe6\x97\xa5";
const char kHeiseiFirst[] =
    "\xe5\xb9\xb3\xe6\x88\x90\xe5\x85\x83\xe5\xb9\xb4"
    "1\xe6\x9c\x88"
    "8\xe6\x97\xa5";

const std::vector<DateCase> kDates = {
    {"2024/01/05", "", Fate::Stored, Date("2024/01/05") + ",NULL", "2024-01-05", ""},
    // ISO 8601: the T read as the blank of the existing form; a DATE keeps whole seconds.
    {"2024-01-05T09:30:00", "2024-01-05T09:30:00.5", Fate::Stored,
     Date("2024-01-05 09:30:00") + "," + Stamp("2024-01-05 09:30:00.5"), "2024-01-05",
     "2024-01-05 09:30:00.500"},
    {"2024-12-31T23:59:59.999", "2024-01-05T09:30", Fate::Stored,
     Date("2024-12-31 23:59:59") + "," + Stamp("2024-01-05 09:30"), "2024-12-31",
     "2024-01-05 09:30:00.000"},
    {"2024-01-05T09:30:00+09:00", "", Fate::Program, "", "", "",
     "2列目の日時「2024-01-05T09:30:00+09:00」には時差（+09:00）がありますが、DATEの列は時差を持ち"
     "ません"},
    {"", "2024-01-05T09:30:00Z", Fate::Program, "", "", "",
     "3列目の日時「2024-01-05T09:30:00Z」には時差（Z）がありますが、TIMESTAMP(6)の列は時差を持ち"
     "ません"},
    {"2024-02-30T09:30:00", "", Fate::Engine, Date("2024-02-30 09:30:00") + ",NULL"},
    {"2023-02-29T00:00:00", "", Fate::Engine, Date("2023-02-29 00:00:00") + ",NULL"},
    // Era dates: each era's first and last day, the days beside them, 元年, the kanji form.
    {"M6.1.1", "M45.7.29", Fate::Stored, Date("1873-01-01") + "," + Stamp("1912-07-29"),
     "1873-01-01", "1912-07-29 00:00:00.000"},
    {"M5.12.31", "", Fate::Program, "", "", "",
     "2列目の和暦の日付「明治5年12月31日」（西暦1872-12-31）は、明治の期間（1873-01-01～1912-07-"
     "29）"
     "の外です"},
    {"T1.7.30", "T15.12.24", Fate::Stored, Date("1912-07-30") + "," + Stamp("1926-12-24"),
     "1912-07-30", "1926-12-24 00:00:00.000"},
    {"", "T15.12.25", Fate::Program, "", "", "",
     "3列目の和暦の日付「大正15年12月25日」（西暦1926-12-25）は、大正の期間（1912-07-30～1926-12-"
     "24）"
     "の外です"},
    {"S1.12.25", "S64.1.7", Fate::Stored, Date("1926-12-25") + "," + Stamp("1989-01-07"),
     "1926-12-25", "1989-01-07 00:00:00.000"},
    {"S64.1.8", "", Fate::Program, "", "", "",
     "2列目の和暦の日付「昭和64年1月8日」（西暦1989-01-08）は、昭和の期間（1926-12-25～1989-01-07）"
     "の外です"},
    {"H1.1.8", "H31/4/30", Fate::Stored, Date("1989-01-08") + "," + Stamp("2019-04-30"),
     "1989-01-08", "2019-04-30 00:00:00.000"},
    {"H31.5.1", "", Fate::Program, "", "", "",
     "2列目の和暦の日付「平成31年5月1日」（西暦2019-05-01）は、平成の期間（1989-01-08～2019-04-30）"
     "の外です"},
    {"R1.5.1", "R6-1-5", Fate::Stored, Date("2019-05-01") + "," + Stamp("2024-01-05"), "2019-05-01",
     "2024-01-05 00:00:00.000"},
    {"R1.4.30", "", Fate::Program, "", "", "",
     "2列目の和暦の日付「令和1年4月30日」（西暦2019-04-30）は、令和の期間（2019-05-01～）の外です"},
    {kReiwa6, kHeiseiFirst, Fate::Stored, Date("2024-01-05") + "," + Stamp("1989-01-08"),
     "2024-01-05", "1989-01-08 00:00:00.000"},
    {"R6.2.30", "", Fate::Program, "", "", "", "2列目の和暦の日付「令和6年2月30日」はありません"},
    {"H4.2.29", "", Fate::Stored, Date("1992-02-29") + ",NULL", "1992-02-29", ""},
    // Neither form: as before.
    {"R6.1.5x", "", Fate::Engine, Date("R6.1.5x") + ",NULL"},
};

struct MaskCase {
  const char* mask;
  std::vector<DateCase> dates;
};

const std::vector<MaskCase> kMasks = {
    {"DD/MM/YYYY",
     {
         {"05/01/2024", "", Fate::Stored, Date("05/01/2024", "DD/MM/YYYY") + ",NULL", "2024-01-05"},
         {"5-1-2024", "", Fate::Stored, Date("5-1-2024", "DD/MM/YYYY") + ",NULL", "2024-01-05"},
         {"29/02/2024", "", Fate::Stored, Date("29/02/2024", "DD/MM/YYYY") + ",NULL", "2024-02-29"},
         {"31/02/2024", "", Fate::Engine, Date("31/02/2024", "DD/MM/YYYY") + ",NULL"},
         {"05/13/2024", "", Fate::Engine, Date("05/13/2024", "DD/MM/YYYY") + ",NULL"},
         // The other forms keep their reading, with the program's mask.
         {"2024-01-05T09:30:00", "", Fate::Stored, Date("2024-01-05 09:30:00") + ",NULL",
          "2024-01-05"},
         {"R6.1.5", "", Fate::Stored, Date("2024-01-05") + ",NULL", "2024-01-05"},
         // The mask is the DATE column's: a timestamp's value goes as it is.
         {"", "2024-01-05 10:00:00", Fate::Stored, "NULL," + Stamp("2024-01-05 10:00:00"), "",
          "2024-01-05 10:00:00.000"},
     }},
    {"MM/DD/YYYY",
     {
         {"01/05/2024", "", Fate::Stored, Date("01/05/2024", "MM/DD/YYYY") + ",NULL", "2024-01-05"},
         {"02/30/2024", "", Fate::Engine, Date("02/30/2024", "MM/DD/YYYY") + ",NULL"},
     }},
    {"YYYYMMDD",
     {
         {"20240105", "", Fate::Stored, Date("20240105", "YYYYMMDD") + ",NULL", "2024-01-05"},
         {"20241231", "", Fate::Stored, Date("20241231", "YYYYMMDD") + ",NULL", "2024-12-31"},
         {"20240230", "", Fate::Engine, Date("20240230", "YYYYMMDD") + ",NULL"},
         {"20241301", "", Fate::Engine, Date("20241301", "YYYYMMDD") + ",NULL"},
     }},
    {"DD.MM.YYYY HH24:MI",
     {
         {"05.01.2024 09:30", "", Fate::Stored,
          Date("05.01.2024 09:30", "DD.MM.YYYY HH24:MI") + ",NULL", "2024-01-05"},
         {"05.01.2024 24:00", "", Fate::Engine,
          Date("05.01.2024 24:00", "DD.MM.YYYY HH24:MI") + ",NULL"},
     }},
};

struct Param {
  Engine engine;
  int mask;  // -1: kDates without --date-format; else kMasks[mask]
};

void PrintTo(const Param& p, std::ostream* os) { *os << EngineName(p.engine) << " " << p.mask; }

class Dates : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (GetParam().engine == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

std::string RejectLine(int n) {
  return std::to_string(n) +
         "件をrowfeed.badに書き出しました。理由はrowfeed.errを参照してください。\n";
}

TEST_P(Dates, BothEnginesStoreTheDateTheFileNames) {
  const Param& p = GetParam();
  const std::vector<DateCase>& cases = p.mask < 0 ? kDates : kMasks[p.mask].dates;
  TempDir dir;
  Target db(p.engine, dir);
  const std::string table = db.Name("dates");
  db.Create(table, "ID NUMBER, D DATE, T TIMESTAMP");
  std::string csv;
  for (size_t i = 0; i < cases.size(); ++i) {
    csv += std::to_string(i + 1) + "," + cases[i].date + "," + cases[i].stamp + "\n";
  }
  WriteFile(dir / "in.csv", csv);
  std::vector<std::string> args = db.Args(table, "all");
  args.insert(args.begin(), "--max-errors=99");
  if (p.mask >= 0) args.insert(args.begin(), std::string("--date-format=") + kMasks[p.mask].mask);

  Result r = RunRowfeed(dir.path(), args);

  std::string log;
  std::string rows;
  int stored = 0;
  int rejected = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const DateCase& c = cases[i];
    const std::string id = std::to_string(i + 1);
    if (c.fate != Fate::Program) {
      log += Entry(static_cast<int>(i + 1),
                   "insert into " + table + " values(" + id + "," + c.values + ")");
    }
    if (c.fate == Fate::Stored) {
      ++stored;
      rows += id + "|" + (c.storedDate[0] ? c.storedDate : "<NULL>") + "|" +
              (c.storedStamp[0] ? c.storedStamp : "<NULL>") + "\n";
    } else {
      ++rejected;
    }
  }
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  ASSERT_EQ(r.out.substr(0, text::kHeader.size()), text::kHeader) << Describe(r);
  EXPECT_NE(r.out.find(text::Summary(stored) + RejectLine(rejected)), std::string::npos)
      << Describe(r);
  if (p.mask >= 0) {
    // The reload reads the fixed records as this run read them.
    EXPECT_NE(r.out.find(std::string("--date-format=") + kMasks[p.mask].mask), std::string::npos)
        << Describe(r);
  }
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"), log);

  const std::string stamp =
      db.pg() ? "to_char(T,'YYYY-MM-DD HH24:MI:SS.MS')" : "strftime('%Y-%m-%d %H:%M:%f',T)";
  EXPECT_EQ(
      db.Query("select ID," + db.DateText("D") + "," + stamp + " from " + table + " order by ID;"),
      rows);

  // The program's refusals carry the same reason on both engines; the engines' own name the
  // record.
  const std::string reasons = AsCheckLines(ReadFile(dir / "rowfeed.err").value_or(""));
  for (size_t i = 0; i < cases.size(); ++i) {
    const DateCase& c = cases[i];
    const std::string place = std::to_string(i + 1) + "行目（No" + std::to_string(i + 1) + "）：";
    if (c.fate == Fate::Program) {
      EXPECT_NE(reasons.find(place + c.reason + "\n"), std::string::npos) << reasons;
    } else if (c.fate == Fate::Engine) {
      EXPECT_NE(reasons.find(place), std::string::npos) << c.date << "\n" << reasons;
    }
  }
}

std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
    for (int m = -1; m < static_cast<int>(kMasks.size()); ++m) params.push_back({e, m});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Engines, Dates, ::testing::ValuesIn(AllParams()), [](const auto& info) {
  const int m = info.param.mask;
  return EngineName(info.param.engine) + "_" +
         (m < 0 ? std::string("Forms") : "Mask" + std::to_string(m));
});

// A refused date stops a run without --max-errors before its statement is logged: in
// autocommit and in batches, what ran before it is committed and the stop report names it; a
// check lists it as it lists a failing statement.
class DatesStop : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(DatesStop, ARefusedDateStopsBeforeItsStatement) {
  const std::string reason =
      "2列目の和暦の日付「平成31年5月1日」（西暦2019-05-01）は、平成の期間（1989-01-08～2019-"
      "04-30）の外です";
  for (const char* policy : {"", "--commit-every=2", "--check"}) {
    SCOPED_TRACE(policy);
    TempDir dir;
    Target db(GetParam(), dir);
    const std::string table = db.Name("t");
    db.Create(table, "ID NUMBER, D DATE");
    WriteFile(dir / "in.csv", "1,H31.4.30\n2,R1.5.1\n3,H31.5.1\n4,R6.1.5\n");
    std::vector<std::string> args = db.Args(table, "all");
    if (policy[0] != '\0') args.insert(args.begin(), policy);
    Result r = RunRowfeed(dir.path(), args);
    EXPECT_EQ(r.exitCode, 255) << Describe(r);
    const std::string rows =
        db.Query("select ID," + db.DateText("D") + " from " + table + " order by ID;");
    if (std::string(policy) == "--check") {
      EXPECT_EQ(r.out, "3行目（No3）：" + reason +
                           "\n確認のみ：4件中1件が登録できません。（何も登録していません）\n")
          << Describe(r);
      EXPECT_EQ(rows, "");
      continue;
    }
    EXPECT_EQ(r.out, text::kHeader + "3件目のINSERT文を作りません：" + reason +
                         "\n3行目（No3）で停止しました。コミット済み：2件。続きから読み込むには "
                         "--skip=2 を指定してください。\n")
        << Describe(r);
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
              Entry(1, "insert into " + table + " values(1," + Date("2019-04-30") + ")") +
                  Entry(2, "insert into " + table + " values(2," + Date("2019-05-01") + ")"));
    EXPECT_EQ(rows, "1|2019-04-30\n2|2019-05-01\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DatesStop, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

// Era dates in the file's encoding: CP932 and EUC-JP files give the dates UTF-8 gives.
TEST(DatesEncodings, EraNamesAreReadInTheFilesEncoding) {
  for (const char* encoding : {"CP932", "EUC-JP"}) {
    SCOPED_TRACE(encoding);
    TempDir dir;
    Target db(Engine::SQLite, dir);
    db.Create("t", "ID NUMBER, D DATE, NAME VARCHAR2(20)");
    const std::string utf8 =
        std::string("1,") + kReiwa6 + ",\xe4\xbb\xa4\xe5\x92\x8c\n2," + kHeiseiFirst + ",x\n";
    std::string bytes = ToCp932(utf8);
    if (std::string(encoding) == "EUC-JP") {
      bytes.clear();
      RunOptions o;
      o.input = utf8;
      bytes = RunProgram("/usr/bin/iconv", {"-f", "UTF-8", "-t", "EUC-JP"}, "/", o).out;
    }
    WriteFile(dir / "in.csv", bytes);
    Result r = RunRowfeed(
        dir.path(), {std::string("--encoding=") + encoding, "", "", "t.db", "t", "all", "in.csv"});
    EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
    EXPECT_EQ(db.Query("select ID," + db.DateText("D") + ",NAME from t order by ID;"),
              "1|2024-01-05|\xe4\xbb\xa4\xe5\x92\x8c\n2|1989-01-08|x\n");
  }
}

// A column that keeps the zone reads ISO 8601 with its zone itself.
TEST(DatesZone, AZoneKeepingColumnTakesTheZone) {
  E2E_REQUIRE_PG();
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string table = db.Name("zone");
  db.Create(table, "ID NUMBER");
  db.Exec("alter table " + table + " add column Z timestamptz;");
  WriteFile(dir / "in.csv", "1,2024-01-05T09:30:00+09:00\n2,R6.1.5\n");
  Result r = RunRowfeed(dir.path(), db.Args(table, "all"));
  EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
            Entry(1, "insert into " + table + " values(1,'2024-01-05T09:30:00+09:00')") +
                Entry(2, "insert into " + table + " values(2,'2024-01-05')"));
  EXPECT_EQ(db.Query("select to_char(Z at time zone 'UTC','YYYY-MM-DD HH24:MI') from " + table +
                     " where ID = 1;"),
            "2024-01-05 00:30\n");
}

}  // namespace
}  // namespace e2e
