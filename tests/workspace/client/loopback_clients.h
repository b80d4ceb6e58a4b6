#pragma once
// Raw clients of a loopback server, for tests that send what no HTTP library
// would: heads that never end, bytes that trickle, crowds of such clients.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace KestravaTest {

// A blocking client connection to the loopback address of `family`
// (AF_INET or AF_INET6) at `port`; -1 when it cannot connect.
int ConnectToLoopback(int family, int port);

// What the server sends until it closes the connection, or until `limit`.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit);

// Sends `request` on a new connection to the loopback address of `family` at
// `port`, and returns what the server sends until it closes the connection,
// or until `limit` has passed since the call; "no connection" when it cannot
// connect. A request the server refuses may be cut off while it is sent.
std::string ExchangeOnLoopback(int family, int port, const std::string& request,
                               std::chrono::milliseconds limit);

// The status code of an answer ("431"), "" when there is none.
std::string StatusOf(const std::string& answer);

// This process's resident memory in bytes, from /proc/self/status.
std::size_t ResidentBytes();

// Clients that never finish a request, on both loopback addresses, run from
// one thread until Stop. Per address, `trickling` ones send a byte every
// half second, and `endless` ones stream, as fast as they are taken, a
// request line or header lines without end (half each). A client that the
// server drops connects again. The endless ones stop for good once the
// process holds more than `memory_cap` bytes, so that a server that takes
// it all in cannot take the machine with it.
class RequestFlood {
 public:
  RequestFlood(int port, int trickling, int endless, std::size_t memory_cap);
  ~RequestFlood();  // Stop()
  RequestFlood(const RequestFlood&) = delete;
  RequestFlood& operator=(const RequestFlood&) = delete;

  void Stop();
  // The most memory the process held while the flood ran, as sampled.
  std::size_t PeakResidentBytes() const { return peak_.load(); }
  // How often the server dropped a client.
  std::size_t Drops() const { return drops_.load(); }
  // Whether the endless clients were stopped at `memory_cap`.
  bool HitMemoryCap() const { return hit_cap_.load(); }
  // Whether clients reached [::1] as well.
  bool ReachedIpv6() const { return ipv6_.load(); }

 private:
  void Run(int port, int trickling, int endless, std::size_t memory_cap);

  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::atomic<std::size_t> drops_{0};
  std::atomic<bool> hit_cap_{false};
  std::atomic<bool> ipv6_{false};
  std::thread thread_;
};

}  // namespace KestravaTest
