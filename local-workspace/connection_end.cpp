#include "local-workspace/connection_end.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace KestravaBase::LocalWorkspace {
namespace {

thread_local bool end_connection = false;

constexpr std::size_t kLingerBytes = 4u << 20;
constexpr std::chrono::milliseconds kLingerTime{1000};

bool SameEnd(const sockaddr_storage& address, const std::string& text, int port) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    return ntohs(in.sin_port) == port && inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer) && text == buffer;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    return ntohs(in6.sin6_port) == port && inet_ntop(AF_INET6, &in6.sin6_addr, buffer, sizeof buffer) &&
           text == buffer;
  }
  return false;
}

// The descriptor of the connection the request came on: the socket whose own
// end and peer are the request's (unique among this process's sockets).
int ConnectionOf(const httplib::Request& request) {
  DIR* directory = ::opendir("/proc/self/fd");
  if (!directory) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(directory)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(directory)) continue;
    struct stat status {};
    if (::fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    sockaddr_storage own{}, peer{};
    socklen_t own_size = sizeof own, peer_size = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&own), &own_size) != 0 ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    if (SameEnd(own, request.local_addr, request.local_port) &&
        SameEnd(peer, request.remote_addr, request.remote_port)) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(directory);
  return found;
}

}  // namespace

void EndConnectionAfterReply() { end_connection = true; }

void AfterReply(const httplib::Request& request) {
  if (!end_connection) return;
  end_connection = false;
  const int fd = ConnectionOf(request);
  if (fd < 0) return;
  // The reply goes out with a FIN after it. Closing with the client's upload
  // still arriving would answer it with a reset, which makes the client drop
  // the reply it has not read yet; so the rest of the upload is read and
  // dropped first, up to a bound in bytes and in time.
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  char buffer[16384];
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  // dup2 closes the connection and keeps the descriptor number taken until
  // the library closes it, so no other connection can be given it meanwhile.
  const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (unconnected < 0) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  ::dup2(unconnected, fd);
  ::close(unconnected);
}

}  // namespace KestravaBase::LocalWorkspace
