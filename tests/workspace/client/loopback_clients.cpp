/*
 * Test-side loopback clients: a plain connect, a read that runs until the peer closes or a
 * deadline passes, a whole request-and-answer exchange, a status-code picker, and the process's
 * resident memory read from /proc. `RequestFlood` starts a thread in its constructor that runs
 * `Run` until `Stop` or the destructor sets `stop_` and joins it. `Run` keeps many hostile
 * connections open on IPv4, and also on IPv6 when the server answers there. Trickling clients send
 * one byte of a header that never ends every 500 ms. Endless clients push a request line or header
 * block that never ends as fast as the socket takes it. Each pass of the loop records peak
 * resident memory, counts drops and notes whether an IPv6 client ever connected; once memory
 * passes the cap, the endless clients are closed for good while the tricklers go on.
 */
#include "tests/workspace/client/loopback_clients.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "workspace/utils/loopback_address.h"

namespace KestravaTest {

using KestravaBase::LoopbackAddress;
using KestravaBase::LoopbackAddressAt;
namespace {

using Clock = std::chrono::steady_clock;

enum class FloodKind { kTrickle, kEndlessLine, kEndlessHeaders };

// `at` is the offset into what the client sends next; `next` is when the trickler sends its next
// byte or a dropped client reconnects.
struct FloodClient {
  int family;
  FloodKind kind;
  int fd = -1;
  bool connecting = false;
  std::size_t at = 0;  // into what it sends
  Clock::time_point next{};
};

// A trickling client's bytes: a request whose last header line never ends.
char TrickleByte(std::size_t at) {
  static const std::string head = "GET /loginResult?state=x HTTP/1.1\r\nX: ";
  // After the head comes `x` forever, so the header line never ends.
  return at < head.size() ? head[at] : 'x';
}

const std::string& EndlessStart(FloodKind kind) {
  static const std::string line = "GET /loginResult?state=";
  static const std::string headers = "GET /loginResult HTTP/1.1\r\n";
  return kind == FloodKind::kEndlessLine ? line : headers;
}

// What an endless client repeats: 16 KiB more of its request line, or
// sixteen header lines of 1 KiB, each well within a bound on one line.
const std::string& EndlessPiece(FloodKind kind) {
  static const std::string line(16 * 1024, 'a');
  static const std::string headers = [] {
    std::string lines;
    // Each line is 10 + 1012 + 2 = 1024 bytes, so 16 lines make 16384 bytes, the same size as the
    // request-line piece.
    for (int i = 0; i < 16; ++i) lines += "X-Filler: " + std::string(1012, 'a') + "\r\n";
    return lines;
  }();
  return kind == FloodKind::kEndlessLine ? line : headers;
}

// A socket of `family` with a connection to its loopback address at `port`
// under way (SOCK_NONBLOCK in `flags`) or made; -1 when that failed at once.
int StartConnecting(int family, int port, int flags) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  const LoopbackAddress address = LoopbackAddressAt(family, port);
  // For a non-blocking socket, EINPROGRESS means the connection is under way; a blocking connect
  // has either succeeded or failed by this point.
  if (::connect(fd, address.get(), address.size) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A dropped endless client waits this long before it comes back, so that the
// flood does not run the machine out of ports.
constexpr auto kReconnectPause = std::chrono::milliseconds(50);
constexpr auto kTricklePause = std::chrono::milliseconds(500);

}  // namespace

int ConnectToLoopback(int family, int port) { return StartConnecting(family, port, 0); }

// The time left is recomputed each round, so the whole read keeps to `limit`. It ends at the
// deadline, on a poll with no data, at end of stream or on an error, and returns what it has
// gathered.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd waiting{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Sending and reading share one deadline: the read gets only the time the send left over.
std::string ExchangeOnLoopback(int family, int port, const std::string& request,
                               std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  const int fd = ConnectToLoopback(family, port);
  if (fd < 0) return "no connection";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send ends sending, but whatever the server answered is still read.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const std::string answer =
      ReadUntilClosed(fd, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
  ::close(fd);
  return answer;
}

std::string StatusOf(const std::string& answer) {
  // "HTTP/1.1 " is 9 characters and the status is the next 3, so 12 characters are needed;
  // "HTTP/1.1 408 ..." gives "408", and anything else gives "".
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return "";
  return answer.substr(9, 3);
}

std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmRSS is given in kB; `stoull` skips the spaces and stops at " kB". For example, "VmRSS:
    // 2048 kB" gives 2097152. Without the line the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

RequestFlood::RequestFlood(int port, int trickling, int endless, std::size_t memory_cap)
    : thread_([=] { Run(port, trickling, endless, memory_cap); }) {}

RequestFlood::~RequestFlood() { Stop(); }

// Because of the `joinable` check, repeated calls (an explicit Stop and then the destructor) join
// only once.
void RequestFlood::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void RequestFlood::Run(int port, int trickling, int endless, std::size_t memory_cap) {
  std::vector<FloodClient> clients;
  // A blocking probe connect: success means the server also listens on IPv6 loopback, so IPv6
  // clients are added.
  const bool has_ipv6 = [&] {
    const int probe = ConnectToLoopback(AF_INET6, port);
    if (probe >= 0) ::close(probe);
    return probe >= 0;
  }();
  for (const int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !has_ipv6) continue;
    for (int i = 0; i < trickling; ++i) clients.push_back({family, FloodKind::kTrickle});
    for (int i = 0; i < endless; ++i) {
      // Endless clients alternate kinds: with endless = 3 they are line, headers, line, for each
      // family.
      clients.push_back(
          {family, i % 2 == 0 ? FloodKind::kEndlessLine : FloodKind::kEndlessHeaders});
    }
  }
  // Connections are made without waiting, so that the clients already
  // connected keep to their pace while a slow server takes new ones.
  const auto open = [&](FloodClient& client) {
    client.fd = StartConnecting(client.family, port, SOCK_NONBLOCK);
    client.connecting = client.fd >= 0;
    client.at = 0;
    // A failed start is retried after the reconnect pause, via the check at the top of the loop.
    if (client.fd < 0) client.next = Clock::now() + kReconnectPause;
  };
  const auto connected = [&](FloodClient& client, Clock::time_point now) {
    client.connecting = false;
    if (client.family == AF_INET6) ipv6_ = true;
    if (client.kind == FloodKind::kTrickle) {
      ::send(client.fd, "G", 1, MSG_NOSIGNAL);
      client.at = 1;
      client.next = now + kTricklePause;
    } else {
      const std::string& start = EndlessStart(client.kind);
      ::send(client.fd, start.data(), start.size(), MSG_NOSIGNAL);
    }
  };
  for (FloodClient& client : clients) open(client);

  std::vector<pollfd> polled;
  char sink[4096];
  // Setting the last sample a second back makes the first pass sample memory at once.
  auto sampled = Clock::now() - std::chrono::seconds(1);
  while (!stop_) {
    const auto now = Clock::now();
    if (now - sampled >= std::chrono::milliseconds(20)) {
      sampled = now;
      const std::size_t resident = ResidentBytes();
      if (resident > peak_) peak_ = resident;
      if (resident > memory_cap && !hit_cap_) {
        hit_cap_ = true;
        for (FloodClient& client : clients) {
          if (client.kind == FloodKind::kTrickle || client.fd < 0) continue;
          ::close(client.fd);
          client.fd = -1;
        }
      }
    }
    polled.clear();
    for (const FloodClient& client : clients) {
      const bool writing = client.connecting || client.kind != FloodKind::kTrickle;
      // Clients with fd -1 are still polled; poll ignores negative descriptors and leaves their
      // revents at 0, so the index still matches `clients`.
      polled.push_back({client.fd, static_cast<short>(writing ? POLLIN | POLLOUT : POLLIN), 0});
    }
    ::poll(polled.data(), polled.size(), 20);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      FloodClient& client = clients[i];
      if (client.fd < 0) {
        if (now >= client.next && (client.kind == FloodKind::kTrickle || !hit_cap_)) open(client);
        continue;
      }
      const short events = polled[i].revents;
      bool dropped = false;
      if (client.connecting) {
        // No event yet means the connection is still under way.
        if (events == 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == 0) {
          connected(client, now);
        } else {
          dropped = true;
        }
      } else if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
        // Any answer from the server (a refusal) or the end of the
        // connection drops the client.
        const ssize_t got = ::recv(client.fd, sink, sizeof sink, 0);
        // Any data or end of stream drops the client; -1 with EAGAIN was only a spurious wake-up.
        dropped = got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      }
      if (!dropped && !client.connecting && client.kind != FloodKind::kTrickle &&
          (events & POLLOUT) != 0) {
        const std::string& piece = EndlessPiece(client.kind);
        const ssize_t sent =
            ::send(client.fd, piece.data() + client.at, piece.size() - client.at, MSG_NOSIGNAL);
        if (sent > 0) {
          // `at` wraps around the piece, so a partial send resumes mid-piece: with a 16384-byte
          // piece, at 16000 and 1000 bytes sent, at becomes 616.
          client.at = (client.at + static_cast<std::size_t>(sent)) % piece.size();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
          dropped = true;
        }
      }
      if (!dropped && !client.connecting && client.kind == FloodKind::kTrickle &&
          now >= client.next) {
        // The post-increment moves the trickler one byte along its head, then on through the
        // endless `x`s.
        const char byte = TrickleByte(client.at++);
        dropped = ::send(client.fd, &byte, 1, MSG_NOSIGNAL) != 1;
        client.next = now + kTricklePause;
      }
      if (dropped) {
        ::close(client.fd);
        client.fd = -1;
        // A dropped client returns after 50 ms, and each drop is counted.
        client.next = now + kReconnectPause;
        ++drops_;
      }
    }
  }
  // Only descriptors still open are closed; dropped clients already closed theirs.
  for (FloodClient& client : clients) {
    if (client.fd >= 0) ::close(client.fd);
  }
}

}  // namespace KestravaTest
