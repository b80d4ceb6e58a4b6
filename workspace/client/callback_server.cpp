#include "workspace/client/callback_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include "workspace/client/request_head.h"
#include "workspace/utils/loopback_address.h"

namespace KestravaBase {
namespace {

using Clock = std::chrono::steady_clock;

// A browser on this machine sends its whole request at once; a connection
// that has not done so this long after it was taken is cut off, however
// steadily its bytes trickle in.
constexpr auto kRequestTime = std::chrono::seconds(2);
// For a client to take its answer.
constexpr auto kAnswerTime = std::chrono::seconds(2);
// The callback is a bare GET; a few KiB covers anything a browser adds.
constexpr std::size_t kMaxBody = 8 * 1024;
// Connections held at once, each costing at most a request head. Past this
// the one that has waited longest goes: the browser's request comes at once,
// so a crowd of dawdling clients cannot keep it out.
constexpr std::size_t kMaxConnections = 1024;
// Taken from one listening socket in one turn, so that a stream of new
// connections does not starve the ones already held.
constexpr int kAcceptsPerTurn = 64;
// How long no connection is taken when the process is out of descriptors
// and none of its own is left to close.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

bool CallbackTakesBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" ||
         method == "PRI";
}

// A length is small when it is plain digits and at most kMaxBody.
bool CallbackSmallLength(const std::string& value) {
  if (value.empty() || value.size() > 6) return false;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(value) <= kMaxBody;
}

// 411 for a body of unknown length, 413 for one longer than kMaxBody, 0 for
// none or a small one, which is then read and dropped. Nothing larger is ever
// read, whatever the method or path.
int BodyRefusal(const RequestHead& request) {
  if (request.Has("Transfer-Encoding") ||
      (CallbackTakesBody(request.method) && !request.Has("Content-Length"))) {
    return 411;
  }
  for (const std::string& length : request.Values("Content-Length")) {
    if (!CallbackSmallLength(length)) return 413;
  }
  return 0;
}

// What a request the route does not take gets: methods the HTTP library
// routed get its not-found answer, the others its bad-request one.
int UnroutedStatus(const std::string& method) {
  for (const char* routed : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    if (method == routed) return 404;
  }
  return 400;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

// Every answer ends its connection. Only the route's pages have a type.
std::string AnswerText(int status, const std::string& content_type, const std::string& body,
                       bool with_body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                     "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n";
  if (!content_type.empty()) text += "Content-Type: " + content_type + "\r\n";
  text += "\r\n";
  if (with_body) text += body;
  return text;
}

// Whether the machine has an IPv6 loopback address at all; without one no
// one can listen there either.
bool HasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const LoopbackAddress address = LoopbackAddressAt(AF_INET6, 0);
  const bool bound = ::bind(fd, address.get(), address.size) == 0;
  ::close(fd);
  return bound;
}

// A non-blocking socket listening on the loopback address of `family`; -1
// with `error` set when it cannot be had.
//
// SO_REUSEADDR alone: on Linux it lets the next sign-in bind while
// connections of the last one linger in TIME_WAIT, yet no other socket can
// bind the port while this one listens. SO_REUSEPORT would let any other
// socket of the same user bind the port too and take its share of the
// connections, the callback among them.
int LoopbackListener(int family, int port, int& error) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  const LoopbackAddress address = LoopbackAddressAt(family, port);
  if (::bind(fd, address.get(), address.size) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The listening sockets and connections, served by one thread that waits
// only in poll(). A connection is read until its head is whole (and a small
// body, which is dropped), answered, and closed.
class CallbackServer::Loop {
 public:
  Loop(const std::string& path, Route route) : path_(path), route_(std::move(route)) {}
  ~Loop() { CloseAll(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool Listen(int port, ListenFailure& failure);
  // On the serving thread: until the route finishes and its answer is out,
  // or until Wake.
  void Run();
  // From any thread: Run returns soon.
  void Wake();
  // Once Run is over, or never started.
  void CloseAll();

 private:
  struct Connection {
    int fd = -1;
    Clock::time_point deadline;
    RequestHeadReader head{RequestHeadLimits{}};
    std::optional<RequestHead> request;  // once the head is whole
    std::size_t body_left = 0;           // still to be read and dropped
    std::string answer;                  // being sent, once there is one
    std::size_t sent = 0;
  };

  void Serve(Connection& connection);
  void Read(Connection& connection);
  void Begin(Connection& connection);
  void Respond(Connection& connection);
  void Send(Connection& connection, std::string answer);
  void Write(Connection& connection);
  void Close(Connection& connection);
  void Accept(int listener);
  bool DropOldest();
  void Finish(const Connection& kept);

  const std::string path_;
  const Route route_;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  std::vector<Connection> connections_;  // closed ones (fd -1) go at the start of a turn
  std::size_t open_ = 0;
  bool finished_ = false;
  Clock::time_point accept_pause_end_;
};

bool CallbackServer::Loop::Listen(int port, ListenFailure& failure) {
  const std::string port_text = ":" + std::to_string(port);
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    failure = {"127.0.0.1" + port_text, std::system_category().message(errno)};
    return false;
  }
  struct Address {
    int family;
    const char* shown;
  };
  for (const Address& address : {Address{AF_INET, "127.0.0.1"}, Address{AF_INET6, "[::1]"}}) {
    if (address.family == AF_INET6 && !HasIpv6Loopback()) break;
    int error = 0;
    const int fd = LoopbackListener(address.family, port, error);
    if (fd < 0) {
      failure = {address.shown + port_text, std::system_category().message(error)};
      return false;
    }
    listeners_.push_back(fd);
  }
  return true;
}

void CallbackServer::Loop::Run() {
  std::vector<pollfd> polled;
  try {
    polled.reserve(kMaxConnections + 3);
    connections_.reserve(kMaxConnections);
  } catch (const std::exception&) {
    return;  // no memory even for that: the sign-in runs out its time
  }
  for (;;) {
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const Connection& c) { return c.fd < 0; }),
                       connections_.end());
    if (finished_ && connections_.empty()) return;
    const Clock::time_point now = Clock::now();
    polled.clear();
    polled.push_back({wake_[0], POLLIN, 0});
    const bool accepting = !finished_ && now >= accept_pause_end_;
    if (accepting) {
      for (const int listener : listeners_) polled.push_back({listener, POLLIN, 0});
    }
    const std::size_t first = polled.size();
    Clock::time_point wake_at =
        finished_ || accepting ? Clock::time_point::max() : accept_pause_end_;
    for (const Connection& connection : connections_) {
      const short events = connection.answer.empty() ? POLLIN : POLLOUT;
      polled.push_back({connection.fd, events, 0});
      wake_at = std::min(wake_at, connection.deadline);
    }
    int timeout = -1;
    if (wake_at != Clock::time_point::max()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
      timeout = static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      // Interrupted, or more descriptors than the process may now have, or
      // no kernel memory: fewer connections may do.
      if (errno == EINTR || DropOldest()) continue;
      return;
    }
    if (polled[0].revents != 0) return;

    for (std::size_t i = 0; first + i < polled.size(); ++i) {
      if (polled[first + i].revents != 0 && connections_[i].fd >= 0) Serve(connections_[i]);
    }
    for (std::size_t i = 1; accepting && i < first && !finished_; ++i) {
      if (polled[i].revents != 0) Accept(polled[i].fd);
    }
    const Clock::time_point later = Clock::now();
    for (Connection& connection : connections_) {
      if (connection.fd >= 0 && connection.deadline <= later) Close(connection);
    }
  }
}

void CallbackServer::Loop::Wake() {
  const char byte = 0;
  if (::write(wake_[1], &byte, 1) < 0) {
    // Full already: Run is being woken anyway.
  }
}

void CallbackServer::Loop::CloseAll() {
  for (const int listener : listeners_) ::close(listener);
  listeners_.clear();
  for (Connection& connection : connections_) {
    if (connection.fd >= 0) Close(connection);
  }
  connections_.clear();
  for (int& end : wake_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

void CallbackServer::Loop::Serve(Connection& connection) {
  try {
    if (connection.answer.empty()) {
      Read(connection);
    } else {
      Write(connection);
    }
  } catch (const std::exception&) {
    // Out of memory, most likely: this connection goes, the others stay.
    Close(connection);
  }
}

void CallbackServer::Loop::Read(Connection& connection) {
  char buffer[16 * 1024];
  const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    Close(connection);
    return;
  }
  const auto size = static_cast<std::size_t>(got);
  std::size_t used = 0;
  if (!connection.request) {
    switch (connection.head.Take(buffer, size, used)) {
      case RequestHeadReader::Progress::kMore:
        return;
      case RequestHeadReader::Progress::kTooLarge:
        Send(connection, AnswerText(431, "", "", false));
        return;
      case RequestHeadReader::Progress::kComplete:
        Begin(connection);
        if (!connection.answer.empty() || connection.fd < 0) return;
        break;
    }
  }
  // What follows the head is the small body, dropped as it comes.
  connection.body_left -= std::min(connection.body_left, size - used);
  if (connection.body_left == 0) Respond(connection);
}

void CallbackServer::Loop::Begin(Connection& connection) {
  connection.request = ParseRequestHead(connection.head.Text());
  connection.head = RequestHeadReader(RequestHeadLimits{});  // its bytes are no longer needed
  if (!connection.request) {
    Send(connection, AnswerText(400, "", "", false));
    return;
  }
  if (const int refusal = BodyRefusal(*connection.request)) {
    Send(connection, AnswerText(refusal, "", "", false));
    return;
  }
  const auto lengths = connection.request->Values("Content-Length");
  if (!lengths.empty()) connection.body_left = std::stoul(lengths.front());
}

void CallbackServer::Loop::Respond(Connection& connection) {
  const RequestHead& request = *connection.request;
  const bool head_only = request.method == "HEAD";
  if ((request.method == "GET" || head_only) && request.path == path_) {
    bool finished = false;
    const CallbackPage page = route_(request.query, finished);
    if (finished) Finish(connection);
    Send(connection, AnswerText(page.status, page.content_type, page.body, !head_only));
    return;
  }
  Send(connection, AnswerText(UnroutedStatus(request.method), "", "", false));
}

void CallbackServer::Loop::Send(Connection& connection, std::string answer) {
  connection.answer = std::move(answer);
  connection.sent = 0;
  connection.deadline = Clock::now() + kAnswerTime;
  Write(connection);
}

void CallbackServer::Loop::Write(Connection& connection) {
  while (connection.sent < connection.answer.size()) {
    const ssize_t sent = ::send(connection.fd, connection.answer.data() + connection.sent,
                                connection.answer.size() - connection.sent, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent < 0) break;
    connection.sent += static_cast<std::size_t>(sent);
  }
  Close(connection);
}

void CallbackServer::Loop::Close(Connection& connection) {
  if (connection.fd < 0) return;
  ::close(connection.fd);
  connection.fd = -1;
  --open_;
  // What it held goes now, not at the end of the turn.
  connection.request.reset();
  connection.head = RequestHeadReader(RequestHeadLimits{});
  std::string().swap(connection.answer);
}

void CallbackServer::Loop::Accept(int listener) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
          !DropOldest()) {
        accept_pause_end_ = Clock::now() + kAcceptPause;
      }
      return;
    }
    if (open_ >= kMaxConnections && !DropOldest()) {
      ::close(fd);  // every one is being answered and will be gone soon
      continue;
    }
    try {
      connections_.emplace_back();
    } catch (const std::exception&) {
      ::close(fd);
      return;
    }
    connections_.back().fd = fd;
    connections_.back().deadline = Clock::now() + kRequestTime;
    ++open_;
  }
}

// Closes the connection that has waited longest for its request; false when
// there is none.
bool CallbackServer::Loop::DropOldest() {
  Connection* oldest = nullptr;
  for (Connection& connection : connections_) {
    if (connection.fd < 0 || !connection.answer.empty()) continue;
    if (oldest == nullptr || connection.deadline < oldest->deadline) oldest = &connection;
  }
  if (oldest == nullptr) return false;
  Close(*oldest);
  return true;
}

// The sign-in is over: no more connections are taken, and only the one
// that ended it is still answered.
void CallbackServer::Loop::Finish(const Connection& kept) {
  finished_ = true;
  for (const int listener : listeners_) ::close(listener);
  listeners_.clear();
  for (Connection& connection : connections_) {
    if (&connection != &kept && connection.fd >= 0) Close(connection);
  }
}

CallbackServer::CallbackServer(const std::string& path, Route route)
    : loop_(std::make_unique<Loop>(path, std::move(route))) {}

CallbackServer::~CallbackServer() { Stop(); }

bool CallbackServer::Listen(int port, ListenFailure& failure) {
  if (!loop_->Listen(port, failure)) return false;
  thread_ = std::thread([loop = loop_.get()] {
    try {
      loop->Run();
    } catch (const std::exception&) {
      // Whatever went wrong ends the serving, never the program: the sign-in
      // then runs out its time.
    }
  });
  return true;
}

void CallbackServer::Stop() {
  if (thread_.joinable()) {
    loop_->Wake();
    thread_.join();
  }
  loop_->CloseAll();
}

}  // namespace KestravaBase
