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
    // The connection is cut at the n-th message after the arming one (below), counted over both
    // directions: the message goes nowhere, or reaches its peer first, or a client-bound one
    // reaches the client as the FATAL above; what was queued before it is delivered first.
    AtMessage,
  };
  enum class Cut { Before, After, Fatal };
  struct Plan {
    Drop drop = Drop::None;
    int atCommit = 1;            // k, counted over every connection
    bool downAfterDrop = false;  // refuse every connection after the drop
    // AtMessage: which message after the arming one (1: the next), and how.
    int atMessage = 1;
    Cut cut = Cut::Before;
    // The counting starts at the first client message whose body holds this text.
    std::string armedBy = "txid_current";
    // When not empty, only the messages whose type byte and body begin with this are counted
    // ("CINSERT": a server's CommandComplete of an INSERT).
    std::string countOnly;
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
  // Messages counted since the arming one (AtMessage, also when none was cut).
  int counted() const { return counted_.load(); }
  // The message cut, as its direction and type ("client Q", "server C"); "" before the drop.
  std::string cutMessage() const;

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
  std::atomic<int> counted_{0};
  std::atomic<char> cutType_{0};
  std::atomic<bool> cutUp_{false};
};

}  // namespace testsupport
