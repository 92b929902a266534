// After a reject the rest of its batch runs again in the form its first try had, its values
// bound: every class of value lands as a statement at a time lands it, before and after the
// rejected records, in the same batch and across batches.
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

class RejectRerun : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(RejectRerun, ValuesAfterARejectLandAsOneStatementAtATime) {
  TempDir dir;
  Target db(GetParam(), dir);
  const std::string t = db.Name("rr");
  db.Create(t, "ID NUMBER PRIMARY KEY, T VARCHAR2(20), N NUMBER, R NUMBER(9,2), D DATE");
  // A row trigger keeps PostgreSQL's batches in statements (COPY takes no such table).
  const std::string f = t + "_f";
  if (db.pg()) {
    db.Exec("create function " + f +
            "() returns trigger language plpgsql as $$ begin return new; end $$;");
    db.Exec("create trigger " + f + " before insert on " + t + " for each row execute function " +
            f + "();");
  }
  // Records 3, 6 and 7 repeat a key; each value class shows up before and after them: text
  // with an apostrophe, empty fields (NULL), leading zeros, an integer beyond 64 bits, a
  // decimal, a date.
  WriteFile(dir / "in.csv",
            "1,O'Brien,007,1.50,2003-11-25 14:07:59\n"
            "2,,-12,,2000-01-01 00:00:00\n"
            "1,dup,1,1,2001-01-01 00:00:00\n"
            "4,plain,123456789012345678901234,0.05,\n"
            "5,x'y,,99.99,1999-12-31 23:59:59\n"
            "2,dup,2,2,\n"
            "4,dup,3,3,\n"
            "8,last,+42,-0.5,2024-02-29 12:00:00\n"
            "9,,0010,10,\n");
  const std::string select =
      db.pg() ? "select ID, T, N, R, " + db.DateText("D") + " from " + t + " order by 1;"
              : "select quote(ID), quote(T), quote(N), typeof(N), quote(R), typeof(R), quote(D) "
                "from " +
                    t + " order by 1;";
  struct Run {
    Result r;
    std::string rows, log, bad;
  };
  auto load = [&](const std::string& every) {
    db.Exec("delete from " + t + ";");
    unlink((dir / "rowfeed.bad").c_str());
    unlink((dir / "rowfeed.err").c_str());
    std::vector<std::string> args = {"--max-errors=5", every};
    for (const std::string& a : db.Args(t, "all")) args.push_back(a);
    Run run;
    run.r = RunRowfeed(dir.path(), args);
    run.rows = db.Query(select);
    run.log = ReadFile(dir / "rowfeed.log").value_or("<none>");
    run.bad = ReadFile(dir / "rowfeed.bad").value_or("<none>");
    return run;
  };
  const Run one = load("--commit-every=1");
  EXPECT_EQ(one.r.exitCode, 2) << Describe(one.r);
  EXPECT_EQ(one.bad, "1,dup,1,1,2001-01-01 00:00:00\n2,dup,2,2,\n4,dup,3,3,\n");
  for (const char* every : {"--commit-every=4", "--commit-every=100"}) {
    SCOPED_TRACE(every);
    const Run batched = load(every);
    EXPECT_EQ(batched.r.out, one.r.out) << Describe(batched.r);
    EXPECT_EQ(batched.r.exitCode, 2);
    EXPECT_EQ(batched.rows, one.rows);
    EXPECT_EQ(batched.log, one.log);
    EXPECT_EQ(batched.bad, one.bad);
  }
  if (db.pg()) db.Exec("drop table " + t + "; drop function " + f + "();");
}

INSTANTIATE_TEST_SUITE_P(Engines, RejectRerun,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

}  // namespace
}  // namespace e2e
