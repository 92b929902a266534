// The PostgreSQL backend against the throwaway server of scripts/pg-test-server.sh.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/client/backend.h"
#include "support.h"

namespace rowfeed::client {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Hands on the bare key and value pairs; SetUp judges from them whether the server runs, taking an
// empty map for a missing info file.
std::map<std::string, std::string> ReadServerInfo() {
  testsupport::ServerInfo info = testsupport::ReadServerInfo(ROWFEED_TEST_PG_INFO);
  return info.values;
}

// The test for empty comes first because back() on an empty string is undefined; an empty text
// counts as having no line feed.
bool EndsWithLineFeed(const std::string& text) { return !text.empty() && text.back() == '\n'; }

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  // The zeroed address asks for port 0, which lets the kernel choose a free one. getsockname reads
  // that number back, and closing the socket without a listen leaves a port that refuses
  // connections.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  // Copies the value, since a later setenv may overwrite what getenv pointed to. The name is kept
  // as a bare pointer and must outlive the object, as a string literal does.
  explicit ScopedEnv(const char* name) : name_(name) {
    const char* value = getenv(name);
    if (value != nullptr) saved_ = value;
  }
  // A variable that was not set is removed again, not set to an empty string, which a reader of
  // the environment could take differently.
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was not set, which is distinct from set to "".
  std::optional<std::string> saved_;
};

// Holds no connection of its own: each test opens what it needs through Connect. Objects made on
// the server carry the process's prefix and are entered in cleanup_, which TearDown works off over
// a fresh connection.
class PostgresBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    info_ = ReadServerInfo();
    // The order matters: operator[] would insert PGTEST_STATUS into an empty map, and the choice
    // of message below could then no longer tell a missing file from a stopped server.
    if (info_.empty() || info_["PGTEST_STATUS"] != "running") {
      std::string why = info_.empty() ? std::string("no ") + ROWFEED_TEST_PG_INFO
                                      : "server unavailable: " + info_["PGTEST_REASON"];
      const char* ci = getenv("CI");
      // With CI=true an absent server is a failure, elsewhere a skip. Both return from SetUp, and
      // GoogleTest then leaves the test body out but still calls TearDown.
      if (ci != nullptr && strcmp(ci, "true") == 0) FAIL() << "PostgreSQL test server: " << why;
      GTEST_SKIP() << "PostgreSQL test server: " << why;
    }
    // The process id keeps test processes that share the server apart. The prefix is in small
    // letters, so a name made from it can be written without quotes, and one test relies on its
    // first two letters being "rf".
    prefix_ = "rf" + std::to_string(getpid()) + "_";
  }

  void TearDown() override {
    // Also reached after a skipped or failed SetUp, when nothing is entered and no server may be
    // there to connect to.
    if (cleanup_.empty()) return;
    // A connection of its own, because the test's may be closed, cut off by the server or still
    // inside a transaction.
    auto db = Connect();
    if (!db) return;
    // Silences the notices that IF EXISTS gives for objects already gone. The results of the drops
    // are not checked, so one that fails does not stop those after it.
    db->Execute("set client_min_messages = warning");
    for (const std::string& sql : cleanup_) db->Execute(sql.c_str());
  }

  std::string Keywords() const {
    return "host=" + info_.at("PGTEST_HOST") + " port=" + info_.at("PGTEST_PORT") +
           " dbname=" + info_.at("PGTEST_DB");
  }
  std::string Uri() const {
    return "postgresql://" + info_.at("PGTEST_HOST") + ":" + info_.at("PGTEST_PORT") + "/" +
           info_.at("PGTEST_DB");
  }
  // Points into info_, so it holds only while that entry stays unchanged.
  const char* User() const { return info_.at("PGTEST_USER").c_str(); }
  const char* Password() const { return info_.at("PGTEST_PASSWORD").c_str(); }

  // An empty service stands for the test server's keyword string. A failed logon is recorded as a
  // test failure and gives nullptr, so a caller must check the pointer before using it.
  std::unique_ptr<Backend> Connect(const std::string& service = "") {
    auto db = MakePostgresBackend();
    std::string target = service.empty() ? Keywords() : service;
    if (db->Open(target.c_str(), User(), Password()) != 0) {
      ADD_FAILURE() << "logon failed: " << db->ErrorText();
      return nullptr;
    }
    return db;
  }

  // A table name of this test process, lower case; dropped when the test ends.
  std::string Table(const std::string& name, const char* kind = "TABLE") {
    std::string table = prefix_ + name;
    // Only enters the drop; the test creates the object itself. New entries go to the front, so a
    // view named after its table is dropped before it, and the quotes keep capitals as in "Emp".
    cleanup_.insert(cleanup_.begin(), std::string("DROP ") + kind + " IF EXISTS \"" + table + "\"");
    return table;
  }

  // A failed query also gives no rows, but it has recorded a failure by then, so a test that
  // expects an empty result cannot pass on an error. A NULL reads as "" here.
  static Rows QueryAll(Backend& db, const std::string& sql) {
    Rows rows;
    auto result = db.Query(sql.c_str());
    if (!result) {
      ADD_FAILURE() << sql << ": " << db.ErrorText();
      return rows;
    }
    for (; !result->AtEnd(); result->Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < result->FieldCount(); ++i) row.push_back(result->Field(i));
      rows.push_back(row);
    }
    return rows;
  }

  // One statement through psql as the server's superuser; psql's exit status.
  int AsSuperuser(const std::string& sql) const {
    // The statement stands between double quotes in a shell command, so it may hold apostrophes
    // but no double quote, dollar sign or backquote.
    const std::string command =
        "PGPASSWORD='" + info_.at("PGTEST_SUPERPASSWORD") + "' psql -X -q -v ON_ERROR_STOP=1 -h " +
        info_.at("PGTEST_HOST") + " -p " + info_.at("PGTEST_PORT") + " -U " +
        info_.at("PGTEST_SUPERUSER") + " -d " + info_.at("PGTEST_DB") + " -c \"" + sql + "\"";
    // Callers may compare with 0 only: system gives a wait status, in which an exit code of 1
    // usually shows as 256.
    return system(command.c_str());
  }

  static void Run(Backend& db, const std::string& sql) {
    // The ASSERT leaves only this helper; the calling test records the failure and goes on with
    // its next line.
    ASSERT_EQ(db.Execute(sql.c_str()), 0) << sql << ": " << db.ErrorText();
  }

  // The program's own dictionary query for all columns of a table.
  static Rows Dictionary(Backend& db, const std::string& table) {
    // upper() lets a test pass the name in any case. The query has no ORDER BY, so the order the
    // tests compare is the view's own.
    return QueryAll(db,
                    "select column_name,DATA_TYPE from user_tab_columns where table_name = "
                    "upper('" +
                        table + "')");
  }

  std::map<std::string, std::string> info_;
  std::string prefix_;
  // Run from front to back. Table puts its drops in front, while schemas and domains are appended,
  // so the things that depend on them go first.
  std::vector<std::string> cleanup_;
};

TEST_F(PostgresBackendTest, LogsOnWithUriAndKeywordString) {
  for (const std::string& service : {Uri(), Keywords()}) {
    SCOPED_TRACE(service);
    auto db = Connect(service);
    ASSERT_TRUE(db);
    EXPECT_EQ(QueryAll(*db,
                       "select current_user, current_setting('application_name'), "
                       "current_setting('standard_conforming_strings')"),
              (Rows{{"rowfeed", "rowfeed", "on"}}));
    // Closing twice must succeed, as must closing a backend that was never opened, so a caller
    // needs no record of whether a logon took place.
    EXPECT_EQ(db->Close(), 0);
    EXPECT_EQ(db->Close(), 0);
  }
  EXPECT_EQ(MakePostgresBackend()->Close(), 0);
}

TEST_F(PostgresBackendTest, ConnectionStringNamesItselfAndConformingStringsAreForcedOn) {
  // The two settings go opposite ways: the application name is a default that the string may
  // replace, whereas conforming strings hold even against an explicit off. The literal a\b proves
  // it, for with the setting off the server would read \b as a backspace.
  auto db =
      Connect(Keywords() + " application_name=other options='-c standard_conforming_strings=off'");
  ASSERT_TRUE(db);
  EXPECT_EQ(QueryAll(*db,
                     "select current_setting('application_name'), "
                     "current_setting('standard_conforming_strings'), 'a\\b'"),
            (Rows{{"other", "on", "a\\b"}}));
}

// The layer sends and reads UTF-8, whatever the connection string asks for.
TEST_F(PostgresBackendTest, ClientEncodingIsUtf8WhateverTheConnectionStringSays) {
  auto db = Connect(Keywords() + " client_encoding=LATIN1");
  ASSERT_TRUE(db);
  EXPECT_EQ(QueryAll(*db, "select current_setting('client_encoding'), '表'"),
            (Rows{{"UTF8", "表"}}));
}

// The same object is used on after its logon failed: a statement must then return an error, and
// closing must still succeed.
TEST_F(PostgresBackendTest, FailedLogonGivesOneMessageWithoutTrailingLineFeed) {
  struct Case {
    const char* what;
    std::string service;
    std::string password;
    std::string expected;
  };
  // Uri() ends in the database name, so appending "_nosuch" alters that name alone. The closed
  // port is given a timeout, so the case cannot hang.
  const Case cases[] = {
      {"wrong password", Keywords(), "wrong",
       "password authentication failed for user \"rowfeed\""},
      {"unreachable port",
       "host=127.0.0.1 port=" + std::to_string(ClosedPort()) + " dbname=rowfeed connect_timeout=5",
       Password(), "Connection refused"},
      {"missing database", Uri() + "_nosuch", Password(),
       "database \"rowfeed_nosuch\" does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = MakePostgresBackend();
    EXPECT_NE(db->Open(c.service.c_str(), User(), c.password.c_str()), 0);
    std::string text = db->ErrorText();
    // Exactly once: a text that repeats the message fails here just as one without it does.
    EXPECT_EQ(CountOf(text, c.expected), 1u) << text;
    EXPECT_FALSE(EndsWithLineFeed(text)) << text;
    EXPECT_NE(db->Execute("select 1"), 0);
    EXPECT_EQ(db->Close(), 0);
  }
}

TEST_F(PostgresBackendTest, CommandLineUserAndPasswordWinOverConnectionString) {
  auto db = MakePostgresBackend();
  std::string misleading = Keywords() + " user=nosuch password=wrong";
  ASSERT_EQ(db->Open(misleading.c_str(), User(), Password()), 0) << db->ErrorText();
  EXPECT_EQ(QueryAll(*db, "select current_user"), (Rows{{"rowfeed"}}));

  // This string would log on by itself, so the failure in the next line can only come from the
  // wrong password passed beside it.
  std::string complete = Keywords() + " user=rowfeed password=" + info_.at("PGTEST_PASSWORD");
  EXPECT_NE(MakePostgresBackend()->Open(complete.c_str(), User(), "wrong"), 0);
  // Empty values leave the connection string's own in force.
  auto fromString = MakePostgresBackend();
  EXPECT_EQ(fromString->Open(complete.c_str(), "", ""), 0) << fromString->ErrorText();
}

TEST_F(PostgresBackendTest, EmptyPasswordLetsLibpqUsePgpassword) {
  // Both variables are saved before either is changed, and they are restored when the test leaves
  // early too.
  ScopedEnv savedPassword("PGPASSWORD");
  ScopedEnv savedPassFile("PGPASSFILE");
  unsetenv("PGPASSWORD");
  // With PGPASSWORD unset and a password file that does not exist, libpq has no password left to
  // find, so the logon has to fail. The second Open then differs by PGPASSWORD alone and reuses
  // the backend that failed.
  setenv("PGPASSFILE", "/nonexistent/rowfeed-pgpass", 1);
  auto db = MakePostgresBackend();
  EXPECT_NE(db->Open(Keywords().c_str(), User(), ""), 0);
  EXPECT_NE(std::string(db->ErrorText()), "");

  setenv("PGPASSWORD", Password(), 1);
  EXPECT_EQ(db->Open(Keywords().c_str(), User(), ""), 0) << db->ErrorText();
  EXPECT_EQ(QueryAll(*db, "select current_user"), (Rows{{"rowfeed"}}));
}

TEST_F(PostgresBackendTest, ExecuteRunsExactlyOneStatement) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string t = Table("one");
  Run(*db, "create table public." + t + " (n integer)");
  // Each half is valid by itself, so only the rule of one statement per call can refuse the text.
  // The count of 0 further down shows that not even the first half ran.
  std::string two = "insert into " + t + " values (1); insert into " + t + " values (2)";
  EXPECT_NE(db->Execute(two.c_str()), 0);
  std::string text = db->ErrorText();
  EXPECT_NE(text.find("multiple commands"), std::string::npos) << text;
  EXPECT_FALSE(EndsWithLineFeed(text));
  EXPECT_EQ(QueryAll(*db, "select count(*) from public." + t), (Rows{{"0"}}));

  // A server error is its own first line: the statement echo after it is left out.
  EXPECT_NE(db->Execute(("insert into " + t + " values ('x')").c_str()), 0);
  text = db->ErrorText();
  // rfind with position 0 tests how the text begins: it gives 0 when the text starts with the
  // phrase and npos when it does not.
  EXPECT_EQ(text.rfind("ERROR:  invalid input syntax for type integer", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST_F(PostgresBackendTest, ExecutedStatementIsCommittedAtOnce) {
  auto writer = Connect();
  // A second session sees committed rows only, so reading the 7 here proves that no transaction
  // was left open by the writer.
  auto reader = Connect();
  ASSERT_TRUE(writer && reader);
  std::string t = Table("commit");
  Run(*writer, "create table public." + t + " (n integer)");
  Run(*writer, "insert into " + t + " values (7)");
  EXPECT_EQ(QueryAll(*reader, "select n from public." + t), (Rows{{"7"}}));
}

TEST_F(PostgresBackendTest, DictionaryShowsColumnsInOrderWithClassicTypes) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string t = Table("types");
  Run(*db, "create table public." + t +
               " (zv varchar(10), yc char(3), xt text, gone integer, wn numeric(5,2), "
               "vs smallint, ui integer, tb bigint, sr real, rd double precision, qd date, "
               "pt timestamp, ot timestamp(3), nb boolean)");
  // Leaves a gap in the table's numbering: the dropped column must vanish from the dictionary, and
  // the added one must come last.
  Run(*db, "alter table " + t + " drop column gone");
  Run(*db, "alter table " + t + " add column ma integer");
  EXPECT_EQ(Dictionary(*db, t), (Rows{{"ZV", "VARCHAR2"},
                                      {"YC", "CHAR"},
                                      {"XT", "CLOB"},
                                      {"WN", "NUMBER"},
                                      {"VS", "NUMBER"},
                                      {"UI", "NUMBER"},
                                      {"TB", "NUMBER"},
                                      {"SR", "FLOAT"},
                                      {"RD", "FLOAT"},
                                      {"QD", "DATE"},
                                      {"PT", "TIMESTAMP(6)"},
                                      {"OT", "TIMESTAMP(3)"},
                                      {"NB", "BOOLEAN"},
                                      {"MA", "NUMBER"}}));
  // column_id keeps the number given at creation. WN stays 5 although the fourth column is gone,
  // and MA gets 15 although only 14 columns remain.
  EXPECT_EQ(QueryAll(*db,
                     "select column_name, column_id from user_tab_columns where "
                     "table_name = upper('" +
                         t + "') and column_name in ('WN', 'MA')"),
            (Rows{{"WN", "5"}, {"MA", "15"}}));
  // The typed names in any case reach the table, as an unquoted name would.
  EXPECT_EQ(Dictionary(*db, "RF" + t.substr(2)).size(), 14u);
}

// Only a name in small letters, what an unquoted name folds to, is shown upper-cased; any
// other is shown as it is, and the real names stand beside the shown ones.
TEST_F(PostgresBackendTest, QuotedNamesWithCapitalsAreShownAsTheyAre) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string t = Table("Emp");  // as if created as "Emp"
  Run(*db, "create table public.\"" + t +
               "\" (\"Name\" text, \"ABC\" integer, \"café\" text, x_1 date)");
  // The program's query compares with the upper-cased name, while this table is shown with its
  // small letters, so nothing matches. The next query gives the exact name and finds it. There
  // café shows as CAFé, because upper() in this database leaves é alone.
  EXPECT_EQ(Dictionary(*db, t), Rows{});
  EXPECT_EQ(QueryAll(*db,
                     "select column_name, real_column_name, real_table_name from "
                     "user_tab_columns where table_name = '" +
                         t + "'"),
            (Rows{{"Name", "Name", t}, {"ABC", "ABC", t}, {"CAFé", "café", t}, {"X_1", "x_1", t}}));
}

TEST_F(PostgresBackendTest, DictionaryListsWhatAnUnqualifiedNameReaches) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string t = Table("base");
  std::string v = Table("view", "VIEW");
  std::string schema = prefix_ + "elsewhere";
  // Appended, so the schema goes after the view and the table; CASCADE takes the table inside it
  // along.
  cleanup_.push_back("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  // The table has b before a and the view a before b, so the expected A, B can only come from the
  // view's own order.
  Run(*db, "create table public." + t + " (b integer, a varchar(5))");
  Run(*db, "create view public." + v + " as select a, b from public." + t);
  Run(*db, "create schema " + schema);
  Run(*db, "create table " + schema + ".hidden (h integer)");

  EXPECT_EQ(Dictionary(*db, v), (Rows{{"A", "VARCHAR2"}, {"B", "NUMBER"}}));
  EXPECT_EQ(Dictionary(*db, "hidden"), Rows{});
  // The path is the user's at logon: a schema in front of public shows its tables.
  auto pathed = Connect(Keywords() + " options='-c search_path=" + schema + ",public'");
  ASSERT_TRUE(pathed);
  EXPECT_EQ(Dictionary(*pathed, "hidden"), (Rows{{"H", "NUMBER"}}));
  EXPECT_EQ(Dictionary(*pathed, v), (Rows{{"A", "VARCHAR2"}, {"B", "NUMBER"}}));

  // The view exists only inside the query that reads it: nothing is left in any schema.
  EXPECT_EQ(QueryAll(*db, "select count(*) from pg_class where relname = 'user_tab_columns'"),
            (Rows{{"0"}}));
}

TEST_F(PostgresBackendTest, ServerToDateFillsDateColumn) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string t = Table("dates");
  Run(*db, "create table public." + t + " (n integer, d date)");
  Run(*db,
      "insert into " + t + " values (1, to_date('2024/01/05 07:03:09','YYYY/MM/DD HH24:MI:SS'))");
  // A month of one digit and no time of day: the mask must accept both. 2024 is a leap year, so
  // the 29th exists, unlike in the 2023 date refused below.
  Run(*db, "insert into " + t + " values (2, to_date('2024/2/29','YYYY/MM/DD HH24:MI:SS'))");
  Run(*db, "insert into " + t + " values (3, NULL)");
  EXPECT_EQ(QueryAll(*db, "select n, d from public." + t + " order by n"),
            (Rows{{"1", "2024-01-05"}, {"2", "2024-02-29"}, {"3", ""}}));
  std::string bad =
      "insert into " + t + " values (4, to_date('2023/02/29','YYYY/MM/DD HH24:MI:SS'))";
  EXPECT_NE(db->Execute(bad.c_str()), 0);
  EXPECT_NE(std::string(db->ErrorText()).find("out of range"), std::string::npos)
      << db->ErrorText();
}

TEST_F(PostgresBackendTest, QueryGivesRowsAndFields) {
  auto db = Connect();
  ASSERT_TRUE(db);
  // Covers a NULL and an empty string in one result; both read as "", so a caller cannot tell them
  // apart through Field.
  auto rows = db->Query("select 1, null, 'x' union all select 2, 'y', '' order by 1");
  ASSERT_TRUE(rows) << db->ErrorText();
  EXPECT_EQ(rows->FieldCount(), 3);
  ASSERT_FALSE(rows->AtEnd());
  EXPECT_STREQ(rows->Field(0), "1");
  EXPECT_STREQ(rows->Field(1), "");
  EXPECT_STREQ(rows->Field(2), "x");
  EXPECT_STREQ(rows->Field(-1), "");
  EXPECT_STREQ(rows->Field(3), "");
  rows->Next();
  ASSERT_FALSE(rows->AtEnd());
  EXPECT_STREQ(rows->Field(1), "y");
  rows->Next();
  EXPECT_TRUE(rows->AtEnd());
  // Past the last row a field reads as "" and a further Next changes nothing, so a loop that steps
  // once too often does no harm.
  EXPECT_STREQ(rows->Field(0), "");
  rows->Next();
  EXPECT_TRUE(rows->AtEnd());

  // A result without rows is still a result: the pointer is set and the columns are counted. Only
  // a failure gives nullptr.
  auto empty = db->Query("select 1, 2 where false");
  ASSERT_TRUE(empty) << db->ErrorText();
  EXPECT_TRUE(empty->AtEnd());
  EXPECT_EQ(empty->FieldCount(), 2);

  // PostgreSQL allows an empty select list, so it is the missing table that fails here and not the
  // syntax.
  EXPECT_EQ(db->Query("select from nowhere_at_all"), nullptr);
  std::string text = db->ErrorText();
  EXPECT_NE(text.find("nowhere_at_all"), std::string::npos) << text;
  EXPECT_FALSE(EndsWithLineFeed(text));
  // The server accepts this statement, but it yields no rows to read, and Query must report that
  // as a failure with a text.
  EXPECT_EQ(db->Query("set search_path = public"), nullptr);
  EXPECT_NE(std::string(db->ErrorText()), "");
}

TEST_F(PostgresBackendTest, ServerGoneMidLoadFailsTheStatementCleanly) {
  auto db = Connect();
  auto killer = Connect();
  ASSERT_TRUE(db && killer);
  std::string t = Table("gone");
  Run(*db, "create table public." + t + " (v text)");
  Run(*db, "insert into " + t + " values ('before')");
  Rows pid = QueryAll(*db, "select pg_backend_pid()");
  ASSERT_EQ(pid.size(), 1u);
  Run(*killer, "select pg_terminate_backend(" + pid[0][0] + ")");
  // pg_terminate_backend only sends a signal, so the loop waits for the process to leave
  // pg_stat_activity: 100 rounds of 50 ms, about 5 seconds at most.
  for (int i = 0; i < 100; ++i) {
    if (QueryAll(*killer, "select count(*) from pg_stat_activity where pid = " + pid[0][0]) ==
        Rows{{"0"}}) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // A statement larger than the socket buffers keeps writing after the peer is gone: that
  // must end in an error, never in SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  std::string big = "insert into " + t + " values ('" + std::string(4 << 20, 'z') + "')";
  // The later rounds meet a connection already known to be dead, and each must again fail with a
  // text of its own.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_NE(db->Execute(big.c_str()), 0);
    std::string text = db->ErrorText();
    EXPECT_NE(text, "");
    EXPECT_FALSE(EndsWithLineFeed(text)) << text;
  }
  EXPECT_EQ(db->Close(), 0);
  // The row committed before the cut is still there, and none of the large ones is.
  EXPECT_EQ(QueryAll(*killer, "select v from public." + t), (Rows{{"before"}}));
}

TEST_F(PostgresBackendTest, DomainsShowTheirBaseTypeAndStringTypesAreCharacter) {
  auto db = Connect();
  ASSERT_TRUE(db);
  const std::string code = prefix_ + "code", inner = prefix_ + "inner", outer = prefix_ + "outer",
                    stamp = prefix_ + "stamp", count = prefix_ + "count", day = prefix_ + "day",
                    flag = prefix_ + "flag";
  // `outer` is built on `inner`, so it must be dropped first. The table uses these domains and is
  // entered after them, but Table puts it in front of them.
  for (const std::string& d : {outer, code, inner, stamp, count, day, flag})
    cleanup_.push_back("DROP DOMAIN IF EXISTS " + d);
  std::string t = Table("domains");
  Run(*db, "create domain public." + code + " as varchar(7) check (value ~ '^[0-9]+$')");
  Run(*db, "create domain public." + inner + " as text");
  Run(*db, "create domain public." + outer + " as " + inner);
  Run(*db, "create domain public." + stamp + " as timestamp(2)");
  Run(*db, "create domain public." + count + " as integer");
  Run(*db, "create domain public." + day + " as date");
  Run(*db, "create domain public." + flag + " as boolean");
  // Column b goes through two domains, outer and inner, down to text and must show as CLOB; a goes
  // through one to varchar(7) and shows as VARCHAR2. The arrays l and m keep their element type's
  // name, so m shows the domain and not its base.
  Run(*db, "create table public." + t + " (a " + code + ", b " + outer + ", c " + stamp + ", d " +
               count + ", e " + day + ", f " + flag +
               ", g name, h \"char\", i jsonb, j time, "
               "k interval, l integer[], m " +
               code + "[], n bytea, o uuid)");
  // An array is an other type, of any element type; the dictionary names types outside the
  // catalogue with their schema.
  std::string codeArray = "public." + code + "[]";
  for (char& ch : codeArray) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Dictionary(*db, t), (Rows{{"A", "VARCHAR2"},
                                      {"B", "CLOB"},
                                      {"C", "TIMESTAMP(2)"},
                                      {"D", "NUMBER"},
                                      {"E", "DATE"},
                                      {"F", "BOOLEAN"},
                                      {"G", "VARCHAR2"},
                                      {"H", "\"CHAR\""},
                                      {"I", "JSONB"},
                                      {"J", "TIME WITHOUT TIME ZONE"},
                                      {"K", "INTERVAL"},
                                      {"L", "INTEGER[]"},
                                      {"M", codeArray},
                                      {"N", "BYTEA"},
                                      {"O", "UUID"}}));
}

// The test server's database has the C locale, where upper() changes ASCII letters only; a
// database of a UTF-8 locale upper-cases é as well, and the view must follow it there.
TEST_F(PostgresBackendTest, NonAsciiNamesAreFoundAsTheServersUpperCaseReachesThem) {
  const std::string dbName = prefix_ + "utf8";
  // CREATE DATABASE runs outside any transaction, which no statement of the backend does.
  ASSERT_EQ(AsSuperuser("create database " + dbName + " template template0 encoding 'UTF8' " +
                        "lc_collate 'C.UTF-8' lc_ctype 'C.UTF-8' owner " + info_.at("PGTEST_USER")),
            0);
  {
    // The inner block destroys the backend before the database is dropped, since PostgreSQL
    // refuses to drop one that still has sessions.
    auto db = MakePostgresBackend();
    const std::string service = "host=" + info_.at("PGTEST_HOST") +
                                " port=" + info_.at("PGTEST_PORT") + " dbname=" + dbName;
    ASSERT_EQ(db->Open(service.c_str(), User(), Password()), 0) << db->ErrorText();
    // A precondition: if upper() left é alone here as well, the names expected below would be
    // wrong.
    ASSERT_EQ(QueryAll(*db, "select upper('café')"), (Rows{{"CAFÉ"}}));
    Run(*db, "create extension citext schema public");
    Run(*db, "create table public.café (prénom citext, \"Âge\" integer, x integer)");
    // Upper-cased, this name would also read CAFÉ, and its column Y would turn up among those of
    // café. It has a capital, so it must be shown as it is.
    Run(*db, "create table public.\"cafÉ\" (y integer)");
    // café is what an unquoted café or CAFÉ reaches (only ASCII letters fold).
    EXPECT_EQ(Dictionary(*db, "café"),
              (Rows{{"PRÉNOM", "VARCHAR2"}, {"Âge", "NUMBER"}, {"X", "NUMBER"}}));
    EXPECT_EQ(Dictionary(*db, "CAFé"), Dictionary(*db, "café"));
    // A capital outside ASCII keeps the name apart, as capitals in ASCII do.
    EXPECT_EQ(QueryAll(*db,
                       "select table_name, column_name from user_tab_columns where "
                       "column_name = 'Y'"),
              (Rows{{"cafÉ", "Y"}}));
  }
  EXPECT_EQ(AsSuperuser("drop database " + dbName), 0);
}

// Only a ';' outside literals, quoted names and comments ends a statement; anything after it
// but blanks and comments refuses the whole text before it is sent.
TEST_F(PostgresBackendTest, SecondStatementIsRefusedBeforeItIsSent) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string t = Table("semi");
  Run(*db, "create table public." + t + " (v text)");
  const std::string ins = "insert into " + t + " values ";
  for (const std::string& one :
       {ins + "('a;b')", ins + "('it''s; x')", ins + "(E'\\'; x')", ins + "($$;$$)",
        ins + "($q$ ; $q$)", ins + "('x');", ins + "('x'); -- done", ins + "('x') /* ; */"}) {
    EXPECT_EQ(db->Execute(one.c_str()), 0) << one << ": " << db->ErrorText();
  }
  for (const std::string& two :
       {ins + "('a'); " + ins + "('b')", ins + "('a'';'); delete from public." + t,
        ins + "(E'\\';'); delete from public." + t, ins + "(\"x;\"); delete from public." + t,
        ins + "('x') /* /* */ ; */; delete from public." + t}) {
    EXPECT_NE(db->Execute(two.c_str()), 0) << two;
    EXPECT_NE(std::string(db->ErrorText()).find("multiple commands"), std::string::npos)
        << db->ErrorText();
    ASSERT_EQ(db->BeginBatch(), 0) << db->ErrorText();
    EXPECT_NE(db->BatchExecute(two.c_str()), 0) << two;
    EXPECT_TRUE(db->LastFailure().named);
    EXPECT_EQ(db->RollbackBatches(), 0) << db->ErrorText();
  }
  EXPECT_EQ(QueryAll(*db, "select count(*) from public." + t), (Rows{{"8"}}));
}

// Whose fault a failure is, with its SQLSTATE: a batch's statement that any statement would fail
// as it did is named all the same.
TEST_F(PostgresBackendTest, FailureTellsWhoseFaultAndTheSqlstate) {
  auto db = Connect();
  ASSERT_TRUE(db);
  const std::string t = Table("blame");
  Run(*db, "create table public." + t + " (n integer primary key)");
  Run(*db, "insert into " + t + " values (1)");
  EXPECT_NE(db->Execute(("insert into " + t + " values (1)").c_str()), 0);
  EXPECT_EQ(db->LastFailure().blame, Blame::Record) << db->ErrorText();
  EXPECT_STREQ(db->LastFailure().code, "23505");

  Run(*db, "set session characteristics as transaction read only");
  EXPECT_NE(db->Execute(("insert into " + t + " values (2)").c_str()), 0);
  EXPECT_EQ(db->LastFailure().blame, Blame::Every) << db->ErrorText();
  EXPECT_STREQ(db->LastFailure().code, "25006");

  ASSERT_EQ(db->BeginBatch(), 0) << db->ErrorText();
  const bool failed = db->BatchExecute(("insert into " + t + " values (3)").c_str()) != 0 ||
                      db->CommitBatch() != 0 || db->SettleBatches() != 0;
  EXPECT_TRUE(failed);
  const Failure& f = db->LastFailure();
  EXPECT_TRUE(f.named);
  EXPECT_EQ(f.statement, 1);
  EXPECT_EQ(f.blame, Blame::Every) << f.text;
  EXPECT_STREQ(f.code, "25006");
  EXPECT_EQ(db->RollbackBatches(), 0) << db->ErrorText();
}

// A pipelined batch: a failure is told by a later call, against the statement's own number;
// nothing after it, in its batch or the next, is committed.
TEST_F(PostgresBackendTest, BatchFailureIsToldAgainstItsStatement) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string t = Table("batch");
  Run(*db, "create table public." + t + " (n integer primary key)");
  auto insert = [&](int n) { return "insert into " + t + " values (" + std::to_string(n) + ")"; };

  ASSERT_EQ(db->BeginBatch(), 0);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(db->BatchExecute(insert(n).c_str()), 0);
  ASSERT_EQ(db->CommitBatch(), 0);
  // Statement 5 fails; some later call tells it (which one depends on when results come).
  const std::vector<std::function<int()>> calls = {
      [&] { return db->BeginBatch(); },
      [&] { return db->BatchExecute(insert(4).c_str()); },
      [&] { return db->BatchExecute(insert(2).c_str()); },
      [&] { return db->BatchExecute(insert(6).c_str()); },
      [&] { return db->CommitBatch(); },
      [&] { return db->BeginBatch(); },
      [&] { return db->BatchExecute(insert(7).c_str()); },
      [&] { return db->CommitBatch(); },
      [&] { return db->SettleBatches(); }};
  size_t told = 0;
  while (told < calls.size() && calls[told]() == 0) ++told;
  ASSERT_LT(told, calls.size()) << "the failure was never told";
  EXPECT_GE(told, 2u) << "not before the statement was given";
  EXPECT_EQ(db->LastFailure().statement, 5);
  EXPECT_TRUE(db->LastFailure().named);
  EXPECT_FALSE(db->LastFailure().keptOpen);
  EXPECT_EQ(std::string(db->ErrorText()).rfind("ERROR:  duplicate key value", 0), 0u)
      << db->ErrorText();
  EXPECT_NE(db->BatchExecute(insert(8).c_str()), 0) << "failed until ended";
  ASSERT_EQ(db->RollbackBatches(), 0) << db->ErrorText();
  EXPECT_EQ(QueryAll(*db, "select string_agg(n::text, ',' order by n) from public." + t),
            (Rows{{"1,2,3"}}));

  // The connection is back in autocommit, and batches work again.
  EXPECT_EQ(db->Execute(insert(10).c_str()), 0) << db->ErrorText();
  ASSERT_EQ(db->BeginBatch(), 0);
  EXPECT_EQ(db->BatchExecute(insert(11).c_str()), 0);
  EXPECT_EQ(db->CommitBatch(), 0);
  EXPECT_EQ(db->SettleBatches(), 0) << db->ErrorText();
  EXPECT_EQ(QueryAll(*db, "select count(*) from public." + t), (Rows{{"5"}}));
}

// A trial's statements sent ahead: judged in order, a failure leaves the ones after it void (to
// be given again; with it the ones before it that shared its savepoint, which then go one a
// savepoint up to it), and no prepared statement outlives the failure or the trial's end, also
// when the end comes with a failure not yet judged.
TEST_F(PostgresBackendTest, TrialStatementsAreJudgedInOrderAndLeaveNothingPrepared) {
  auto db = Connect();
  ASSERT_TRUE(db);
  std::string t = Table("trial");
  Run(*db, "create table public." + t + " (n integer primary key)");
  std::vector<std::string> texts;
  auto give = [&](int n) {
    texts.push_back("insert into public." + t + " values (" + std::to_string(n) + ")");
    const std::string& sql = texts.back();
    BoundStatement b{};
    b.sql = sql.c_str();
    b.length = static_cast<int>(sql.size());
    b.count = 1;
    const int at = static_cast<int>(sql.rfind('(')) + 1;
    b.value[0] = {BoundValue::Integer,
                  DateMask::YearToSecond,
                  at,
                  static_cast<int>(sql.size()) - at - 1,
                  static_cast<int>(sql.size()) - at - 1,
                  sql.c_str() + at,
                  n};
    return db->TrialGiveBound(b);
  };
  auto prepared = [&] { return QueryAll(*db, "select count(*) from pg_prepared_statements"); };
  texts.reserve(16);
  using V = Backend::Verdict;
  ASSERT_GT(db->TrialDepth(), 4);
  ASSERT_EQ(db->BeginTrial(), 0) << db->ErrorText();
  for (int n : {1, 2, 2, 3, 4}) ASSERT_EQ(give(n), 0) << db->ErrorText();
  EXPECT_EQ(db->TrialJudge(true), V::Void);
  EXPECT_EQ(db->TrialJudge(true), V::Pending);
  EXPECT_EQ(prepared(), (Rows{{"0"}}));
  EXPECT_EQ(QueryAll(*db, "select count(*) from public." + t), (Rows{{"0"}}));
  for (int n : {1, 2, 2, 3, 4}) ASSERT_EQ(give(n), 0) << db->ErrorText();
  EXPECT_EQ(db->TrialJudge(true), V::Passed);
  EXPECT_EQ(db->TrialJudge(true), V::Passed);
  EXPECT_EQ(db->TrialJudge(true), V::Failed);
  // 3 and 4 are void; the connection takes Execute, and nothing prepared is left.
  EXPECT_EQ(db->TrialJudge(true), V::Pending);
  EXPECT_EQ(prepared(), (Rows{{"0"}}));
  for (int n : {3, 4}) ASSERT_EQ(give(n), 0) << db->ErrorText();
  EXPECT_EQ(db->TrialJudge(true), V::Passed);
  EXPECT_EQ(db->TrialJudge(true), V::Passed);
  EXPECT_EQ(prepared(), (Rows{{"3"}})) << "the template, the savepoint and its release";
  EXPECT_EQ(QueryAll(*db, "select string_agg(n::text, ',' order by n) from public." + t),
            (Rows{{"1,2,3,4"}}));
  // The end with a failure given and not judged.
  for (int n : {5, 1, 6}) ASSERT_EQ(give(n), 0) << db->ErrorText();
  db->EndTrialStatements();
  EXPECT_EQ(prepared(), (Rows{{"0"}}));
  Run(*db, "ROLLBACK");
  EXPECT_EQ(QueryAll(*db, "select count(*) from public." + t), (Rows{{"0"}}));
  EXPECT_EQ(prepared(), (Rows{{"0"}}));
}

}  // namespace
}  // namespace rowfeed::client
