// A loopback TCP proxy in front of the PostgreSQL test server that can lose a connection at a
// chosen COMMIT: before the COMMIT reaches the server, or after the server has answered it
// (committed) but before the client reads the answer, which may be replaced by a FATAL as
// pg_terminate_backend sends it; it can then refuse every later
// connection, as a server that went down would. It reads the protocol's message framing only,
// so the client must not ask for TLS or GSS encryption (sslmode=disable, gssencmode=disable).
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class FaultProxy {
 public:
  enum class Drop {
    None,
    BeforeCommit,      // the k-th COMMIT the client sends never reaches the server
    AfterCommitReply,  // the server's answer to the k-th COMMIT never reaches the client
    // The server's answer to the k-th COMMIT (committed) reaches the client as the FATAL of an
    // administrator's termination (57P01), and the connection ends after it.
    FatalForCommitReply,
  };
  struct Plan {
    Drop drop = Drop::None;
    int atCommit = 1;            // k, counted over every connection
    bool downAfterDrop = false;  // refuse every connection after the drop
  };

  FaultProxy() = default;
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Listens on 127.0.0.1 at a free port and forwards to host:port. false when it cannot.
  bool Start(const std::string& host, const std::string& port, Plan plan);
  // The port it listens on.
  int port() const { return port_; }
  // Whether the drop has happened.
  bool dropped() const { return dropped_.load(); }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void Run();

  Plan plan_;
  std::string host_, targetPort_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // a byte here ends the proxy's thread
  std::thread thread_;
  std::atomic<bool> dropped_{false};
  std::atomic<int> connections_{0};
};

}  // namespace testsupport
