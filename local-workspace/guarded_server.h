#pragma once
// cpp-httplib 0.11's servers with what they leave undone.
// Each connection is served under limits (connection_guard.h) instead of the
// library's own loop, which lets a slow client hold a worker indefinitely.
// The library listens with a backlog of 5: a burst of clients (fifty
// simulation programs starting together) overflows that queue, and the kernel
// then drops connections the clients already count as open, which they see as
// failed reads. After binding, the servers here ask for the system's maximum.
// And a server that was bound but never ran keeps its socket (and its port)
// until the process ends; a failed start closes it here.
#include <sys/socket.h>
#include <unistd.h>

#include <type_traits>
#include <utility>

#include <httplib.h>

#include "local-workspace/connection_guard.h"

namespace KestravaBase::LocalWorkspace {

class ListeningSocket {
 public:
  virtual ~ListeningSocket() = default;
  // Call after binding; false when the kernel refused.
  virtual bool WidenBacklog() = 0;
  // Closes the socket of a server that is not running.
  virtual void CloseIfIdle() = 0;
};

template <class Base>
class GuardedServer : public Base, public ListeningSocket {
 public:
  template <class... Args>
  explicit GuardedServer(const ConnectionLimits& limits, Args&&... args)
      : Base(std::forward<Args>(args)...), limits_(limits) {}

  bool WidenBacklog() override { return ::listen(this->svr_sock_.load(), SOMAXCONN) == 0; }
  void CloseIfIdle() override {
    if (this->is_running()) return;
    const auto sock = this->svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }

 private:
  // The library calls this on a worker for every accepted socket.
  bool process_and_close_socket(socket_t sock) override {
    SSL_CTX* tls = nullptr;
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) tls = this->ssl_context();
    return ServeConnection(
        sock, tls, this->svr_sock_, limits_,
        [this](httplib::Stream& stream, bool close_connection, bool& connection_closed,
               const std::function<void(httplib::Request&)>& setup_request) {
          return this->process_request(stream, close_connection, connection_closed, setup_request);
        });
  }

  const ConnectionLimits limits_;
};

}  // namespace KestravaBase::LocalWorkspace
