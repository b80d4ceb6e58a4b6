#include "local-workspace/connection_end.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>

namespace KestravaBase::LocalWorkspace {
namespace {

thread_local bool end_connection = false;

constexpr std::size_t kLingerBytes = 4u << 20;
constexpr std::chrono::milliseconds kLingerTime{1000};

}  // namespace

void EndConnectionAfterReply() { end_connection = true; }

bool TakeConnectionEnd() {
  const bool marked = end_connection;
  end_connection = false;
  return marked;
}

void DrainBeforeClose(int fd) {
  // The reply goes out with a FIN after it. Closing with the client's upload
  // still arriving would answer it with a reset, which makes the client drop
  // the reply it has not read yet; so the rest of the upload is read and
  // dropped first, up to a bound in bytes and in time.
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  char buffer[16384];
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

}  // namespace KestravaBase::LocalWorkspace
