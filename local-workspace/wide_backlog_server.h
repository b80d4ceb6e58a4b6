#pragma once
// Two things cpp-httplib 0.11 leaves undone with its listening socket.
// It listens with a backlog of 5: a burst of clients (fifty simulation
// programs starting together) overflows that queue, and the kernel then
// drops connections the clients already count as open, which they see as
// failed reads. After binding, the servers here ask for the system's maximum.
// And a server that was bound but never ran keeps its socket (and its port)
// until the process ends; a failed start closes it here.
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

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
class WideBacklogServer : public Base, public ListeningSocket {
 public:
  using Base::Base;
  bool WidenBacklog() override { return ::listen(this->svr_sock_.load(), SOMAXCONN) == 0; }
  void CloseIfIdle() override {
    if (this->is_running()) return;
    const auto sock = this->svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }
};

}  // namespace KestravaBase::LocalWorkspace
