// Files as exports write them: a header line, another delimiter, fields the table does not
// want, and CR LF kept inside quoted fields; each on both engines.
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

// A record fails on both engines alike: an empty AMOUNT is NULL.
const char kColumns[] = "ID NUMBER PRIMARY KEY, NAME VARCHAR2(20), AMOUNT NUMBER NOT NULL";

const std::string kReloadPrefix = "直したrowfeed.badは、次のコマンドで読み込めます：";

// The command of the closing line that `out` ends with; "" when there is none.
std::string ReloadCommand(const std::string& out) {
  const size_t at = out.rfind(kReloadPrefix);
  if (at == std::string::npos || out.empty() || out.back() != '\n') return "";
  const size_t from = at + kReloadPrefix.size();
  return out.substr(from, out.size() - 1 - from);
}

std::string RejectLines(int n, const std::string& command) {
  return std::to_string(n) +
         "件をrowfeed.badに書き出しました。理由はrowfeed.errを参照してください。\n" +
         kReloadPrefix + command + "\n";
}

// Runs the printed command in the folder, the password on standard input for PostgreSQL.
Result RunPrinted(const Target& db, const TempDir& dir, const std::string& command) {
  RunOptions typed;
  if (db.pg()) typed.input = Pg().password + "\n";
  return RunProgram("/bin/sh", {"-c", command}, dir.path(), typed);
}

std::vector<std::string> Join(std::vector<std::string> options,
                              const std::vector<std::string>& rest) {
  options.insert(options.end(), rest.begin(), rest.end());
  return options;
}

class FileForms : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

std::string EngineCase(const ::testing::TestParamInfo<Engine>& info) {
  return EngineName(info.param);
}

// ---- --header --------------------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  std::string header;   // the file's first line
  std::string columns;  // the column list ("all", or names; {T} the table)
  std::string out;      // the console output
  std::string insert;   // the head of every logged statement, "" when nothing is loaded
};

TEST_P(FileForms, HeaderIsComparedOrTakenAndNeverLoaded) {
  const Engine engine = GetParam();
  const bool pg = engine == Engine::PostgreSQL;
  // A quoted name is compared exactly: the real name is upper case on SQLite, lower on PostgreSQL.
  const std::string real = pg ? "name" : "NAME";
  const std::string other = pg ? "NAME" : "name";
  const HeaderCase cases[] = {
      {"plain_names_fold", "id,Name,AMOUNT", "id,name,amount", text::SmallLoad(2),
       "insert into {T}(ID,NAME,AMOUNT) values("},
      {"quoted_name_exact", "id," + real + ",amount", "id,\"" + real + "\",amount",
       text::SmallLoad(2), "insert into {T}(ID,\"" + real + "\",AMOUNT) values("},
      {"quoted_name_differs", "id," + other + ",amount", "id,\"" + real + "\",amount",
       "CSVファイルの見出し（1行目）の列名が、指定した列と一致しません。\n"
       "  見出し　　：id," +
           other +
           ",amount\n"
           "  指定した列：id,\"" +
           real + "\",amount\n",
       ""},
      {"order_differs", "id,amount,name", "id,name,amount",
       "CSVファイルの見出し（1行目）の列名が、指定した列と一致しません。\n"
       "  見出し　　：id,amount,name\n"
       "  指定した列：id,name,amount\n",
       ""},
      {"all_takes_the_header", "id,name,amount", "all", text::SmallLoad(2),
       "insert into {T}(ID,NAME,AMOUNT) values("},
      {"all_name_not_in_table", "id,nome,amount", "all",
       text::Mismatch(3, 2) + "列がありません：nome\n", ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Target db(engine, dir);
    const std::string t = db.Name("hd");
    db.Create(t, kColumns);
    WriteFile(dir / "in.csv", c.header + "\n1,a,10\n2,b,20\n");
    const Result r = RunRowfeed(dir.path(), Join({"--header"}, db.Args(t, c.columns)));
    std::string out = c.out;
    EXPECT_EQ(r.out, out) << Describe(r);
    if (c.insert.empty()) {
      EXPECT_EQ(r.exitCode, 255);
      EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "0\n");
      continue;
    }
    EXPECT_EQ(r.exitCode, 0);
    std::string head = c.insert;
    head.replace(head.find("{T}"), 3, t);
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), Entries({head + "1,'a',10)", head + "2,'b',20)"}));
    EXPECT_EQ(db.Query("select ID, NAME, AMOUNT from " + t + " order by 1;"), "1|a|10\n2|b|20\n");
  }
}

// The header's field count is the file's: checked before the database.
TEST(FileFormsHeader, FieldCountDiffersFromTheRecords) {
  TempDir dir;
  SqliteExec(dir / "t.db", "create table T (ID NUMBER, NAME VARCHAR2(20), AMOUNT NUMBER);");
  WriteFile(dir / "in.csv", "id,name\n1,a,10\n");
  const Result r = RunRowfeed(dir.path(), {"--header", "", "", "t.db", "T", "all", "in.csv"});
  EXPECT_EQ(r.out,
            "CSVファイルの見出し（1行目）の列数（2）が、最初に読み込むレコード（2行目）の列数（3）"
            "と違います。\n")
      << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(SqliteQuery(dir / "t.db", "select count(*) from T;"), "0\n");
}

// --skip counts the records after the header; the stop report's resume and the reject file's
// reload are the same command with --header, and both run as printed.
TEST_P(FileForms, HeaderWithSkipRejectsAndResume) {
  const Engine engine = GetParam();
  TempDir dir;
  Target db(engine, dir);
  const std::string t = db.Name("hs");
  db.Create(t, kColumns);
  // Records 3 and 5 fail; record 1 is skipped.
  const std::string header = "ID;NAME;AMOUNT\r\n";
  auto record = [](int i, bool fixed) {
    const bool bad = !fixed && (i == 3 || i == 5);
    return std::to_string(i) + ";n" + std::to_string(i) + ";" +
           (bad ? std::string() : std::to_string(i * 10)) + "\r\n";
  };
  std::string csv = header;
  for (int i = 1; i <= 6; ++i) csv += record(i, false);
  WriteFile(dir / "in.csv", csv);
  const std::vector<std::string> options = {"--header", "--skip=1", "--max-errors=5",
                                            "--delimiter=;"};
  const Result r = RunRowfeed(dir.path(), Join(options, db.Args(t, "all")));
  const std::string command = ReloadCommand(r.out);
  EXPECT_EQ(r.out, text::SmallLoad(3) + RejectLines(2, command)) << Describe(r);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(command.find(" --header "), std::string::npos) << command;
  EXPECT_NE(command.find(" '--delimiter=;' "), std::string::npos) << command;
  EXPECT_EQ(command.find("--skip"), std::string::npos) << command;
  // The reject file begins with the header, in the file's own bytes; its entries count it.
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), header + record(3, false) + record(5, false));
  const std::string err = ReadFile(dir / "rowfeed.err").value_or("");
  EXPECT_EQ(err.rfind("rowfeed.badの2行目（元の4行目、No3）：", 0), 0u) << err;
  EXPECT_NE(err.find("rowfeed.badの3行目（元の6行目、No5）："), std::string::npos) << err;
  const std::string rows = "2|n2|20\n4|n4|40\n6|n6|60\n";
  EXPECT_EQ(db.Query("select ID, NAME, AMOUNT from " + t + " order by 1;"), rows);

  WriteFile(dir / "rowfeed.bad", header + record(3, true) + record(5, true));
  const Result reload = RunPrinted(db, dir, command);
  EXPECT_EQ(reload.exitCode, 0) << Describe(reload);
  EXPECT_EQ(db.Query("select ID, NAME, AMOUNT from " + t + " order by 1;"),
            "2|n2|20\n3|n3|30\n4|n4|40\n5|n5|50\n6|n6|60\n");

  // Without --max-errors the load stops at No3 (line 4): its resume, --skip=2 with --header,
  // loads the rest once the record is fixed.
  db.Exec("delete from " + t + ";");
  const std::vector<std::string> stopping = {"--header", "--skip=1", "--delimiter=;"};
  const Result stop = RunRowfeed(dir.path(), Join(stopping, db.Args(t, "all")));
  EXPECT_EQ(stop.exitCode, 255);
  const std::string report = StopReport(4, 3, 1, 2);
  ASSERT_GE(stop.out.size(), report.size()) << Describe(stop);
  EXPECT_EQ(stop.out.substr(stop.out.size() - report.size()), report) << Describe(stop);
  csv = header;
  for (int i = 1; i <= 6; ++i) csv += record(i, true);
  WriteFile(dir / "in.csv", csv);
  const Result resumed =
      RunRowfeed(dir.path(), Join({"--header", "--skip=2", "--delimiter=;"}, db.Args(t, "all")));
  EXPECT_EQ(resumed.out, text::SmallLoad(4)) << Describe(resumed);
  EXPECT_EQ(db.Query("select ID from " + t + " order by 1;"), "2\n3\n4\n5\n6\n");
}

// ---- --delimiter -----------------------------------------------------------------------------

// In CP932 a '|' (0x7C) or '\' (0x5C) may be a character's second byte: ポ 83 7C, － 81 7C,
// ソ 83 5C, 表 95 5C. No delimiter splits one, in the plain format nor with --csv; the reject
// file and its printed command keep the delimiter.
TEST_P(FileForms, DelimitersNeverSplitACharacter) {
  const Engine engine = GetParam();
  struct Delimiter {
    const char* option;
    std::string byte;
    const char* printed;  // as the reload command writes it
  };
  const Delimiter delimiters[] = {{"--delimiter=,", ",", ""},
                                  {"--delimiter=tab", "\t", " --delimiter=tab"},
                                  {"--delimiter=\\t", "\t", " --delimiter=tab"},
                                  {"--delimiter=;", ";", " '--delimiter=;'"},
                                  {"--delimiter=|", "|", " '--delimiter=|'"}};
  for (const Delimiter& d : delimiters) {
    for (const bool csv : {false, true}) {
      SCOPED_TRACE(std::string(d.option) + (csv ? " --csv" : ""));
      TempDir dir;
      Target db(engine, dir);
      const std::string t = db.Name("dl");
      db.Create(t, kColumns);
      // With --csv the second value holds the delimiter, quoted. The third fails.
      const std::string second = csv ? "ソ" + d.byte + "表" : "ソポ";
      const std::string file = "1" + d.byte + ToCp932("ポ－ソ表") + d.byte + "1\n" + "2" + d.byte +
                               (csv ? "\"" + ToCp932(second) + "\"" : ToCp932(second)) + d.byte +
                               "2\n" + "3" + d.byte + ToCp932("表ポ") + d.byte + "\n";
      WriteFile(dir / "in.csv", file);
      std::vector<std::string> options = {"--encoding=CP932", "--max-errors=1", d.option};
      if (csv) options.push_back("--csv");
      const Result r = RunRowfeed(dir.path(), Join(options, db.Args(t, "all")));
      const std::string command = ReloadCommand(r.out);
      EXPECT_EQ(r.out, text::SmallLoad(2) + RejectLines(1, command)) << Describe(r);
      EXPECT_EQ(db.Query("select ID, NAME, AMOUNT from " + t + " order by 1;"),
                "1|ポ－ソ表|1\n2|" + second + "|2\n");
      // The log holds the file's bytes: each value whole.
      const std::string insert = "insert into " + t + " values(";
      EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
                Entries({insert + "1,'" + ToCp932("ポ－ソ表") + "',1)",
                         insert + "2,'" + ToCp932(second) + "',2)",
                         insert + "3,'" + ToCp932("表ポ") + "',NULL)"}));
      EXPECT_NE(command.find(std::string(" --encoding=CP932") + (csv ? " --csv" : "") + d.printed +
                             " --max-errors=1"),
                std::string::npos)
          << command;
      // Fixed and loaded with the printed command: the third value arrives whole.
      WriteFile(dir / "rowfeed.bad", "3" + d.byte + ToCp932("表ポ") + d.byte + "3\n");
      const Result reload = RunPrinted(db, dir, command);
      EXPECT_EQ(reload.exitCode, 0) << Describe(reload);
      EXPECT_EQ(db.Query("select NAME from " + t + " where ID = 3;"), "表ポ\n");
    }
  }
}

// ---- '-': fields left out --------------------------------------------------------------------

struct LeftOutCase {
  const char* name;
  std::vector<std::string> options;
  std::string csv;
  std::string columns;
  std::string out;   // "" for a load of two records and one reject
  std::string rows;  // select ID, NAME, AMOUNT
  std::string bad;   // rowfeed.bad
};

TEST_P(FileForms, FieldsLeftOutAreCountedNotLoaded) {
  const Engine engine = GetParam();
  const LeftOutCase cases[] = {
      // Record 2 fails: its line goes to rowfeed.bad whole, the fields left out included.
      {"two_left_out",
       {},
       "1,a,zz,10,\n2,b,yy,,\n3,c,xx,30,\n",
       "id,name,-,amount,-",
       "",
       "1|a|10\n3|c|30\n",
       "2,b,yy,,\n"},
      // A quoted field left out may hold the delimiter and a line end.
      {"quoted_left_out",
       {"--csv"},
       "\"memo, long\r\ntext\",1,a,10\r\n-,2,b,\r\n-,3,c,30\r\n",
       "-,id,name,amount",
       "",
       "1|a|10\n3|c|30\n",
       "-,2,b,\r\n"},
      // The header's name of a field left out is not compared.
      {"with_header",
       {"--header"},
       "ID,NAME,REMARK,AMOUNT\n1,a,zz,10\n2,b,yy,\n3,c,xx,30\n",
       "id,name,-,amount",
       "",
       "1|a|10\n3|c|30\n",
       "ID,NAME,REMARK,AMOUNT\n2,b,yy,\n"},
      {"count_differs", {}, "1,a,10\n", "id,-,name,amount", text::Mismatch(3, 4), "", ""},
      {"only_left_out",
       {},
       "1,a\n",
       "-,-",
       "列の指定が「-」（読み込まない値）だけです。読み込む列を一つ以上指定してください。\n",
       "",
       ""},
  };
  for (const LeftOutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Target db(engine, dir);
    const std::string t = db.Name("lo");
    db.Create(t, kColumns);
    WriteFile(dir / "in.csv", c.csv);
    const Result r =
        RunRowfeed(dir.path(), Join(Join(c.options, {"--max-errors=1"}), db.Args(t, c.columns)));
    EXPECT_EQ(db.Query("select ID, NAME, AMOUNT from " + t + " order by 1;"), c.rows);
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << Describe(r);
      EXPECT_EQ(r.exitCode, 255);
      continue;
    }
    const std::string command = ReloadCommand(r.out);
    EXPECT_EQ(r.out, text::SmallLoad(2) + RejectLines(1, command)) << Describe(r);
    EXPECT_EQ(r.exitCode, 2);
    const std::string head = "insert into " + t + "(ID,NAME,AMOUNT) values(";
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"),
              Entries({head + "1,'a',10)", head + "2,'b',NULL)", head + "3,'c',30)"}));
    EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), c.bad);
  }
}

// ---- CR LF inside quotes ---------------------------------------------------------------------

// A CR LF file as Windows tools write it: the CR LF inside a quoted field is stored, the
// records' own are line ends; a rejected record keeps its bytes and loads again alike.
TEST_P(FileForms, CrLfInsideQuotesIsKept) {
  const Engine engine = GetParam();
  TempDir dir;
  Target db(engine, dir);
  const std::string t = db.Name("cr");
  db.Create(t, kColumns);
  WriteFile(dir / "in.csv",
            "ID,NAME,AMOUNT\r\n1,\"a\r\nb\",10\r\n2,\"c\nd\r\n\",\r\n3,\"e\r\",30\r\n");
  const Result r =
      RunRowfeed(dir.path(), Join({"--csv", "--header", "--max-errors=1"}, db.Args(t, "all")));
  const std::string command = ReloadCommand(r.out);
  EXPECT_EQ(r.out, text::SmallLoad(2) + RejectLines(1, command)) << Describe(r);
  const std::string hex = db.pg() ? "upper(encode(convert_to(NAME,'UTF8'),'hex'))" : "hex(NAME)";
  const std::string query = "select ID, " + hex + " from " + t + " order by 1;";
  EXPECT_EQ(db.Query(query), "1|610D0A62\n3|650D\n");
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), "ID,NAME,AMOUNT\r\n2,\"c\nd\r\n\",\r\n");
  WriteFile(dir / "rowfeed.bad", "ID,NAME,AMOUNT\r\n2,\"c\nd\r\n\",20\r\n");
  const Result reload = RunPrinted(db, dir, command);
  EXPECT_EQ(reload.exitCode, 0) << Describe(reload);
  EXPECT_EQ(db.Query(query), "1|610D0A62\n2|630A640D0A\n3|650D\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, FileForms, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         EngineCase);

}  // namespace
}  // namespace e2e
