// A PostgreSQL primary and its synchronous streaming standby of the test's own, on 127.0.0.1 at
// free ports, their data in a folder of the test's temporary folder: for the loads through a
// failover. Both servers are stopped when the pair goes, whatever the test did.
#pragma once

#include <string>

#include "harness.h"

namespace e2e {

class StandbyPair {
 public:
  explicit StandbyPair(const TempDir& dir);
  ~StandbyPair();
  StandbyPair(const StandbyPair&) = delete;
  StandbyPair& operator=(const StandbyPair&) = delete;

  // The primary (initdb), a role and database for the loads, the standby (pg_basebackup),
  // streaming and named in synchronous_standby_names. false with *why when it cannot be.
  bool Start(std::string* why);

  // A connection string to both hosts that only takes the one that accepts writes.
  std::string Service() const;
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // psql on the primary (0) or the standby (1), as the loads' role or the superuser.
  Result Psql(int node, const std::string& sql, bool superuser = false) const;
  // psql running `sql` (given with -c) on the primary as the loads' role, until it ends.
  bool StartPsql(Child& child, const std::string& sql) const;
  // The rows of a query on the server that is primary now; a test failure when it fails.
  std::string Query(const std::string& sql) const;
  void Exec(const std::string& sql) const;

  // The primary stopped with pg_ctl stop -m `mode`; its port then held by the test (bound,
  // never listening) so that no other server can take it while the loads still try it.
  Result StopPrimary(const std::string& mode);
  // The standby stops streaming (its primary_conninfo emptied): what the primary writes from
  // now on never reaches it, and the primary's commits wait for it.
  bool CutStandby(std::string* why);
  // pg_ctl promote on the standby, waited for until it takes writes.
  bool Promote(std::string* why);
  // The server that takes writes now (the primary, or the standby once promoted).
  int current() const { return promoted_ ? 1 : 0; }

 private:
  Result Server(const std::vector<std::string>& args) const;  // a server binary, as its owner
  bool StartNode(int node, std::string* why);
  bool WaitSynchronous(std::string* why) const;

  std::string root_;  // the folder of both servers
  std::string bin_;
  std::string data_[2];
  int port_[2] = {0, 0};
  bool running_[2] = {false, false};
  bool promoted_ = false;
  int portHold_ = -1;  // the socket that keeps the stopped primary's port
  std::string superPassword_, user_ = "rowfeed", password_, db_ = "rowfeed";
};

}  // namespace e2e
