#include "fault_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace testsupport {
namespace {

constexpr size_t MaxBuffered = 1 << 20;  // stop reading a side whose peer is this far behind

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Tries the resolved addresses in turn and keeps the first that connects; a failed one resets fd
// to -1 so that the loop goes on. Returns -1 when none connects.
int ConnectTo(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// The length is in network byte order and counts its own four bytes but not the type byte. The
// caller makes sure that four bytes are there.
uint32_t ReadLength(const std::string& s, size_t at) {
  uint32_t n;
  memcpy(&n, s.data() + at, 4);
  return ntohl(n);
}

// One direction of a connection: bytes read and not yet framed, bytes framed and not yet sent.
struct Side {
  std::string in;
  std::string out;
  bool startup = false;  // the next message has no type byte (the client's first)
};

struct Link {
  int client = -1;
  int server = -1;
  Side up;              // client to server
  Side down;            // server to client
  bool ending = false;  // the server side is gone: what is queued for the client goes, then it
  bool Open() const { return client >= 0; }
  void Close() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
    client = server = -1;
  }
};

// Whether a client message carries a COMMIT: a simple query that is one or ends with one, or
// the parse of an extended one.
bool IsCommitSent(char type, const std::string& body) {
  if (type == 'Q') {
    // The match is exact: "BEGIN;COMMIT" counts by its last seven characters, "commit" or
    // "COMMIT;" does not.
    const std::string last = body.substr(0, body.find('\0'));
    return last == "COMMIT" ||
           (last.size() > 7 && last.compare(last.size() - 7, 7, ";COMMIT") == 0);
  }
  if (type != 'P') return false;
  // The statement's name and a NUL precede the query. With an empty name nameEnd is 0 and the
  // query starts at 1; the explicit 7 keeps the NUL in the comparison, so "COMMIT PREPARED" does
  // not match.
  const size_t nameEnd = body.find('\0');
  return nameEnd != std::string::npos &&
         body.compare(nameEnd + 1, 7, std::string("COMMIT\0", 7)) == 0;
}

// A COMMIT that ends a failed transaction is answered with the tag ROLLBACK and is not counted.
bool IsCommitDone(char type, const std::string& body) {
  return type == 'C' && body.compare(0, 7, std::string("COMMIT\0", 7)) == 0;
}

// The ErrorResponse a backend sends when pg_terminate_backend or a fast shutdown ends it.
std::string AdministratorFatal() {
  std::string fields;
  for (const char* f :
       {"SFATAL", "VFATAL", "C57P01", "Mterminating connection due to administrator command"}) {
    fields.append(f);
    fields.push_back('\0');
  }
  fields.push_back('\0');
  const uint32_t length = htonl(static_cast<uint32_t>(fields.size() + 4));
  std::string message(1, 'E');
  message.append(reinterpret_cast<const char*>(&length), 4);
  return message + fields;
}

// Writes all of `out` to `fd`, waiting while the socket is full (a bounded time): the messages
// queued before a cut reach their peer first.
void Deliver(int fd, std::string& out) {
  for (int waits = 0; !out.empty() && fd >= 0 && waits < 100;) {
    const ssize_t n = write(fd, out.data(), out.size());
    if (n > 0) {
      out.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      ++waits;
    } else {
      return;
    }
  }
}

}  // namespace

std::string FaultProxy::cutMessage() const {
  const char type = cutType_.load();
  if (type == 0) return "";
  return std::string(cutUp_.load() ? "client " : "server ") + type;
}

bool FaultProxy::Start(const std::string& host, const std::string& port, Plan plan) {
  plan_ = plan;
  host_ = host;
  targetPort_ = port;
  // Close-on-exec throughout: a program the test starts must not hold the proxy's sockets.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the kernel picks a free one
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Run reads the plan, the target and the descriptors without a lock.
  thread_ = std::thread([this] { Run(); });
  return true;
}

FaultProxy::~FaultProxy() {
  if (thread_.joinable()) {
    // Run polls without a timeout, so this byte is what wakes it. The descriptors are closed only
    // after the join, since Run uses them until then.
    const char byte = 0;
    if (write(wake_[1], &byte, 1) != 1) {
    }
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void FaultProxy::Run() {
  std::vector<std::unique_ptr<Link>> links;
  int commitsSent = 0;
  int commitsDone = 0;
  bool armed = false;
  int counted = 0;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listener_, static_cast<short>(listener_ >= 0 ? POLLIN : 0), 0});
    for (auto& l : links) {
      fds.push_back(
          {l->client,
           static_cast<short>((l->up.out.size() < MaxBuffered && !l->ending ? POLLIN : 0) |
                              (l->down.out.empty() ? 0 : POLLOUT)),
           0});
      fds.push_back({l->server,
                     static_cast<short>((l->down.out.size() < MaxBuffered ? POLLIN : 0) |
                                        (l->up.out.empty() ? 0 : POLLOUT)),
                     0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;

    const size_t polled = links.size();  // a link accepted below has no entry in fds yet
    if (fds[1].revents & POLLIN) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        ++connections_;
        const int server = ConnectTo(host_, targetPort_);
        if (server < 0) {
          close(client);
        } else {
          SetNonBlocking(client);
          SetNonBlocking(server);
          auto l = std::make_unique<Link>();
          l->client = client;
          l->server = server;
          l->up.startup = true;
          links.push_back(std::move(l));
        }
      }
    }

    bool dropNow = false;
    for (size_t i = 0; i < polled; ++i) {
      Link& l = *links[i];
      const short clientEvents = fds[2 + 2 * i].revents;
      const short serverEvents = fds[3 + 2 * i].revents;
      // Reads what came on `from`, frames it, and queues the messages that pass for `to`.
      auto pump = [&](int from, Side& side, bool up) {
        char buffer[65536];
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          l.Close();
          return;
        }
        if (n < 0) return;
        side.in.append(buffer, static_cast<size_t>(n));
        for (;;) {
          const size_t head = side.startup ? 0 : 1;
          if (side.in.size() < head + 4) return;
          const uint32_t length = ReadLength(side.in, head);
          if (side.in.size() < head + length) return;
          const char type = side.startup ? '\0' : side.in[0];
          const std::string body = side.in.substr(head + 4, length - 4);
          const bool replyFault =
              plan_.drop == Drop::AfterCommitReply || plan_.drop == Drop::FatalForCommitReply;
          const bool fault =
              !dropped_.load() && plan_.drop != Drop::None &&
              ((up && plan_.drop == Drop::BeforeCommit && IsCommitSent(type, body) &&
                ++commitsSent == plan_.atCommit) ||
               (!up && replyFault && IsCommitDone(type, body) && ++commitsDone == plan_.atCommit));
          // The n-th message after the arming one: cut there.
          bool cutHere = false;
          if (!dropped_.load() && !armed && up && body.find(plan_.armedBy) != std::string::npos) {
            armed = true;
          } else if (!dropped_.load() && armed &&
                     (std::string(1, type) + body)
                             .compare(0, plan_.countOnly.size(), plan_.countOnly) == 0) {
            counted_ = ++counted;
            cutHere = plan_.drop == Drop::AtMessage && counted == plan_.atMessage;
          }
          if (cutHere) {
            dropped_ = true;
            dropNow = true;
            cutType_ = type == '\0' ? '0' : type;
            cutUp_ = up;
            const Cut cut = plan_.cut;
            // After, and a FATAL after a client's message: it reaches its peer.
            if (cut == Cut::After || (cut == Cut::Fatal && up)) {
              (up ? l.up : l.down).out.append(side.in, 0, head + length);
            }
            Deliver(l.server, l.up.out);
            if (cut != Cut::Fatal) {
              Deliver(l.client, l.down.out);
              l.Close();
              return;
            }
            l.down.out += AdministratorFatal();
            close(l.server);
            l.server = -1;
            l.ending = true;
            return;
          }
          if (fault) {
            dropped_ = true;
            dropNow = true;
            if (plan_.drop == Drop::FatalForCommitReply) {
              l.down.out += AdministratorFatal();
              close(l.server);
              l.server = -1;
              l.ending = true;
              return;
            }
            // The connection is gone: nothing queued on it goes any further.
            l.Close();
            return;
          }
          (up ? l.up : l.down).out.append(side.in, 0, head + length);
          side.in.erase(0, head + length);
          side.startup = false;
        }
      };
      auto flush = [&](int to, Side& side) {
        const ssize_t n = write(to, side.out.data(), side.out.size());
        if (n > 0) side.out.erase(0, static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) l.Close();
      };
      if (l.Open() && !l.ending && (clientEvents & (POLLIN | POLLHUP | POLLERR))) {
        pump(l.client, l.up, true);
      }
      if (l.Open() && !l.ending && (serverEvents & (POLLIN | POLLHUP | POLLERR))) {
        pump(l.server, l.down, false);
      }
      if (l.Open() && !l.ending && (serverEvents & POLLOUT)) flush(l.server, l.up);
      if (l.Open() && (clientEvents & POLLOUT)) flush(l.client, l.down);
      if (l.Open() && l.ending && l.down.out.empty()) l.Close();
    }
    if (dropNow && plan_.downAfterDrop && listener_ >= 0) {
      close(listener_);
      listener_ = -1;
    }
    for (size_t i = links.size(); i-- > 0;) {
      if (!links[i]->Open()) links.erase(links.begin() + static_cast<long>(i));
    }
  }
  for (auto& l : links) l->Close();
}

}  // namespace testsupport
