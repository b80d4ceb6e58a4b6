/*
 * Fills a zeroed socket address storage with the loopback address and port for IPv4 or IPv6, and
 * records its length for bind and connect.
 */
#include "workspace/utils/loopback_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace KestravaBase {

LoopbackAddress LoopbackAddressAt(int family, int port) {
  LoopbackAddress address;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    address.size = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    address.size = sizeof *v6;
  }
  return address;
}

}  // namespace KestravaBase
