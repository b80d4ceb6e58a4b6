#include "workspace/client/callback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <httplib.h>

namespace KestravaBase {
namespace {

// The callback is a bare GET; a few KiB covers anything a browser adds.
constexpr std::size_t kMaxBody = 8 * 1024;
// Spare workers, so that clients that connect and dawdle cannot take every
// one before the browser comes back.
constexpr std::size_t kWorkers = 32;
// A browser on this machine sends its request at once; a client silent for
// longer is cut off and frees its worker.
constexpr time_t kIdleSeconds = 2;

// SO_REUSEADDR alone: on Linux it lets the next sign-in bind while
// connections of the last one linger in TIME_WAIT, yet no other socket can
// bind the port while this one listens. The library's own default sets
// SO_REUSEPORT instead, which lets any other socket of the same user bind
// the port too and take its share of the connections, the callback among
// them.
void ListenerSocketOptions(socket_t sock) {
  const int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool TakesBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" ||
         method == "PRI";
}

// A length is small when it is plain digits and at most kMaxBody.
bool SmallLength(const std::string& value) {
  if (value.empty() || value.size() > 6) return false;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(value) <= kMaxBody;
}

// Refuses, before any of it is read, a body of unknown length (411) or
// one longer than kMaxBody (413). The library would otherwise read a body
// of any length for any path, and a chunked one or one without a length
// whole into memory.
httplib::Server::HandlerResponse RefuseBodies(const httplib::Request& request,
                                              httplib::Response& response) {
  if (request.has_header("Transfer-Encoding") ||
      (TakesBody(request.method) && !request.has_header("Content-Length"))) {
    response.status = 411;
    return httplib::Server::HandlerResponse::Handled;
  }
  const auto lengths = request.headers.equal_range("Content-Length");
  for (auto length = lengths.first; length != lengths.second; ++length) {
    if (!SmallLength(length->second)) {
      response.status = 413;
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// Whether the machine has an IPv6 loopback address at all; without one no
// one can listen there either.
bool HasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

struct Listener {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> over{false};
};

}  // namespace

// The route and the servers, kept alive by every serving thread until it is
// done, which may be after the owner has gone.
struct CallbackServer::Shared {
  std::mutex mutex;
  bool closed = false;
  Route route;
  std::array<Listener, 2> listeners;

  void Answer(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
      response.status = 503;
      return;
    }
    bool finished = false;
    const CallbackPage page = route(request.params, finished);
    response.status = page.status;
    response.set_content(page.body, page.content_type);
    if (finished) {
      for (auto& listener : listeners) listener.server.stop();
    }
  }
};

CallbackServer::CallbackServer(const std::string& path, Route route)
    : shared_(std::make_shared<Shared>()) {
  shared_->route = std::move(route);
  Shared* const shared = shared_.get();
  for (auto& listener : shared_->listeners) {
    httplib::Server& server = listener.server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_socket_options(ListenerSocketOptions);
    server.set_read_timeout(kIdleSeconds, 0);
    server.set_write_timeout(kIdleSeconds, 0);
    server.set_keep_alive_timeout(kIdleSeconds);
    // One request per connection: a refused body is never read as the
    // next request.
    server.set_keep_alive_max_count(1);
    server.set_payload_max_length(kMaxBody);
    server.set_pre_routing_handler(RefuseBodies);
    // The server lives inside `shared`, so the handler may point at it.
    server.Get(path, [shared](const httplib::Request& request, httplib::Response& response) {
      shared->Answer(request, response);
    });
  }
}

CallbackServer::~CallbackServer() { Stop(); }

bool CallbackServer::Listen(int port, ListenFailure& failure) {
  const std::string hosts[] = {"127.0.0.1", "::1"};
  const std::string shown[] = {"127.0.0.1", "[::1]"};
  for (std::size_t i = 0; i < shared_->listeners.size(); ++i) {
    if (i == 1 && !HasIpv6Loopback()) break;
    Listener& listener = shared_->listeners[i];
    errno = 0;
    if (!listener.server.bind_to_port(hosts[i].c_str(), port)) {
      const int error = errno;
      failure.address = shown[i] + ":" + std::to_string(port);
      failure.reason = error != 0 ? std::system_category().message(error)
                                  : std::string("the address cannot be bound");
      return false;
    }
    listener.thread = std::thread([keep = shared_, &listener] {
      listener.server.listen_after_bind();
      listener.over.store(true);
    });
  }
  return true;
}

void CallbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closed = true;
  }
  for (auto& listener : shared_->listeners) {
    if (!listener.thread.joinable()) continue;
    // A stop that comes before the listener has started is lost; repeat it
    // until it takes. Once the listening socket is closed, the thread only
    // waits for requests already accepted, which it need not be waited for.
    while (!listener.over.load() && !listener.server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    listener.server.stop();
    if (listener.over.load()) {
      listener.thread.join();
    } else {
      listener.thread.detach();
    }
  }
}

}  // namespace KestravaBase
