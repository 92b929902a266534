// What every backend owes the layer above it (db/client/backend.h), checked the same way on
// each: the scripted fake of the unit tests for the interface, SQLite and the PostgreSQL test
// server for the session as well.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "db/client/backend.h"
#include "fake_backend.h"
#include "support.h"

namespace rowfeed::client {
namespace {

enum class Kind { Fake, SQLite, PostgreSQL };

std::string KindName(Kind k) {
  return k == Kind::Fake ? "Fake" : k == Kind::SQLite ? "SQLite" : "PostgreSQL";
}

using Rows = std::vector<std::vector<std::string>>;

class BackendContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::PostgreSQL) {
      info_ = testsupport::ReadServerInfo(ROWFEED_TEST_PG_INFO);
      if (!info_.running) {
        if (testsupport::UnderCi()) FAIL() << "PostgreSQL test server: " << info_.why;
        GTEST_SKIP() << "PostgreSQL test server: " << info_.why;
      }
    }
    table_ = "rfc" + std::to_string(getpid()) + "_t";
    switch (GetParam()) {
      case Kind::Fake:
        script_.fieldCount = 3;
        script_.rows = {{"1", "", "x"}, {"2", "y", ""}};
        db_ = testsupport::MakeFakeBackend(script_);
        ASSERT_EQ(db_->Open("", "", ""), 0);
        break;
      case Kind::SQLite: {
        const std::string file = dir_ / "c.db";
        ASSERT_EQ(system(("sqlite3 " + file + " 'pragma user_version = 1'").c_str()), 0);
        db_ = MakeSqliteBackend();
        ASSERT_EQ(db_->Open(file.c_str(), "", ""), 0) << db_->ErrorText();
        schema_ = "main.";
        break;
      }
      case Kind::PostgreSQL: {
        const std::string service = "host=" + info_.Get("PGTEST_HOST") +
                                    " port=" + info_.Get("PGTEST_PORT") +
                                    " dbname=" + info_.Get("PGTEST_DB");
        db_ = MakePostgresBackend();
        ASSERT_EQ(db_->Open(service.c_str(), info_.Get("PGTEST_USER").c_str(),
                            info_.Get("PGTEST_PASSWORD").c_str()),
                  0)
            << db_->ErrorText();
        schema_ = "public.";
        break;
      }
    }
  }
  void TearDown() override {
    if (db_ && GetParam() != Kind::Fake) {
      db_->Execute(("drop table if exists " + schema_ + table_).c_str());
    }
  }

  Rows QueryAll(const std::string& sql) {
    Rows rows;
    auto result = db_->Query(sql.c_str());
    if (!result) {
      ADD_FAILURE() << sql << ": " << db_->ErrorText();
      return rows;
    }
    for (; !result->AtEnd(); result->Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < result->FieldCount(); ++i) row.push_back(result->Field(i));
      rows.push_back(row);
    }
    return rows;
  }
  void Run(const std::string& sql) {
    ASSERT_EQ(db_->Execute(sql.c_str()), 0) << sql << ": " << db_->ErrorText();
  }
  bool real() const { return GetParam() != Kind::Fake; }

  testsupport::ServerInfo info_;
  testsupport::TempDir dir_;
  testsupport::FakeScript script_;
  std::unique_ptr<Backend> db_;
  std::string table_;
  std::string schema_;  // how the test's own SQL names the user's schema
};

// Rows are read whole, NULL and a field out of range read as "", the end stays the end, and
// the rows outlive the connection.
TEST_P(BackendContract, RowsAndTheErrorText) {
  EXPECT_STREQ(db_->ErrorText(), "");
  auto rows = db_->Query("select 1, null, 'x' union all select 2, 'y', ''");
  ASSERT_NE(rows, nullptr) << db_->ErrorText();
  ASSERT_EQ(db_->Close(), 0);
  EXPECT_EQ(rows->FieldCount(), 3);
  ASSERT_FALSE(rows->AtEnd());
  EXPECT_STREQ(rows->Field(0), "1");
  EXPECT_STREQ(rows->Field(1), "");
  EXPECT_STREQ(rows->Field(3), "");
  EXPECT_STREQ(rows->Field(-1), "");
  rows->Next();
  EXPECT_STREQ(rows->Field(1), "y");
  rows->Next();
  EXPECT_TRUE(rows->AtEnd());
  EXPECT_STREQ(rows->Field(0), "");
  rows->Next();
  EXPECT_TRUE(rows->AtEnd());

  // A failure (here also one without a connection) sets the one error text, without a line
  // feed at its end.
  script_.queryError = "no such relation";
  EXPECT_EQ(db_->Query("select * from nowhere_at_all"), nullptr);
  const std::string error = db_->ErrorText();
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error.back(), '\n');
}

// The session the program's SQL is written for.
TEST_P(BackendContract, DictionaryToDateAndLiterals) {
  if (!real()) GTEST_SKIP() << "the fake answers what its script says";
  const std::string t = schema_ + table_;
  Run("create table " + t + " (id numeric, name varchar(9), born date)");
  // The dictionary: classic type names, the table's own order, upper-case names.
  std::string shown = table_;
  for (char& c : shown) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(QueryAll("select table_name, column_name, DATA_TYPE, column_id from user_tab_columns "
                     "where table_name = upper('" +
                     table_ + "')"),
            (Rows{{shown, "ID", "NUMBER", "1"},
                  {shown, "NAME", "VARCHAR2", "2"},
                  {shown, "BORN", "DATE", "3"}}));
  // Beside the shown names, the real ones, for a name typed in double quotes.
  EXPECT_EQ(QueryAll("select real_table_name, real_column_name from user_tab_columns "
                     "where real_table_name = '" +
                     table_ + "' and real_column_name = 'name'"),
            (Rows{{table_, "name"}}));
  // to_date with the program's mask fills a date column; an impossible date is refused.
  Run("insert into " + t +
      " values (1, 'a''b\\c', to_date('2024/02/29 07:03:09', 'YYYY/MM/DD HH24:MI:SS'))");
  EXPECT_NE(db_->Execute(("insert into " + t +
                          " values (2, 'x', to_date('2023/02/29 00:00:00', "
                          "'YYYY/MM/DD HH24:MI:SS'))")
                             .c_str()),
            0);
  // A doubled apostrophe is the only escape: the backslash is an ordinary byte.
  EXPECT_EQ(QueryAll("select name from " + t), (Rows{{"a'b\\c"}}));
  // One statement per call: a second is refused before any of it runs.
  EXPECT_NE(db_->Execute(("insert into " + t + " values (3, 'y', null); delete from " + t).c_str()),
            0);
  EXPECT_EQ(QueryAll("select count(*) from " + t), (Rows{{"1"}}));
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, BackendContract,
                         ::testing::Values(Kind::Fake, Kind::SQLite, Kind::PostgreSQL),
                         [](const auto& info) { return KindName(info.param); });

}  // namespace
}  // namespace rowfeed::client
