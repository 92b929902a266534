// A statement log replayed as the manual page shows: values that hold line feeds and carriage
// returns (with --csv) cannot put a line of their own into the log, so a replay in the sqlite3
// shell runs the statements and nothing else, and gives the table the load gave.
#include <string>

#include "harness.h"

namespace e2e {
namespace {

// The manual page's parser of the log: the line after each No<n> line, ended by an empty one.
// The statements between BEGIN and COMMIT, the COMMIT only after the last whole entry.
const char* const kParser =
    "BEGIN { print \"BEGIN;\" }\n"
    "n == 0 && /^No[0-9]+$/ { n = 1; next }\n"
    "n == 1 && /^insert into / { s = $0; n = 2; next }\n"
    "n == 2 && $0 == \"\" { print s \";\"; n = 0; next }\n"
    "{ bad = 1; print \"rowfeed.log:\" NR \": not an entry\" > \"/dev/stderr\"; exit 1 }\n"
    "END {\n"
    "    if (bad) exit 1\n"
    "    if (n) { print \"rowfeed.log: cut short\" > \"/dev/stderr\"; exit 1 }\n"
    "    print \"COMMIT;\"\n"
    "}\n";

// Each value would be a shell command, a second statement or a forged entry if a line of the
// log could begin inside it.
const std::string kHostile =
    "1,\"No9\n.shell touch pwned\n\",2024/01/01\n"
    "2,\"a\r\nNo3\r\n.system touch pwned\r\n\",2024/01/02\n"
    "3,\"x');\n.shell touch pwned\n-- \",2024/01/03\n"
    "4,\"\n\",\"2024/01/04\"\n"
    "5,\"\r\",2024/01/05\n"
    "6,\"it's!\n\n\",\n";

std::string Table(const std::string& db) {
  return SqliteQuery(db, "select ID, hex(V), quote(D) from T order by ID;");
}

std::string Extension() {
  const std::string bin = ROWFEED_BIN;
  return bin.substr(0, bin.rfind('/')) + "/rowfeed_functions";
}

TEST(LogReplay, HostileMultiLineValuesReplayAsTheirRowsAndRunNothingElse) {
  TempDir dir;
  const std::string schema = "create table T (ID NUMBER, V VARCHAR2(40), D DATE);";
  SqliteExec(dir / "t.db", schema);
  SqliteExec(dir / "copy.db", schema);
  WriteFile(dir / "in.csv", kHostile);
  const Result load =
      RunRowfeed(dir.path(), {"--csv", "", "", dir / "t.db", "T", "all", dir / "in.csv"});
  ASSERT_EQ(load.exitCode, 0) << Describe(load);

  const StatementLog log = ParseLog(ReadFile(dir / "rowfeed.log").value_or(""));
  ASSERT_TRUE(log.wellFormed) << log.problem;
  ASSERT_EQ(log.statements.size(), 6u);
  for (const std::string& s : log.statements) {
    EXPECT_EQ(s.find_first_of("\r\n"), std::string::npos) << Printable(s);
  }
  EXPECT_EQ(log.statements[3],
            "insert into T values(4,''||char(10)||'',to_date('2024/01/04','YYYY/MM/DD "
            "HH24:MI:SS'))");

  WriteFile(dir / "replay.awk", kParser);
  const Result replay =
      RunProgram("/bin/sh",
                 {"-c", "LC_ALL=C awk -f replay.awk rowfeed.log | sqlite3 -bail -cmd '.load " +
                            Extension() + "' -safe copy.db"},
                 dir.path());
  ASSERT_EQ(replay.exitCode, 0) << Describe(replay);
  EXPECT_FALSE(PathExists(dir / "pwned"));
  const std::string rows = Table(dir / "t.db");
  EXPECT_EQ(rows, Table(dir / "copy.db"));
  // The bytes themselves: a lone CR stays, and so does the CR of a quoted CR LF.
  EXPECT_NE(rows.find("4|0A|'2024-01-04 00:00:00'"), std::string::npos) << rows;
  EXPECT_NE(rows.find("5|0D|"), std::string::npos) << rows;
  EXPECT_NE(rows.find("2|610D0A4E6F330D0A"), std::string::npos) << rows;
}

// The log of dates as files write them replays through the extension to the table the load
// gave: --date-format's mask and the converted ISO 8601 and era dates are what ran.
TEST(LogReplay, DatesReplayAsTheLoadStoredThem) {
  TempDir dir;
  const std::string schema = "create table T (ID NUMBER, D DATE, S TIMESTAMP);";
  SqliteExec(dir / "t.db", schema);
  SqliteExec(dir / "copy.db", schema);
  WriteFile(dir / "in.csv",
            "1,05/01/2024,2024-01-05T09:30:00.5\n2,2024-01-05T09:30:00,R6.1.5\n3,H31.4.30,\n");
  const Result load = RunRowfeed(
      dir.path(), {"--date-format=DD/MM/YYYY", "", "", dir / "t.db", "T", "all", dir / "in.csv"});
  ASSERT_EQ(load.exitCode, 0) << Describe(load);
  WriteFile(dir / "replay.awk", kParser);
  const Result replay =
      RunProgram("/bin/sh",
                 {"-c", "LC_ALL=C awk -f replay.awk rowfeed.log | sqlite3 -bail -cmd '.load " +
                            Extension() + "' -safe copy.db"},
                 dir.path());
  ASSERT_EQ(replay.exitCode, 0) << Describe(replay);
  const char* rows = "select ID, quote(D), quote(S) from T order by ID;";
  EXPECT_EQ(SqliteQuery(dir / "t.db", rows),
            "1|'2024-01-05 00:00:00'|'2024-01-05 09:30:00.5'\n"
            "2|'2024-01-05 09:30:00'|'2024-01-05'\n3|'2019-04-30 00:00:00'|NULL\n");
  EXPECT_EQ(SqliteQuery(dir / "copy.db", rows), SqliteQuery(dir / "t.db", rows));
}

// The parser takes entries only: a log with a line that is none stops the replay there.
TEST(LogReplay, TheParserRefusesALineThatIsNoEntry) {
  TempDir dir;
  WriteFile(dir / "replay.awk", kParser);
  for (const std::string& log :
       {std::string("No1\ninsert into T values(1)\n.shell touch pwned\n\n"),
        std::string("No1\n.shell touch pwned\n\n"),
        std::string("No1\ninsert into T values(1)\n")}) {
    WriteFile(dir / "rowfeed.log", log);
    const Result r =
        RunProgram("/bin/sh", {"-c", "LC_ALL=C awk -f replay.awk rowfeed.log"}, dir.path());
    EXPECT_NE(r.exitCode, 0) << Printable(log);
    EXPECT_EQ(r.out.find(".shell"), std::string::npos) << Printable(log);
    EXPECT_EQ(r.out.find("COMMIT;"), std::string::npos) << Printable(log);
  }
}

// One transaction: a log that stops at a line that is no entry, or a statement that fails,
// leaves the copy as it was.
TEST(LogReplay, AReplayThatStopsLeavesTheCopyAsItWas) {
  TempDir dir;
  SqliteExec(dir / "copy.db", "create table T (ID NUMBER PRIMARY KEY);");
  WriteFile(dir / "replay.awk", kParser);
  for (const std::string& log :
       {std::string("No1\ninsert into T values(1)\n\nNo2\nnot an entry\n\n"),
        std::string("No1\ninsert into T values(1)\n\nNo2\ninsert into T values(1)\n\n")}) {
    WriteFile(dir / "rowfeed.log", log);
    const Result r = RunProgram(
        "/bin/sh", {"-c", "LC_ALL=C awk -f replay.awk rowfeed.log | sqlite3 -bail -safe copy.db"},
        dir.path());
    EXPECT_NE(r.err, "") << Describe(r);  // the parser's or the shell's word on it
    EXPECT_EQ(SqliteQuery(dir / "copy.db", "select count(*) from T;"), "0\n") << Printable(log);
  }
}

}  // namespace
}  // namespace e2e
