#include "standby_pair.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace e2e {

namespace {

const char* const kSuperuser = "postgres";
const char* const kStandbyName = "standby1";

std::string RandomHex(std::random_device& random) {
  std::string s;
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) s += digits[random() % 16];
  return s;
}

// Under root the servers run as the postgres account, which must own what they read.
bool GiveToServer(const std::string& path) {
  if (geteuid() != 0) return true;
  const passwd* pw = getpwnam(kSuperuser);
  return pw != nullptr && chown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0;
}

bool WriteServerFile(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  return chmod(path.c_str(), 0600) == 0 && GiveToServer(path);
}

std::string Tail(const std::string& path) {
  const std::string text = ReadFile(path).value_or("");
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

}  // namespace

StandbyPair::StandbyPair(const TempDir& dir) : root_(dir / "servers"), bin_(Pg().bin) {
  if (bin_.empty()) bin_ = "/usr/lib/postgresql/15/bin";
  data_[0] = root_ + "/primary";
  data_[1] = root_ + "/standby";
}

StandbyPair::~StandbyPair() {
  for (int node : {1, 0}) {
    if (running_[node] || PathExists(data_[node] + "/postmaster.pid")) {
      Server({"pg_ctl", "stop", "-D", data_[node], "-m", "immediate", "-w", "-t", "60"});
    }
  }
  if (portHold_ >= 0) close(portHold_);
}

Result StandbyPair::Server(const std::vector<std::string>& args) const {
  RunOptions o;
  o.timeoutSeconds = 90;
  o.env = {"PGPASSWORD=" + superPassword_, "PGCONNECT_TIMEOUT=10"};
  const std::string program = bin_ + "/" + args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (geteuid() != 0) return RunProgram(program, rest, root_, o);
  std::vector<std::string> a = {"-u", kSuperuser, "--", program};
  a.insert(a.end(), rest.begin(), rest.end());
  return RunProgram("/usr/sbin/runuser", a, root_, o);
}

Result StandbyPair::Psql(int node, const std::string& sql, bool superuser) const {
  RunOptions o;
  o.input = sql + "\n";
  o.env = {"PGPASSWORD=" + (superuser ? superPassword_ : password_), "PGCLIENTENCODING=UTF8",
           "PGCONNECT_TIMEOUT=10", "PGOPTIONS=-c client_min_messages=warning"};
  o.timeoutSeconds = 60;
  return RunProgram(bin_ + "/psql",
                    {"-X", "-q", "-A", "-t", "-F", "|", "-P", "null=<NULL>", "-v",
                     "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", std::to_string(port_[node]), "-U",
                     superuser ? kSuperuser : user_, "-d", superuser ? "postgres" : db_},
                    "/", o);
}

bool StandbyPair::StartPsql(Child& child, const std::string& sql) const {
  RunOptions o;
  o.env = {"PGPASSWORD=" + password_, "PGCONNECT_TIMEOUT=10"};
  return child.Start(bin_ + "/psql",
                     {"-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(port_[0]), "-U", user_,
                      "-d", db_, "-c", sql},
                     "/", o);
}

std::string StandbyPair::Query(const std::string& sql) const {
  const Result r = Psql(current(), sql);
  if (r.exitCode != 0 || !r.err.empty()) ADD_FAILURE() << "psql: " << sql << "\n" << Describe(r);
  return r.out;
}

void StandbyPair::Exec(const std::string& sql) const { Query(sql); }

std::string StandbyPair::Service() const {
  return "host=127.0.0.1,127.0.0.1 port=" + std::to_string(port_[0]) + "," +
         std::to_string(port_[1]) + " dbname=" + db_ +
         " target_session_attrs=read-write connect_timeout=10 sslmode=disable gssencmode=disable";
}

bool StandbyPair::StartNode(int node, std::string* why) {
  std::random_device random;
  // Below the ephemeral range; a port taken by anyone else fails the start, and the next is tried.
  for (int tries = 0; tries < 20; ++tries) {
    port_[node] = 20000 + static_cast<int>(random() % 12000);
    std::string conf = "port = " + std::to_string(port_[node]) + "\n";
    if (node == 1) {
      conf += "primary_conninfo = 'host=127.0.0.1 port=" + std::to_string(port_[0]) +
              " user=" + kSuperuser + " password=" + superPassword_ +
              " application_name=" + kStandbyName + "'\n";
    }
    if (!WriteServerFile(data_[node] + "/rowfeed_node.conf", conf)) {
      *why = "cannot write " + data_[node] + "/rowfeed_node.conf";
      return false;
    }
    const std::string log = root_ + (node == 0 ? "/primary.log" : "/standby.log");
    const Result r = Server({"pg_ctl", "start", "-D", data_[node], "-w", "-t", "60", "-l", log});
    if (r.exitCode == 0) {
      running_[node] = true;
      return true;
    }
    *why = "pg_ctl start: " + Describe(r) + Tail(log);
  }
  return false;
}

bool StandbyPair::WaitSynchronous(std::string* why) const {
  const std::string sql = "select sync_state from pg_stat_replication where application_name = '" +
                          std::string(kStandbyName) + "' and state = 'streaming';";
  if (WaitUntil([&] { return Psql(0, sql, true).out == "sync\n"; }, 60)) return true;
  *why = "the standby never became synchronous: " + Tail(root_ + "/standby.log");
  return false;
}

bool StandbyPair::Start(std::string* why) {
  for (const char* tool : {"initdb", "pg_ctl", "pg_basebackup", "psql"}) {
    if (!PathExists(bin_ + "/" + tool)) {
      *why = bin_ + "/" + tool + " is missing";
      return false;
    }
  }
  if (geteuid() == 0 && getpwnam(kSuperuser) == nullptr) {
    *why = "running as root, and there is no postgres account to run the servers as";
    return false;
  }
  std::random_device random;
  superPassword_ = RandomHex(random);
  password_ = RandomHex(random);
  // The test's folder is root's: the servers' account may pass through it to their own.
  const std::string parent = root_.substr(0, root_.rfind('/'));
  if (chmod(parent.c_str(), 0711) != 0 || mkdir(root_.c_str(), 0700) != 0 || !GiveToServer(root_) ||
      !WriteServerFile(root_ + "/pwfile", superPassword_ + "\n")) {
    *why = "cannot prepare " + root_;
    return false;
  }
  Result r = Server({"initdb", "-D", data_[0], "-U", kSuperuser, "--pwfile=" + root_ + "/pwfile",
                     "--auth=scram-sha-256", "--encoding=UTF8", "--locale=C", "--no-sync"});
  unlink((root_ + "/pwfile").c_str());
  if (r.exitCode != 0) {
    *why = "initdb: " + Describe(r);
    return false;
  }
  // The standby is a copy: it takes these settings with it. Its commits wait for no one once
  // promoted, for the primary names its synchronous standby in its own postgresql.auto.conf,
  // written after the copy.
  const std::string settings =
      "listen_addresses = '127.0.0.1'\n"
      "unix_socket_directories = '" +
      root_ +
      "'\n"
      "include_if_exists = 'rowfeed_node.conf'\n"
      "synchronous_commit = on\n"
      "fsync = off\n"
      "autovacuum = off\n"
      "shared_buffers = 16MB\n"
      "max_connections = 20\n"
      "max_wal_senders = 4\n";
  const std::string conf = data_[0] + "/postgresql.conf";
  WriteFile(conf, ReadFile(conf).value_or("") + settings);
  if (!StartNode(0, why)) return false;
  r = Psql(0,
           "CREATE ROLE " + user_ + " LOGIN PASSWORD '" + password_ + "';\nCREATE DATABASE " + db_ +
               " OWNER " + user_ + " ENCODING 'UTF8' TEMPLATE template0 LOCALE 'C';",
           true);
  if (r.exitCode != 0) {
    *why = "creating the role and database: " + Describe(r);
    return false;
  }
  r = Server({"pg_basebackup", "-h", "127.0.0.1", "-p", std::to_string(port_[0]), "-U", kSuperuser,
              "-D", data_[1], "-X", "stream", "-c", "fast", "--no-sync"});
  if (r.exitCode != 0) {
    *why = "pg_basebackup: " + Describe(r);
    return false;
  }
  if (!WriteServerFile(data_[1] + "/standby.signal", "") || !StartNode(1, why)) return false;
  r = Psql(0,
           "ALTER SYSTEM SET synchronous_standby_names = '" + std::string(kStandbyName) +
               "';\nSELECT pg_reload_conf();",
           true);
  if (r.exitCode != 0) {
    *why = "naming the synchronous standby: " + Describe(r);
    return false;
  }
  return WaitSynchronous(why);
}

Result StandbyPair::StopPrimary(const std::string& mode) {
  Result r = Server({"pg_ctl", "stop", "-D", data_[0], "-m", mode, "-w", "-t", "60"});
  if (r.exitCode == 0) running_[0] = false;
  // A bound socket that never listens: connections to the port are refused at once.
  portHold_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(portHold_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_[0]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(portHold_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "the stopped primary's port " << port_[0] << " was taken by someone else";
  }
  return r;
}

bool StandbyPair::CutStandby(std::string* why) {
  const Result r =
      Psql(1, "ALTER SYSTEM SET primary_conninfo = '';\nSELECT pg_reload_conf();", true);
  if (r.exitCode != 0) {
    *why = "emptying primary_conninfo: " + Describe(r);
    return false;
  }
  const std::string sql = "select count(*) from pg_stat_replication;";
  if (WaitUntil([&] { return Psql(0, sql, true).out == "0\n"; }, 60)) return true;
  *why = "the standby still streams: " + Tail(root_ + "/standby.log");
  return false;
}

bool StandbyPair::Promote(std::string* why) {
  const Result r = Server({"pg_ctl", "promote", "-D", data_[1], "-w", "-t", "60"});
  if (r.exitCode != 0) {
    *why = "pg_ctl promote: " + Describe(r);
    return false;
  }
  promoted_ = true;
  if (WaitUntil([&] { return Psql(1, "select pg_is_in_recovery();", true).out == "f\n"; }, 60)) {
    return true;
  }
  *why = "the promoted standby still recovers: " + Tail(root_ + "/standby.log");
  return false;
}

}  // namespace e2e
