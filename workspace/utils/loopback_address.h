#pragma once
// The loopback socket address of an address family, for bind and connect.
#include <sys/socket.h>

namespace KestravaBase {

struct LoopbackAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// 127.0.0.1 for AF_INET, ::1 for AF_INET6, at `port`.
LoopbackAddress LoopbackAddressAt(int family, int port);

}  // namespace KestravaBase
