// The SQLite backend against real database files, each test in a fresh folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/client/backend.h"

namespace rowfeed::client {
namespace {

namespace fs = std::filesystem;

constexpr const char* Mask = "YYYY/MM/DD HH24:MI:SS";

// Runs a test body inside another working directory and always comes back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Every file in a folder, by name.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Creates a database file with SQLite's own API, as a user of the program would.
void CreateDatabase(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// An independent connection, as another process would have.
class OtherConnection {
 public:
  explicit OtherConnection(const fs::path& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~OtherConnection() { sqlite3_close(db_); }

  // The first field of the first row, "" when there is none; "error: ..." on failure.
  std::string Value(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      return std::string("error: ") + sqlite3_errmsg(db_);
    }
    std::string value;
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      value = text ? reinterpret_cast<const char*>(text) : "";
    } else if (rc != SQLITE_DONE) {
      value = std::string("error: ") + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(statement);
    return value;
  }

  int Execute(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "rowfeed-sqlite-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
    dbPath_ = dir_ / "test.db";
    backend_ = MakeSqliteBackend();
    ASSERT_NE(backend_, nullptr);
  }

  void TearDown() override {
    backend_.reset();
    fs::remove_all(dir_);
  }

  // Creates test.db from `schema` and logs on to it.
  void OpenWith(const std::string& schema) {
    CreateDatabase(dbPath_, schema);
    ASSERT_EQ(backend_->Open(dbPath_.c_str(), "", ""), 0) << backend_->ErrorText();
  }

  // Every row of a query through the backend, its fields joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> lines;
    std::unique_ptr<ResultRows> rows = backend_->Query(sql.c_str());
    EXPECT_NE(rows, nullptr) << sql << ": " << backend_->ErrorText();
    if (!rows) return lines;
    for (; !rows->AtEnd(); rows->Next()) {
      std::string line;
      for (int i = 0; i < rows->FieldCount(); ++i) {
        if (i > 0) line += '|';
        line += rows->Field(i);
      }
      lines.push_back(line);
    }
    return lines;
  }

  std::string Value(const std::string& sql) {
    std::vector<std::string> rows = Rows(sql);
    return rows.empty() ? "<no row>" : rows[0];
  }

  fs::path dir_;
  fs::path dbPath_;
  std::unique_ptr<Backend> backend_;
};

using Lines = std::vector<std::string>;

// ---- logon ---------------------------------------------------------------------------------

TEST_F(SqliteBackendTest, EmptyServiceNameOpensRowfeedDbInTheWorkingDirectory) {
  CreateDatabase(dir_ / "rowfeed.db", "create table t(a); insert into t values('here');");
  WorkingDirectory inside(dir_);
  ASSERT_EQ(backend_->Open("", "", ""), 0) << backend_->ErrorText();
  EXPECT_EQ(Value("select a from t"), "here");
}

TEST_F(SqliteBackendTest, EmptyServiceNameWithoutRowfeedDbFailsAndCreatesNothing) {
  {
    WorkingDirectory inside(dir_);
    EXPECT_NE(backend_->Open("", "", ""), 0);
  }
  // SQLite's line, then how to create one.
  EXPECT_EQ(
      std::string(backend_->ErrorText()).rfind("rowfeed.db: unable to open database file\n", 0), 0u)
      << backend_->ErrorText();
  EXPECT_TRUE(FilesIn(dir_).empty());
}

TEST_F(SqliteBackendTest, PathAndFileUriReachTheFile) {
  CreateDatabase(dbPath_, "create table t(a); insert into t values('stored');");
  const std::string uri = "file:" + dbPath_.string() + "?cache=private";
  for (const std::string& service : {dbPath_.string(), uri}) {
    auto backend = MakeSqliteBackend();
    ASSERT_EQ(backend->Open(service.c_str(), "", ""), 0) << service << ": " << backend->ErrorText();
    std::unique_ptr<ResultRows> rows = backend->Query("select a from t");
    ASSERT_NE(rows, nullptr) << backend->ErrorText();
    EXPECT_STREQ(rows->Field(0), "stored") << service;
    EXPECT_EQ(backend->Close(), 0);
  }
}

TEST_F(SqliteBackendTest, MissingDatabaseFailsAndCreatesNothing) {
  const std::string missing = (dir_ / "missing.db").string();
  // A URI asking for creation is refused too: the open flags never allow it.
  const std::string services[] = {missing, "file:" + missing, "file:" + missing + "?mode=rwc"};
  for (const std::string& service : services) {
    EXPECT_NE(backend_->Open(service.c_str(), "", ""), 0) << service;
    EXPECT_NE(std::string(backend_->ErrorText()), "") << service;
    EXPECT_EQ(backend_->Execute("select 1"), -1) << "still logged on after " << service;
  }
  EXPECT_TRUE(FilesIn(dir_).empty());
}

TEST_F(SqliteBackendTest, CredentialsAreRefusedBeforeOpening) {
  CreateDatabase(dbPath_, "create table t(a);");
  const struct {
    const char* user;
    const char* password;
  } cases[] = {{"scott", ""}, {"", "tiger"}, {"scott", "tiger"}};
  for (const auto& c : cases) {
    EXPECT_NE(backend_->Open(dbPath_.c_str(), c.user, c.password), 0)
        << c.user << "/" << c.password;
    const std::string text = backend_->ErrorText();
    EXPECT_NE(text.find("利用者IDとパスワードがありません"), std::string::npos) << text;
    EXPECT_NE(text.find("空（\"\"）にしてください"), std::string::npos) << text;
    EXPECT_EQ(text.find("tiger"), std::string::npos) << "password shown: " << text;
    EXPECT_EQ(backend_->Execute("insert into t values(1)"), -1);
  }
  // Refused without an attempt to open: a missing file gives the same text.
  EXPECT_NE(backend_->Open((dir_ / "missing.db").c_str(), "scott", ""), 0);
  EXPECT_NE(std::string(backend_->ErrorText()).find("利用者IDとパスワードがありません"),
            std::string::npos);
  EXPECT_EQ(FilesIn(dir_), Lines{"test.db"});
}

TEST_F(SqliteBackendTest, FileThatIsNoDatabaseIsRefusedUntouched) {
  const std::string content(2000, 'x');
  {
    std::ofstream out(dbPath_, std::ios::binary);
    out << content;
  }
  EXPECT_NE(backend_->Open(dbPath_.c_str(), "", ""), 0);
  EXPECT_STREQ(backend_->ErrorText(), "file is not a database");
  EXPECT_EQ(backend_->Execute("select 1"), -1);

  std::ifstream in(dbPath_, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, content);
  EXPECT_EQ(FilesIn(dir_), Lines{"test.db"});
}

TEST_F(SqliteBackendTest, EmptyFileIsRefusedAndStaysEmpty) {
  { std::ofstream out(dbPath_, std::ios::binary); }
  for (const std::string& service : {dbPath_.string(), "file:" + dbPath_.string()}) {
    EXPECT_NE(backend_->Open(service.c_str(), "", ""), 0) << service;
    EXPECT_NE(std::string(backend_->ErrorText()).find("ファイルが空です"), std::string::npos)
        << backend_->ErrorText();
  }
  EXPECT_EQ(fs::file_size(dbPath_), 0u);
  EXPECT_EQ(FilesIn(dir_), Lines{"test.db"});
}

TEST_F(SqliteBackendTest, UriParametersApply) {
  CreateDatabase(dbPath_, "create table t(a);");
  const std::string uri = "file:" + dbPath_.string() + "?mode=ro";
  // Read-only: the switch to WAL already fails, else the first write would.
  const bool refused =
      backend_->Open(uri.c_str(), "", "") != 0 || backend_->Execute("insert into t values(1)") != 0;
  EXPECT_TRUE(refused);
  EXPECT_NE(std::string(backend_->ErrorText()).find("readonly"), std::string::npos)
      << backend_->ErrorText();
  OtherConnection reader(dbPath_);
  EXPECT_EQ(reader.Value("select count(*) from t"), "0");
}

// Switching a rollback-journal database to WAL waits for another writer, as the busy
// timeout promises, instead of failing at once.
TEST_F(SqliteBackendTest, LogonWaitsForAWriterToFinish) {
  CreateDatabase(dbPath_, "pragma journal_mode=delete; create table t(a);");
  OtherConnection writer(dbPath_);
  ASSERT_EQ(writer.Execute("begin immediate; insert into t values(1);"), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    writer.Execute("commit");
  });
  const int rc = backend_->Open(dbPath_.c_str(), "", "");
  release.join();
  ASSERT_EQ(rc, 0) << backend_->ErrorText();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_EQ(Value("select count(*) from t"), "1");
}

TEST_F(SqliteBackendTest, SessionSettings) {
  OpenWith("create table t(a);");
  EXPECT_EQ(Value("pragma journal_mode"), "wal");
  EXPECT_EQ(Value("pragma synchronous"), "1");  // NORMAL
  EXPECT_EQ(Value("pragma foreign_keys"), "1");
  EXPECT_EQ(Value("pragma busy_timeout"), "5000");
  // WAL is a property of the file; the dictionary view is not.
  OtherConnection other(dbPath_);
  EXPECT_EQ(other.Value("pragma journal_mode"), "wal");
  EXPECT_EQ(other.Value("select count(*) from sqlite_schema where name like 'user_tab%'"), "0");
}

TEST_F(SqliteBackendTest, ForeignKeysAreEnforced) {
  OpenWith(
      "create table parent(id integer primary key);"
      "create table child(pid integer references parent(id));");
  EXPECT_EQ(backend_->Execute("insert into child values(7)"), -1);
  EXPECT_STREQ(backend_->ErrorText(), "FOREIGN KEY constraint failed");
}

TEST_F(SqliteBackendTest, CloseIsCleanAndRepeatable) {
  EXPECT_EQ(backend_->Close(), 0) << "never opened";
  OpenWith("create table t(a);");
  EXPECT_EQ(backend_->Execute("insert into t values(1)"), 0);
  EXPECT_EQ(backend_->Close(), 0);
  EXPECT_EQ(backend_->Close(), 0);
  EXPECT_EQ(backend_->Execute("insert into t values(2)"), -1);
  EXPECT_STREQ(backend_->ErrorText(), "not logged on");
  EXPECT_EQ(backend_->Query("select 1"), nullptr);
  // The last connection folded the log back into the file.
  EXPECT_EQ(FilesIn(dir_), Lines{"test.db"});
  EXPECT_EQ(OtherConnection(dbPath_).Value("select count(*) from t"), "1");
}

// ---- statements ----------------------------------------------------------------------------

TEST_F(SqliteBackendTest, ExecuteRunsExactlyOneStatement) {
  OpenWith("create table t(a);");
  const struct {
    const char* sql;
    const char* error;  // nullptr: runs
  } cases[] = {
      {"insert into t values(1)", nullptr},
      {"insert into t values(2);", nullptr},
      {"  insert into t values(3) ; \n\t\r\n ", nullptr},
      {"insert into t values(4); insert into t values(5)",
       "only one statement may be executed at a time"},
      {"insert into t values(4);insert into t values(5);",
       "only one statement may be executed at a time"},
      {"insert into t values(4); -- note", "only one statement may be executed at a time"},
      {"insert into t values(4); garbage", "only one statement may be executed at a time"},
      {"", "no SQL statement to execute"},
      {" \n ", "no SQL statement to execute"},
      {"-- a comment only", "no SQL statement to execute"},
  };
  for (const auto& c : cases) {
    if (c.error == nullptr) {
      EXPECT_EQ(backend_->Execute(c.sql), 0) << c.sql << ": " << backend_->ErrorText();
    } else {
      EXPECT_EQ(backend_->Execute(c.sql), -1) << c.sql;
      EXPECT_STREQ(backend_->ErrorText(), c.error) << c.sql;
    }
  }
  // Nothing of a refused text ran, not even its first statement.
  EXPECT_EQ(Rows("select a from t order by a"), (Lines{"1", "2", "3"}));

  EXPECT_EQ(backend_->Query("select 1; select 2"), nullptr);
  EXPECT_STREQ(backend_->ErrorText(), "only one statement may be executed at a time");
}

TEST_F(SqliteBackendTest, EveryExecutedStatementIsCommittedAtOnce) {
  OpenWith("create table t(a);");
  OtherConnection other(dbPath_);
  for (int i = 1; i <= 3; ++i) {
    const std::string insert = "insert into t values(" + std::to_string(i) + ")";
    ASSERT_EQ(backend_->Execute(insert.c_str()), 0) << backend_->ErrorText();
    EXPECT_EQ(other.Value("select count(*) from t"), std::to_string(i));
    // No write transaction is left open: the other connection can write without waiting.
    EXPECT_EQ(other.Execute("insert into t values(-1); delete from t where a = -1"), SQLITE_OK);
  }
}

TEST_F(SqliteBackendTest, FailedStatementGivesSqliteMessageAndChangesNothing) {
  OpenWith("create table t(a primary key); insert into t values(1);");
  EXPECT_EQ(backend_->Execute("insert into t values(1)"), -1);
  EXPECT_STREQ(backend_->ErrorText(), "UNIQUE constraint failed: t.a");
  EXPECT_EQ(backend_->Execute("insert into nope values(1)"), -1);
  EXPECT_STREQ(backend_->ErrorText(), "no such table: nope");
  EXPECT_EQ(backend_->Execute("insert into t values(2"), -1);
  EXPECT_STREQ(backend_->ErrorText(), "incomplete input");
  EXPECT_EQ(backend_->Execute("select a from t"), 0) << "rows are stepped over";
  EXPECT_EQ(Rows("select a from t"), Lines{"1"});
}

// A trial's savepoints, kept prepared: each runs as Execute runs it, again and again, its
// failure told as Execute tells it, past the slots kept and across a new logon.
TEST_F(SqliteBackendTest, KeptStatementsRunAsExecuteRunsThem) {
  OpenWith("create table t(a primary key);");
  static const char Mark[] = "SAVEPOINT m";
  static const char Undo[] = "ROLLBACK TO SAVEPOINT m";
  static const char Forget[] = "RELEASE SAVEPOINT m";
  EXPECT_EQ(backend_->ExecuteKept(Undo), -1);
  EXPECT_STREQ(backend_->ErrorText(), "no such savepoint: m");
  ASSERT_EQ(backend_->Execute("BEGIN"), 0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(backend_->ExecuteKept(Mark), 0) << backend_->ErrorText();
    const std::string insert = "insert into t values(" + std::to_string(i % 2) + ")";
    if (backend_->Execute(insert.c_str()) != 0) {
      EXPECT_STREQ(backend_->ErrorText(), "UNIQUE constraint failed: t.a");
      ASSERT_EQ(backend_->ExecuteKept(Undo), 0) << backend_->ErrorText();
    }
    ASSERT_EQ(backend_->ExecuteKept(Forget), 0) << backend_->ErrorText();
  }
  // More texts than it keeps: the others run from their text.
  static const char* const More[] = {"SAVEPOINT a", "SAVEPOINT b", "SAVEPOINT c", "SAVEPOINT d",
                                     "SAVEPOINT e"};
  for (const char* sql : More) EXPECT_EQ(backend_->ExecuteKept(sql), 0) << sql;
  ASSERT_EQ(backend_->Execute("COMMIT"), 0) << "nothing kept holds the transaction open";
  EXPECT_EQ(Rows("select a from t order by a"), (Lines{"0", "1"}));
  ASSERT_EQ(backend_->Close(), 0);
  EXPECT_EQ(backend_->ExecuteKept(Mark), -1);
  EXPECT_STREQ(backend_->ErrorText(), "not logged on");
  ASSERT_EQ(backend_->Open(dbPath_.c_str(), "", ""), 0) << backend_->ErrorText();
  EXPECT_EQ(backend_->ExecuteKept(Mark), 0) << backend_->ErrorText();
  EXPECT_EQ(backend_->ExecuteKept(Forget), 0) << backend_->ErrorText();
}

TEST_F(SqliteBackendTest, ErrorTextNeverEndsInLineFeed) {
  OpenWith(
      "create table t(a);"
      "create trigger refuse before insert on t begin select raise(abort, 'refused\n\n'); end;");
  EXPECT_EQ(backend_->Execute("insert into t values(1)"), -1);
  EXPECT_STREQ(backend_->ErrorText(), "refused");
  EXPECT_EQ(backend_->Query("insert into t values(1) returning a"), nullptr);
  EXPECT_STREQ(backend_->ErrorText(), "refused");
}

TEST_F(SqliteBackendTest, QueryCopiesEveryRowWithNullAsEmpty) {
  OpenWith("create table t(a, b); insert into t values('x', null), (2, 3.5);");
  std::unique_ptr<ResultRows> rows = backend_->Query("select a, b from t order by rowid");
  ASSERT_NE(rows, nullptr) << backend_->ErrorText();
  EXPECT_EQ(rows->FieldCount(), 2);
  ASSERT_FALSE(rows->AtEnd());
  EXPECT_STREQ(rows->Field(0), "x");
  EXPECT_STREQ(rows->Field(1), "");
  EXPECT_STREQ(rows->Field(2), "");
  EXPECT_STREQ(rows->Field(-1), "");
  rows->Next();
  ASSERT_FALSE(rows->AtEnd());
  EXPECT_STREQ(rows->Field(0), "2");
  EXPECT_STREQ(rows->Field(1), "3.5");
  rows->Next();
  EXPECT_TRUE(rows->AtEnd());
  EXPECT_STREQ(rows->Field(0), "");
  rows->Next();
  EXPECT_TRUE(rows->AtEnd());

  rows = backend_->Query("select a, b from t where 0");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->FieldCount(), 2);
  EXPECT_TRUE(rows->AtEnd());

  EXPECT_EQ(backend_->Query("select * from nope"), nullptr);
  EXPECT_STREQ(backend_->ErrorText(), "no such table: nope");
}

// ---- to_date -------------------------------------------------------------------------------

// A query of to_date on an SQL expression; quote() shows NULL apart from text.
std::string ToDateQuery(const std::string& value, const std::string& mask = Mask) {
  return "select quote(to_date(" + value + ", '" + mask + "'))";
}

class SqliteToDateTest : public SqliteBackendTest {
 protected:
  void SetUp() override {
    SqliteBackendTest::SetUp();
    OpenWith("create table d(id, at date);");
  }

  // The error text of to_date on a literal, or "ran" when it gave a value.
  std::string Failure(const std::string& value, const std::string& mask = Mask) {
    return backend_->Query(ToDateQuery("'" + value + "'", mask).c_str()) ? "ran"
                                                                         : backend_->ErrorText();
  }
};

TEST_F(SqliteToDateTest, ReadsTheMaskFormsIntoSqliteDateText) {
  const struct {
    const char* value;   // an SQL expression
    const char* result;  // as quote() shows it
  } cases[] = {
      {"'2024/1/5 7:03'", "'2024-01-05 07:03:00'"},
      {"'2024/01/05 07:03:09'", "'2024-01-05 07:03:09'"},
      {"'2024/12/31 23:59:59'", "'2024-12-31 23:59:59'"},
      {"'2024/01/01 0:0:0'", "'2024-01-01 00:00:00'"},
      {"'2024/6/7 8'", "'2024-06-07 08:00:00'"},
      {"'2024/02/29'", "'2024-02-29 00:00:00'"},
      {"'2000/02/29'", "'2000-02-29 00:00:00'"},
      {"'0001/01/01'", "'0001-01-01 00:00:00'"},
      {"'9999/12/31 23:59:59'", "'9999-12-31 23:59:59'"},
      {"'2000/02/29 00:00:00'", "'2000-02-29 00:00:00'"},
      {"'0001/01/01 00:00:00'", "'0001-01-01 00:00:00'"},
      // Any one separator character, and blanks around the value and its separators.
      {"'2024-01-01'", "'2024-01-01 00:00:00'"},
      {"' 2024/01/01'", "'2024-01-01 00:00:00'"},
      {"'2024/01/01 '", "'2024-01-01 00:00:00'"},
      {"'2024/01/01  10:00'", "'2024-01-01 10:00:00'"},
      {"'2024/01/01' || char(9) || '10'", "'2024-01-01 10:00:00'"},
      // The same in the mask's full widths, read on its shortest way.
      {"'2024-01-05 07:03:09'", "'2024-01-05 07:03:09'"},
      {"'2024.01.05-07''03:09'", "'2024-01-05 07:03:09'"},
      {"'2024/01/05' || char(9) || '07 03 09'", "'2024-01-05 07:03:09'"},
      {"''", "NULL"},
      {"NULL", "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(ToDateQuery(c.value)), c.result) << c.value;
  // The result is text that SQLite's own date functions take as it is.
  EXPECT_EQ(Value("select datetime(to_date('2024/1/5 7:03', '" + std::string(Mask) + "'))"),
            "2024-01-05 07:03:00");
}

TEST_F(SqliteToDateTest, RefusesDatesAndTimesThatDoNotExist) {
  for (const char* value :
       {"2023/02/29", "1900/02/29", "2024/13/01", "2024/00/10", "2024/01/00", "2024/04/31",
        "2024/01/32", "0000/01/01", "2024/01/01 24:00:00", "2024/01/01 23:60",
        "2024/01/01 23:59:60",
        // The same in the mask's exact shape.
        "2023/02/29 00:00:00", "1900/02/29 12:00:00", "2024/13/01 00:00:00", "2024/00/10 00:00:00",
        "2024/04/31 00:00:00", "0000/01/01 00:00:00", "2024/01/01 23:60:00", "2024/01/01 23:59:60",
        "2023-02-29 10:00:00", "2024-01-01 24:00:00"}) {
    EXPECT_EQ(Failure(value), "to_date: '" + std::string(value) + "' is not a valid date and time");
  }
}

TEST_F(SqliteToDateTest, RefusesTextNotInTheMaskForm) {
  for (const char* value : {"24/01/01", "202/01/01", "20245/01/01", "2024/001/01", "2024/01/01 10:",
                            "2024/01/01 10:00:", "2024/01/01 10:00:00:00", "2024/01/01 10:00:00.5",
                            "2024/01/01T10", "2024/01", "abc", "2024/01/01 100", "2024/+1/01",
                            "2024/01/01\n", "2024/01/01 10:00:0x", "2024/01/01 10:00:00\n",
                            "2024-01-05T07:03:09", "2024-01-05\n07:03:09", "2024-01-05 07:03:9x"}) {
    EXPECT_EQ(Failure(value),
              "to_date: '" + std::string(value) + "' does not match 'YYYY/MM/DD HH24:MI:SS'");
  }
}

// The masks of --date-format read (their cases in the to_date agreement test); PostgreSQL's
// other fields, quoted text and masks that leave part of the date out are not.
TEST_F(SqliteToDateTest, UnderstandsTheDateAndTimeFieldsOnly) {
  EXPECT_EQ(Failure("2024/01/01", "YYYY-MM-DD"), "ran");
  EXPECT_EQ(Failure("2024/01/01", "yyyy/mm/dd hh24:mi:ss"), "ran");
  for (const char* mask : {"YYYY/MM/DD HH24:MI:SS ", "YYYY/MM/DD HH:MI:SS", "DD-MON-YYYY",
                           "FXYYYY/MM/DD", "YYYY\"T\"MM/DD", "YYYY/MM", "YYYY/MM/DD MI:SS",
                           "YYYY/MM/DD/MM", "", " YYYY/MM/DD", "Y/MM/DD"}) {
    EXPECT_EQ(Failure("2024/01/01", mask),
              "to_date: unsupported format mask '" + std::string(mask) + "'");
  }
}

TEST_F(SqliteToDateTest, InAnInsertStoresTheDateOrRefusesTheRow) {
  auto insert = [this](const char* id, const char* value) {
    const std::string sql =
        std::string("insert into d values(") + id + ", to_date('" + value + "','" + Mask + "'))";
    return backend_->Execute(sql.c_str());
  };
  EXPECT_EQ(insert("1", "2024/1/5 7:03"), 0) << backend_->ErrorText();
  EXPECT_EQ(insert("2", ""), 0) << backend_->ErrorText();
  EXPECT_EQ(insert("3", "2023/02/29"), -1);
  EXPECT_STREQ(backend_->ErrorText(), "to_date: '2023/02/29' is not a valid date and time");
  EXPECT_EQ(Rows("select id, typeof(at), at from d order by id"),
            (Lines{"1|text|2024-01-05 07:03:00", "2|null|"}));
}

// ---- the dictionary view -------------------------------------------------------------------

TEST_F(SqliteBackendTest, DictionaryShowsTheClassicDataTypes) {
  const struct {
    const char* declared;
    const char* dataType;
  } cases[] = {
      {"VARCHAR2(20)", "VARCHAR2"},
      {"varchar(10)", "VARCHAR2"},
      {"Character Varying(30)", "VARCHAR2"},
      {"character \t  varying ( 30 )", "VARCHAR2"},
      {"CHAR(1)", "CHAR"},
      {"character(2)", "CHAR"},
      {"nchar(3)", "NCHAR"},
      {"NVARCHAR2(40)", "NVARCHAR2"},
      {"text", "CLOB"},
      {"clob", "CLOB"},
      {"NUMBER(10,2)", "NUMBER"},
      {"number", "NUMBER"},
      {"numeric", "NUMBER"},
      {"decimal(8, 3)", "NUMBER"},
      {"int", "NUMBER"},
      {"INTEGER", "NUMBER"},
      {"smallint", "NUMBER"},
      {"BigInt", "NUMBER"},
      {"real", "FLOAT"},
      {"float", "FLOAT"},
      {"double", "FLOAT"},
      {"double precision", "FLOAT"},
      {"DOUBLE   PRECISION", "FLOAT"},
      {"date", "DATE"},
      {"timestamp", "TIMESTAMP(6)"},
      {"timestamp(3)", "TIMESTAMP(3)"},
      {"TIMESTAMP ( 0 )", "TIMESTAMP(0)"},
      {"blob", "BLOB"},
      {"unsigned big int", "NUMBER"},
      {"nvarchar(5)", "NVARCHAR2"},
      {"long", "LONG"},
      {"", "BLOB"},
      // By the column affinity SQLite gives the declared type: what it does with a value.
      {"NATIONAL CHARACTER(5)", "NCHAR"},
      {"national char(5)", "NCHAR"},
      {"VARYING CHARACTER(10)", "VARCHAR2"},
      {"nchar varying(4)", "NVARCHAR2"},
      {"native character(70)", "CHAR"},
      {"nclob", "NCLOB"},
      {"ntext", "NCLOB"},
      {"mediumtext", "CLOB"},
      {"long varchar", "VARCHAR2"},
      {"character large object", "CLOB"},
      {"string", "NUMBER"},
      {"boolean", "NUMBER"},
      {"datetime", "NUMBER"},
      {"tinyint", "NUMBER"},
      {"int8", "NUMBER"},
      {"floating point", "NUMBER"},
      {"charint", "NUMBER"},
      {"interval", "NUMBER"},
      {"longblob", "BLOB"},
      {"blob text", "CLOB"},
      {"float8", "FLOAT"},
      {"unsigned decimal(10, 5)", "NUMBER"},
  };
  std::string create = "create table types(";
  Lines expected;
  int i = 0;
  for (const auto& c : cases) {
    ++i;
    if (i > 1) create += ", ";
    create += "c" + std::to_string(i) + " " + c.declared;
    expected.push_back("C" + std::to_string(i) + "|" + c.dataType + "|" + std::to_string(i));
  }
  OpenWith(create + ");");
  // c10 after c9: the rows are in column order, not name order.
  EXPECT_EQ(Rows("select column_name,DATA_TYPE,COLUMN_ID from user_tab_columns where "
                 "table_name = upper('types')"),
            expected);

  // SQLite itself agrees on the class: it keeps '007' as text exactly in the character and
  // BLOB columns, and converts it in the others.
  std::string insert = "insert into types values(";
  for (size_t k = 0; k < std::size(cases); ++k) insert += k == 0 ? "'007'" : ",'007'";
  ASSERT_EQ(backend_->Execute((insert + ")").c_str()), 0) << backend_->ErrorText();
  i = 0;
  for (const auto& c : cases) {
    ++i;
    const std::string type(c.dataType);
    const bool keepsText = type == "VARCHAR2" || type == "CHAR" || type == "NCHAR" ||
                           type == "NVARCHAR2" || type == "CLOB" || type == "NCLOB" ||
                           type == "BLOB";
    EXPECT_EQ(Value("select typeof(c" + std::to_string(i) + ") from types"), keepsText ? "text"
                                                                             : type == "FLOAT"
                                                                                 ? "real"
                                                                                 : "integer")
        << c.declared;
  }

  // Surrounding blanks and NULL, which no declared type in the schema can carry.
  EXPECT_EQ(Value("select rowfeed_data_type('  varchar2 (20)  ')"), "VARCHAR2");
  EXPECT_EQ(Value("select rowfeed_data_type(' double  precision ')"), "FLOAT");
  EXPECT_EQ(Value("select quote(rowfeed_data_type(null))"), "'BLOB'");
}

TEST_F(SqliteBackendTest, DictionaryRowsComeInTheTablesColumnOrder) {
  OpenWith(
      "create table aaa(a int);"
      "create table emp(z int, a varchar2(10), m date, b char(1));"
      "create table zzz(b int);");
  EXPECT_EQ(Rows("select column_name,DATA_TYPE from user_tab_columns where table_name = "
                 "upper('emp')"),
            (Lines{"Z|NUMBER", "A|VARCHAR2", "M|DATE", "B|CHAR"}));
  EXPECT_EQ(Rows("select column_name,DATA_TYPE from user_tab_columns where table_name = "
                 "upper('emp') and column_name in(upper('B'),upper('A'))"),
            (Lines{"A|VARCHAR2", "B|CHAR"}));
  EXPECT_EQ(Rows("select column_name,DATA_TYPE from user_tab_columns where table_name = "
                 "upper('Emp') and column_name in(upper('M'),upper('NOPE'),upper('Z'),upper('M'))"),
            (Lines{"Z|NUMBER", "M|DATE"}));
}

TEST_F(SqliteBackendTest, DictionaryNamesAreUpperCased) {
  OpenWith("create table \"MixedCase\"(\"someCol\" text, other int);");
  EXPECT_EQ(Rows("select table_name, column_name, data_type, column_id from user_tab_columns"),
            (Lines{"MIXEDCASE|SOMECOL|CLOB|1", "MIXEDCASE|OTHER|NUMBER|2"}));
}

TEST_F(SqliteBackendTest, DictionaryListsViewsButNotSqliteTables) {
  OpenWith(
      "create table emp(id integer primary key autoincrement, name varchar2(20), hired date);"
      "insert into emp(name) values('x');"
      "create view emp_v as select hired, name from emp;");
  EXPECT_EQ(Rows("select column_name,DATA_TYPE from user_tab_columns where table_name = "
                 "upper('emp_v')"),
            (Lines{"HIRED|DATE", "NAME|VARCHAR2"}));
  EXPECT_EQ(Value("select count(*) from user_tab_columns where table_name like 'SQLITE%'"), "0");
  EXPECT_EQ(Value("select count(*) from sqlite_sequence"), "1") << "the table exists";
}

TEST_F(SqliteBackendTest, UsersOwnUserTabColumnsTableIsListedNotUsed) {
  OpenWith(
      "create table user_tab_columns(x int, y text);"
      "create table emp(b int, a int);");
  EXPECT_EQ(Rows("select column_name,DATA_TYPE from user_tab_columns where table_name = "
                 "upper('emp')"),
            (Lines{"B|NUMBER", "A|NUMBER"}));
  EXPECT_EQ(Rows("select column_name,DATA_TYPE from user_tab_columns where table_name = "
                 "upper('user_tab_columns')"),
            (Lines{"X|NUMBER", "Y|CLOB"}));
}

TEST_F(SqliteBackendTest, DictionaryOfOneTableIgnoresABrokenViewElsewhere) {
  OpenWith(
      "create table gone(a);"
      "create view stale as select a from gone;"
      "drop table gone;"
      "create table emp(a int);");
  EXPECT_EQ(Rows("select column_name,DATA_TYPE from user_tab_columns where table_name = "
                 "upper('emp')"),
            Lines{"A|NUMBER"});
}

// Whose fault a failure is, with SQLite's extended result code; each failure is told afresh.
TEST_F(SqliteBackendTest, FailureTellsWhoseFaultAndTheResultCode) {
  OpenWith("create table t(n integer primary key, c text check (c <> 'x'));");
  ASSERT_EQ(backend_->Execute("insert into t values (1, 'a')"), 0);
  struct Case {
    const char* sql;
    Blame blame;
    const char* code;
    bool readOnly;  // the connection may no longer write
  };
  const Case cases[] = {
      {"insert into t values (1, 'b')", Blame::Record, "1555", false},        // PRIMARYKEY
      {"insert into t values (2, 'x')", Blame::Record, "275", false},         // CHECK
      {"insert into t values (4, 'd'); select 1", Blame::Record, "", false},  // refused unrun
      {"insert into nowhere values (1)", Blame::Record, "1", false},          // does not prepare
      {"insert into t values (3, 'c')", Blame::Every, "8", true},             // READONLY
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.readOnly) {
      ASSERT_EQ(backend_->Execute("pragma query_only = 1"), 0);
    }
    ASSERT_NE(backend_->Execute(c.sql), 0);
    const Failure& f = backend_->LastFailure();
    EXPECT_EQ(f.blame, c.blame) << f.text;
    EXPECT_STREQ(f.code, c.code);
    EXPECT_FALSE(f.named);
  }
}

// A failed statement of a batch undoes itself alone, and CommitBatch keeps the ones before it;
// a conflict clause ROLLBACK undoes the whole batch.
TEST_F(SqliteBackendTest, BatchFailureKeepsOrRollsBackTheBatch) {
  OpenWith(
      "create table k(n integer primary key); "
      "create table r(n integer unique on conflict rollback);");
  for (const char* table : {"k", "r"}) {
    SCOPED_TRACE(table);
    const std::string ins = std::string("insert into ") + table + " values ";
    ASSERT_EQ(backend_->BeginBatch(), 0);
    ASSERT_EQ(backend_->BatchExecute((ins + "(1)").c_str()), 0);
    ASSERT_EQ(backend_->BatchExecute((ins + "(2)").c_str()), 0);
    ASSERT_NE(backend_->BatchExecute((ins + "(1)").c_str()), 0);
    EXPECT_TRUE(backend_->LastFailure().named);
    EXPECT_NE(backend_->BatchExecute((ins + "(4)").c_str()), 0) << "failed until ended";
    const bool kept = std::string(table) == "k";
    EXPECT_EQ(backend_->LastFailure().keptOpen, kept);
    if (kept) {
      EXPECT_EQ(backend_->CommitBatch(), 0) << backend_->ErrorText();
      EXPECT_EQ(backend_->SettleBatches(), 0);
    } else {
      EXPECT_EQ(backend_->RollbackBatches(), 0) << backend_->ErrorText();
    }
    EXPECT_EQ(Value(std::string("select count(*) from ") + table), kept ? "2" : "0");
  }
  // Numbered over the connection's life, one number per call.
  ASSERT_EQ(backend_->BeginBatch(), 0);
  ASSERT_NE(backend_->BatchExecute("insert into k values (2)"), 0);
  EXPECT_EQ(backend_->LastFailure().statement, 9);
  EXPECT_EQ(backend_->RollbackBatches(), 0);
  EXPECT_EQ(backend_->Execute("insert into k values (3)"), 0) << "back in autocommit";
}

}  // namespace
}  // namespace rowfeed::client
