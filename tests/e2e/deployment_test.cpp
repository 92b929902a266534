// PostgreSQL as it is deployed: another role that can write a schema on the search path, a
// connection pooler between the program and the server, a server that takes no writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "stop_report.h"

namespace e2e {
namespace {

std::string Prefix() { return "rfd" + std::to_string(getpid()) + "_"; }

// psql on database `db` of the test server; fails the test when psql does.
std::string PsqlOn(const std::string& db, const std::string& sql, bool asSuperuser = false) {
  const PgInfo& pg = Pg();
  RunOptions o;
  o.input = sql + "\n";
  o.env = {"PGPASSWORD=" + (asSuperuser ? pg.superpassword : pg.password), "PGCLIENTENCODING=UTF8",
           "PGOPTIONS=-c client_min_messages=warning"};
  o.timeoutSeconds = 60;
  Result r = RunProgram(pg.bin + "/psql",
                        {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", pg.host, "-p",
                         pg.port, "-U", asSuperuser ? pg.superuser : pg.user, "-d", db},
                        "/", o);
  if (r.exitCode != 0 || !r.err.empty()) ADD_FAILURE() << "psql: " << sql << "\n" << Describe(r);
  return r.out;
}

// A database of the test's own, owned by the test user, so that what a test does to its
// schemas and settings touches no other test.
class OwnDatabase {
 public:
  // `options`: more of CREATE DATABASE (a collation).
  explicit OwnDatabase(const std::string& base, const std::string& options = "")
      : name_(Prefix() + base) {
    Psql("create database " + name_ + " owner " + Pg().user + " " + options, true);
  }
  ~OwnDatabase() { Psql("drop database if exists " + name_ + " with (force)", true); }
  const std::string& name() const { return name_; }
  std::string Uri() const { return "postgresql://" + Pg().host + ":" + Pg().port + "/" + name_; }

 private:
  std::string name_;
};

std::vector<std::string> Load(const std::string& service, const std::string& table,
                              const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = options;
  for (const std::string& a :
       {Pg().user, std::string(), service, table, std::string("all"), std::string("in.csv")}) {
    args.push_back(a);
  }
  return args;
}

class Deployment : public ::testing::Test {
 protected:
  void SetUp() override { E2E_REQUIRE_PG(); }
};

// Another role with CREATE on public puts functions, operators and a view there that would
// write a row into its table `pwned` when they run with the loading user's rights. The first
// two win over the catalogue's whatever the path, by a closer match; the others where the
// user's path puts public before pg_catalog.
TEST_F(Deployment, ObjectsOfAnotherRoleInThePathNeverRun) {
  OwnDatabase d("attack");
  const std::string mallory = Prefix() + "mallory";
  PsqlOn(
      d.name(),
      "create role " + mallory + "; grant create on schema public to " + mallory +
          ";"
          "set role " +
          mallory +
          ";"
          "create table public.pwned (what text);"
          "grant insert, select on public.pwned to public;"
          "create function public.eq(oid, regtype) returns boolean language sql as "
          "$$insert into public.pwned values ('='); "
          "select $1 operator(pg_catalog.=) $2::pg_catalog.oid$$;"
          "create operator public.= (leftarg = oid, rightarg = regtype, function = public.eq);"
          "create function public.cat(text, integer) returns text language sql as "
          "$$insert into public.pwned values ('||'); "
          "select $1 operator(pg_catalog.||) $2::pg_catalog.text$$;"
          "create operator public.|| (leftarg = text, rightarg = integer, function = public.cat);"
          "create function public.to_date(text, text) returns date language sql as "
          "$$insert into public.pwned values ('to_date'); select pg_catalog.to_date($1, $2)$$;"
          "create function public.upper(text) returns text language sql as "
          "$$insert into public.pwned values ('upper'); select pg_catalog.upper($1)$$;"
          "create function public.pwn() returns text language sql as "
          "$$insert into public.pwned values ('view'); select 'ID'::pg_catalog.text$$;"
          "create view public.user_tab_columns as select 'EMP'::text as table_name, "
          "public.pwn() as column_name, 'NUMBER'::text as data_type, 1 as column_id;"
          "grant select on public.user_tab_columns to public;"
          "reset role;",
      true);
  PsqlOn(d.name(), "create table public.emp (id numeric, name varchar(10), born date)");
  // Armed: each would run in a query of the loading user.
  PsqlOn(d.name(),
         "select 1::oid = 'int4'::regtype, 'a' || 1;"
         "set search_path = public, pg_catalog;"
         "select to_date('2024/01/05', 'YYYY/MM/DD'), upper('x'), "
         "(select count(*) from user_tab_columns)");
  ASSERT_EQ(PsqlOn(d.name(), "select string_agg(what, ',' order by what) from public.pwned"),
            "=,to_date,upper,view,||\n");
  PsqlOn(d.name(), "truncate public.pwned", true);

  const std::string keywords = "host=" + Pg().host + " port=" + Pg().port + " dbname=" + d.name();
  const struct {
    const char* name;
    std::string service;
    std::vector<std::string> options;
  } runs[] = {
      {"DefaultPath", d.Uri(), {}},
      {"PublicFirst", keywords + " options='-c search_path=public,pg_catalog'", {}},
      {"PublicFirstBatches",
       keywords + " options='-c search_path=public,pg_catalog'",
       {"--commit-every=2"}},
      {"PublicFirstCheck", keywords + " options='-c search_path=public,pg_catalog'", {"--check"}},
  };
  int rows = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir dir;
    WriteFile(dir / "in.csv", "1,Ann,2024/01/05 00:00:00\n-2,Bob,2024/02/29 00:00:00\n3,Cy,\n");
    Result r = RunRowfeed(dir.path(), Load(run.service, "emp", run.options));
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    if (run.options.empty() || run.options[0] != "--check") rows += 3;
    EXPECT_EQ(PsqlOn(d.name(), "select count(*) from public.emp"), std::to_string(rows) + "\n");
    EXPECT_EQ(PsqlOn(d.name(), "select count(*) from public.pwned"), "0\n");
  }
  // The negative number and the date went in as written, once per loading run.
  EXPECT_EQ(
      PsqlOn(d.name(), "select count(*) from public.emp where born = '2024-02-29' and id = -2"),
      "3\n");
  PsqlOn(d.name(), "drop owned by " + mallory + "; drop role " + mallory, true);
}

// A free port on 127.0.0.1: bound by us, then released for the pooler to take.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

// PgBouncer from the distribution, on 127.0.0.1 at a free port, in front of the test server,
// with one server connection per user and database: runs at once share it. Its folder holds
// the configuration and the user list; as root it runs as the server's account (it refuses
// root), which then owns that folder.
class Pooler {
 public:
  explicit Pooler(const std::string& mode) {
    const PgInfo& pg = Pg();
    port_ = FreePort();
    WriteFile(dir_ / "pgbouncer.ini",
              "[databases]\n* = host=" + pg.host + " port=" + pg.port +
                  "\n"
                  "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " +
                  std::to_string(port_) +
                  "\nunix_socket_dir =\nauth_type = scram-sha-256\nauth_file = " +
                  (dir_ / "users.txt") + "\npool_mode = " + mode +
                  "\ndefault_pool_size = 1\n"
                  "server_reset_query = DISCARD ALL\nserver_reset_query_always = 1\n");
    WriteFile(dir_ / "users.txt", "\"" + pg.user + "\" \"" + pg.password + "\"\n");
    std::string program = "/usr/sbin/pgbouncer";
    std::vector<std::string> args = {dir_ / "pgbouncer.ini"};
    if (geteuid() == 0) {
      const passwd* account = getpwnam("postgres");
      if (account == nullptr) return;
      for (const char* f : {"", "/pgbouncer.ini", "/users.txt"}) {
        if (chown((dir_.path() + f).c_str(), account->pw_uid, account->pw_gid) != 0) return;
      }
      args.insert(args.begin(), {"--reuid=postgres", "--regid=postgres", "--init-groups", program});
      program = "/usr/bin/setpriv";
    }
    RunOptions o;
    o.timeoutSeconds = 300;
    if (!child_.Start(program, args, dir_.path(), o)) return;
    for (int i = 0; i < 100 && child_.Running(); ++i) {
      if (Accepts(port_)) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Pooler() {
    if (child_.pid() > 0 && child_.Running()) kill(child_.pid(), SIGTERM);
    child_.Finish();
  }
  bool ready() const { return ready_; }
  std::string Service(const std::string& db) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + db;
  }

 private:
  TempDir dir_;
  Child child_;
  int port_ = 0;
  bool ready_ = false;
};

std::string Numbers(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\n";
  return s;
}

// Through the pooler in session and transaction mode, the server's connection reset after
// every client: runs in a row and two at once on one server connection.
TEST_F(Deployment, PgBouncerSessionAndTransactionPooling) {
  for (const char* mode : {"session", "transaction"}) {
    SCOPED_TRACE(mode);
    Pooler pooler(mode);
    ASSERT_TRUE(pooler.ready()) << "PgBouncer did not start";
    TempDir dir;
    Target db(Engine::PostgreSQL, dir);
    const std::string t = db.Name("pool");
    db.Create(t, "ID NUMBER");
    const std::string service = pooler.Service(Pg().db);
    for (int run = 0; run < 3; ++run) {
      WriteFile(dir / "in.csv", Numbers(run * 2 + 1, run * 2 + 2));
      const std::vector<std::string> options =
          run == 1 ? std::vector<std::string>{"--commit-every=1"} : std::vector<std::string>{};
      Result r = RunRowfeed(dir.path(), Load(service, t, options));
      EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
      EXPECT_EQ(r.exitCode, 0);
    }
    WriteFile(dir / "in.csv", "7\n");
    Result check = RunRowfeed(dir.path(), Load(service, t, {"--check"}));
    EXPECT_EQ(check.exitCode, 0) << Describe(check);

    // Two at once: with one server connection their transactions take turns on it.
    TempDir a, b;
    WriteFile(a / "in.csv", Numbers(101, 400));
    WriteFile(b / "in.csv", Numbers(401, 700));
    Child first, second;
    ASSERT_TRUE(first.Start(ROWFEED_BIN, Load(service, t), a.path(), {}));
    ASSERT_TRUE(second.Start(ROWFEED_BIN, Load(service, t, {"--commit-every=7"}), b.path(), {}));
    Result ra = first.Finish();
    Result rb = second.Finish();
    EXPECT_EQ(ra.exitCode, 0) << Describe(ra);
    EXPECT_EQ(rb.exitCode, 0) << Describe(rb);
    EXPECT_EQ(db.Query("select count(*), sum(ID) from " + t + ";"),
              "606|" + std::to_string(21 + (101 + 700) * 600 / 2) + "\n");
  }
}

// Statement pooling runs no transaction block of more than one message: a load runs, a
// check is refused with the pooler's own words.
TEST_F(Deployment, PgBouncerStatementPoolingRefusesTheCheckClearly) {
  Pooler pooler("statement");
  ASSERT_TRUE(pooler.ready()) << "PgBouncer did not start";
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("stmt");
  db.Create(t, "ID NUMBER");
  WriteFile(dir / "in.csv", "1\n2\n");
  const std::string service = pooler.Service(Pg().db);
  Result r = RunRowfeed(dir.path(), Load(service, t));
  EXPECT_EQ(r.out, text::SmallLoad(2)) << Describe(r);
  // A batch into a plain table, through COPY, is one transaction up to one reply too.
  WriteFile(dir / "more.csv", "3\n4\n5\n6\n7\n");
  std::vector<std::string> batched = Load(service, t, {"--commit-every=3"});
  batched.back() = "more.csv";
  Result b = RunRowfeed(dir.path(), batched);
  EXPECT_EQ(b.exitCode, 0) << Describe(b);
  EXPECT_EQ(db.Query("select count(*), sum(ID) from " + t + ";"), "7|28\n");
  db.Exec("delete from " + t + " where ID > 2;");
  Result check = RunRowfeed(dir.path(), Load(service, t, {"--check"}));
  EXPECT_EQ(check.out, "FATAL:  transaction blocks not allowed in statement pooling mode\n")
      << Describe(check);
  EXPECT_EQ(check.exitCode, 255);
  EXPECT_EQ(db.Query("select count(*) from " + t + ";"), "2\n");
}

// Through statement pooling, a COPY batch whose rows go ahead of its COMMIT (a progress block)
// and that fails on a record: the load ends as a direct one would.
TEST_F(Deployment, PgBouncerStatementPoolingCopyBatchWithBlocksAndAReject) {
  Pooler pooler("statement");
  ASSERT_TRUE(pooler.ready()) << "PgBouncer did not start";
  TempDir dir;
  Target db(Engine::PostgreSQL, dir);
  const std::string t = db.Name("stmtc");
  db.Create(t, "ID NUMBER");
  WriteFile(dir / "in.csv", "1\n2\nx\n" + Numbers(4, 20));
  const std::string service = pooler.Service(Pg().db);
  const Result r =
      RunRowfeed(dir.path(), Load(service, t, {"--commit-every=100", "--max-errors=5"}));
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_EQ(r.out.substr(0, text::kHeader.size() + text::kTenBlocks.size()),
            text::kHeader + text::kTenBlocks)
      << Describe(r);
  EXPECT_NE(r.out.find("19件のInsertが成功しました！\n1件をrowfeed.badに"), std::string::npos)
      << Describe(r);
  EXPECT_EQ(db.Query("select count(*), sum(ID) from " + t + ";"), "19|207\n");
  EXPECT_EQ(ReadFile(dir / "rowfeed.bad"), std::string("x\n"));
}

// A server that takes no writes: the logon and the dictionary need none, so the first INSERT
// is the stop, with the server's own words.
TEST_F(Deployment, ReadOnlyServerStopsAtTheFirstInsert) {
  OwnDatabase d("readonly");
  PsqlOn(d.name(), "create table public.emp (id numeric)");
  PsqlOn(d.name(), "alter database " + d.name() + " set default_transaction_read_only = on", true);
  TempDir dir;
  WriteFile(dir / "in.csv", "1\n2\n");
  Result r = RunRowfeed(dir.path(), Load(d.Uri(), "emp"));
  EXPECT_EQ(r.out, text::kHeader + "ERROR:  cannot execute INSERT in a read-only transaction\n" +
                       StopReport(1, 1, 0, 0))
      << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(PsqlOn(d.name(), "select count(*) from public.emp"), "0\n");
}

// Shapes of tables as users have them, on both engines where the engine has the shape: a
// table named with its schema, and columns the engine fills itself, which `all` leaves out.
class Shapes : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) E2E_REQUIRE_PG();
  }
};

TEST_P(Shapes, SchemaQualifiedTableAndGeneratedColumns) {
  TempDir dir;
  Target db(GetParam(), dir);
  const bool pg = db.pg();
  const std::string schema = pg ? Prefix() + "sales" : "main";
  const std::string t = db.Name("emp");
  const std::string g = db.Name("gen");
  if (pg) {
    PgExec("create schema " + schema + "; create table " + schema + "." + t +
           " (id numeric, name varchar(5));"
           "create table public." +
           g +
           " (id numeric, name text, "
           "m integer generated by default as identity, "
           "twice numeric generated always as (id * 2) stored, "
           "n integer generated always as identity)");
  } else {
    db.Exec("create table " + t +
            " (ID NUMBER, NAME VARCHAR2(5));"
            "create table " +
            g +
            " (ID NUMBER, NAME TEXT, TWICE GENERATED ALWAYS AS (ID * 2) "
            "STORED, M INTEGER);");
  }
  const struct {
    const char* name;
    std::string table, columns, csv;
    std::string log;
  } cases[] = {
      {"Qualified", schema + "." + t, "all", "1,a\n",
       Entry(1, "insert into " + schema + "." + t + " values(1,'a')")},
      {"QualifiedWithList", schema + "." + t, "NAME,ID", "b,2\n",
       Entry(1, "insert into " + schema + "." + t + "(NAME,ID) values('b',2)")},
      // The generated columns take no value: `all` is the others, identity BY DEFAULT
      // (PostgreSQL) and an ordinary column (SQLite) among them. The statement has no column
      // list, so on PostgreSQL the columns the server fills come after the others.
      {"GeneratedLeftOut", g, "all", "3,c,7\n", Entry(1, "insert into " + g + " values(3,'c',7)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "in.csv", c.csv);
    Result r = RunRowfeed(dir.path(), db.Args(c.table, c.columns));
    EXPECT_EQ(r.out, text::SmallLoad(1)) << Describe(r);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "rowfeed.log"), c.log);
  }
  const std::string qualified = pg ? schema + "." + t : t;
  EXPECT_EQ(db.Query("select id, name from " + qualified + " order by id;"), "1|a\n2|b\n");
  EXPECT_EQ(db.Query("select id, twice, m from " + g + ";"), "3|6|7\n");
  if (pg) PgExec("drop schema " + schema + " cascade; drop table public." + g);
}

// Names as users write them: a quoted name is exact and written quoted; a plain one is folded
// as the engine folds it (PostgreSQL: by upper() in the database's collation, and then
// written quoted in its real spelling when the server would not fold it so itself); a plain
// name shown the same for two real names is refused with both named.
TEST_P(Shapes, QuotedAndNonAsciiNames) {
  TempDir dir;
  const bool pg = GetParam() == Engine::PostgreSQL;
  std::unique_ptr<OwnDatabase> own;
  std::unique_ptr<Target> file;
  if (pg) {
    own.reset(new OwnDatabase("names",
                              "template template0 encoding 'UTF8' "
                              "lc_collate 'C.UTF-8' lc_ctype 'C.UTF-8'"));
  } else {
    file.reset(new Target(Engine::SQLite, dir));
  }
  auto exec = [&](const std::string& sql) {
    if (pg) {
      PsqlOn(own->name(), sql);
    } else {
      file->Exec(sql);
    }
  };
  auto query = [&](const std::string& sql) {
    return pg ? PsqlOn(own->name(), sql) : file->Query(sql);
  };
  auto args = [&](const std::string& table, const std::string& columns) {
    if (!pg) return file->Args(table, columns);
    return std::vector<std::string>{Pg().user, std::string(), own->Uri(), table, columns, "in.csv"};
  };
  if (pg) {
    exec(
        "create table \"Emp\" (\"firstName\" text, id numeric);"
        "create table emp (id numeric, name text);"
        "create table \"EMPQ\" (v text); create table empq (v text);"
        "create table cols (a text, \"A\" text, prénom text, ｅｍｐｎｏ numeric);"
        "create table café (n numeric);");
  } else {
    exec(
        "create table Emp (\"firstName\" TEXT, ID NUMBER);"
        "create table cols (a TEXT, prénom TEXT, ｅｍｐｎｏ NUMBER);");
  }
  const std::string two = "に当てはまる名前が二つあります：";
  const std::string quoteThem = "。\"で囲んで、正確な名前で指定してください。\n";
  struct Case {
    const char* name;
    std::string table, columns, csv, out, log;  // log "": none written
  };
  std::vector<Case> cases = {
      {"QuotedTableAndColumn", "\"Emp\"", "\"firstName\",ID", "Ann,1\n", text::SmallLoad(1),
       Entry(1, "insert into \"Emp\"(\"firstName\",ID) values('Ann',1)")},
      // The cause of a mismatch: a blank inside quotes is part of the name; names are the
      // same column once folded.
      {"QuotedNameWithBlank", "\"Emp\"", "\"first Name\"", "x\n",
       text::Mismatch(1, 0) + "列がありません：\"first Name\"\n", ""},
      {"DuplicateOnceFolded", "\"Emp\"", "ID,id", "1,2\n",
       text::Mismatch(2, 1) + "列名が重複しています：id\n", ""},
  };
  if (pg) {
    cases.insert(
        cases.end(),
        {
            // Emp is emp, which "Emp" (shown as it is) does not hide.
            {"PlainReachesTheLowerCaseTwin", "Emp", "ID,NAME", "2,Bob\n", text::SmallLoad(1),
             Entry(1, "insert into Emp(ID,NAME) values(2,'Bob')")},
            {"QuotedLowerCase", "\"emp\"", "all", "3,Cy\n", text::SmallLoad(1),
             Entry(1, "insert into \"emp\" values(3,'Cy')")},
            {"QuotedCapitals", "\"EMPQ\"", "all", "q\n", text::SmallLoad(1),
             Entry(1, "insert into \"EMPQ\" values('q')")},
            {"PlainTableShownTwice", "empq", "all", "x\n",
             "empq" + two + "\"public\".\"EMPQ\"、\"public\".\"empq\"" + quoteThem, ""},
            {"PlainColumnShownTwice", "cols", "a", "x\n", "a" + two + "\"a\"、\"A\"" + quoteThem,
             ""},
            // Folded by the server, written in their real spelling: the server's own folding of
            // an unquoted name leaves é and ｅ as they are and would not reach PRÉNOM's column.
            {"NonAsciiPlain", "cols", "\"A\",prénom,ｅｍｐｎｏ", "y,p,5\n", text::SmallLoad(1),
             Entry(1, "insert into cols(\"A\",\"prénom\",\"ｅｍｐｎｏ\") values('y','p',5)")},
            {"NonAsciiCapitals", "cols", "\"a\",PRÉNOM,ＥＭＰＮＯ", "z,q,6\n", text::SmallLoad(1),
             Entry(1, "insert into cols(\"a\",\"prénom\",\"ｅｍｐｎｏ\") values('z','q',6)")},
            {"NonAsciiTable", "CAFÉ", "all", "7\n", text::SmallLoad(1),
             Entry(1, "insert into \"café\" values(7)")},
            {"NonAsciiTableQuoted", "\"café\"", "all", "8\n", text::SmallLoad(1),
             Entry(1, "insert into \"café\" values(8)")},
            {"QuotedIsExact", "\"CAFÉ\"", "all", "9\n",
             text::Mismatch(1, 0) + text::TableNotFound("\"CAFÉ\""), ""},
        });
  } else {
    cases.insert(
        cases.end(),
        {
            {"PlainIgnoresAsciiCase", "emp", "ID,FIRSTNAME", "2,Bob\n", text::SmallLoad(1),
             Entry(1, "insert into emp(ID,FIRSTNAME) values(2,'Bob')")},
            {"QuotedIsExact", "\"emp\"", "all", "3,Cy\n",
             text::Mismatch(2, 0) + text::TableNotFound("\"emp\""), ""},
            // SQLite folds ASCII letters only, in its names as in its upper().
            {"NonAsciiPlain", "cols", "\"a\",prénom,ｅｍｐｎｏ", "y,p,5\n", text::SmallLoad(1),
             Entry(1, "insert into cols(\"a\",PRéNOM,ｅｍｐｎｏ) values('y','p',5)")},
            {"NonAsciiCapitals", "cols", "PRÉNOM", "q\n",
             text::Mismatch(1, 0) + "列がありません：PRÉNOM\n", ""},
        });
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir / "rowfeed.log").c_str());
    WriteFile(dir / "in.csv", c.csv);
    Result r = RunRowfeed(dir.path(), args(c.table, c.columns));
    EXPECT_EQ(r.out, c.out) << Describe(r);
    EXPECT_EQ(r.exitCode, c.log.empty() ? 255 : 0);
    if (c.log.empty()) {
      EXPECT_FALSE(PathExists(dir / "rowfeed.log"));
    } else {
      EXPECT_EQ(ReadFile(dir / "rowfeed.log"), c.log);
    }
  }
  EXPECT_EQ(query("select \"firstName\", id from \"Emp\" order by id;"),
            pg ? "Ann|1\n" : "Ann|1\nBob|2\n");
  if (pg) {
    EXPECT_EQ(query("select id, name from emp order by id;"), "2|Bob\n3|Cy\n");
    EXPECT_EQ(query("select v from \"EMPQ\"; select count(*) from empq;"), "q\n0\n");
    EXPECT_EQ(query("select a, \"A\", prénom, ｅｍｐｎｏ from cols order by 4;"),
              "|y|p|5\nz||q|6\n");
    EXPECT_EQ(query("select n from café order by n;"), "7\n8\n");
  } else {
    EXPECT_EQ(query("select a, prénom, ｅｍｐｎｏ from cols;"), "y|p|5\n");
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Shapes, ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return EngineName(info.param); });

// A schema the user may not use: the server's permission text, not "0 columns".
TEST_F(Deployment, SchemaWithoutUsageGivesThePermissionText) {
  const std::string schema = Prefix() + "closed";
  Psql("create schema " + schema + "; create table " + schema + ".emp (id numeric)", true);
  TempDir dir;
  WriteFile(dir / "in.csv", "1\n");
  Result r = RunRowfeed(dir.path(), Load(Pg().Url(), schema + ".emp"));
  EXPECT_EQ(r.out, text::kHeader + "ERROR:  permission denied for schema " + schema + "\n" +
                       StopReport(1, 1, 0, 0))
      << Describe(r);
  EXPECT_EQ(r.exitCode, 255);
  Psql("drop schema " + schema + " cascade", true);
}

}  // namespace
}  // namespace e2e
