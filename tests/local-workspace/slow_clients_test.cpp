// Clients that send their request heads slowly, never finish them, or send
// far too much of them cannot take a server away from everyone else: a head
// has a deadline and a size, an idle kept-alive connection is closed, and a
// stopping server does not wait for heads still arriving.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/local-workspace/test_clients.h"

namespace lw = KestravaBase::LocalWorkspace;
using KestravaTest::StatusOf;
using SlowClock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kHeadTime{1500};
// What a served connection may take beyond its deadline on a loaded machine.
constexpr std::chrono::milliseconds kSlack{2000};

int ConnectToLoopback(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return sock;
  if (sock >= 0) ::close(sock);
  return -1;
}

// Waits up to `limit` for the server to close the connection (reading and
// dropping anything it sends first); returns how long that took, or `limit`.
SlowClock::duration UntilClosed(int sock, SlowClock::duration limit) {
  const auto start = SlowClock::now();
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - SlowClock::now());
    pollfd waiting{sock, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return limit;
    if (::recv(sock, buffer, sizeof buffer, 0) <= 0) return SlowClock::now() - start;
  }
}

// Connections that trickle a request head a line at a time and never end it
// (or, for a TLS server, never start the handshake), opened again whenever
// the server closes one, until Stop. Each connection is held at most
// kHeldAtMost; how long each one lasted is kept.
class Trickler {
 public:
  static constexpr std::chrono::seconds kHeldAtMost{8};

  Trickler(int port, int connections, bool send_lines) {
    for (int i = 0; i < connections; ++i)
      threads_.emplace_back([this, port, send_lines] { Run(port, send_lines); });
  }
  ~Trickler() { Stop(); }

  void Stop() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  std::size_t Connections() const { return held_.size(); }
  SlowClock::duration LongestHeld() const {
    return held_.empty() ? SlowClock::duration() : *std::max_element(held_.begin(), held_.end());
  }

 private:
  void Run(int port, bool send_lines) {
    while (!stop_) {
      const int sock = ConnectToLoopback(port);
      if (sock < 0) return;
      const auto opened = SlowClock::now();
      bool open = !send_lines || Send(sock, "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n");
      for (int line = 0; open && !stop_ && SlowClock::now() - opened < kHeldAtMost; ++line) {
        open = UntilClosed(sock, std::chrono::seconds(1)) == std::chrono::seconds(1) &&
               (!send_lines || Send(sock, "X-Slow-" + std::to_string(line) + ": 1\r\n"));
      }
      // Connections that Stop ended say nothing about the server.
      if (!open || SlowClock::now() - opened >= kHeldAtMost) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(SlowClock::now() - opened);
      }
      ::close(sock);
    }
  }
  static bool Send(int sock, const std::string& text) {
    return ::send(sock, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<SlowClock::duration> held_;
  std::vector<std::thread> threads_;
};

class SlowClients : public ::testing::Test {
 protected:
  // Few workers, so that sixteen slow connections per server would hold them all.
  void StartServer(std::chrono::milliseconds head_time) {
    lw::ServerOptions options;
    options.login_port = 0;
    options.api_port = 0;
    options.log_requests = false;
    options.worker_threads = 8;
    options.head_timeout_ms = static_cast<int>(head_time.count());
    cert_file_ = ::testing::TempDir() + "slow_clients_" + std::to_string(::getpid()) + ".pem";
    options.cert_file = cert_file_;
    options.users.push_back({"demo", "demo", {"/w12345"}});
    server_ = std::make_unique<lw::Server>(options);
    server_->Start();
    token_ = server_->Tokens().AccessToken(*server_->Users().Find("demo"), "kestrava-ci", "openid");
  }
  void TearDown() override { std::remove(cert_file_.c_str()); }

  // Asks each server once on a new connection, expecting 200 from both;
  // the time both answers took.
  SlowClock::duration AskBoth() {
    const auto start = SlowClock::now();
    httplib::Client api("127.0.0.1", server_->ApiPort());
    api.set_bearer_token_auth(token_.c_str());
    httplib::SSLClient login("localhost", server_->LoginPort());
    login.set_ca_cert_path(cert_file_.c_str());
    login.enable_server_certificate_verification(true);
    const auto api_answer = api.Get("/version");
    const auto login_answer =
        login.Get(("/realms/" + server_->Realm() + "/protocol/openid-connect/certs").c_str());
    const bool fine = StatusOf(api_answer) == 200 && StatusOf(login_answer) == 200;
    if (!fine) {
      ADD_FAILURE() << "API: " << StatusOf(api_answer) << " "
                    << httplib::to_string(api_answer.error())
                    << ", login: " << StatusOf(login_answer) << " "
                    << httplib::to_string(login_answer.error());
    }
    return SlowClock::now() - start;
  }

  std::string cert_file_;
  std::unique_ptr<lw::Server> server_;
  std::string token_;
};

TEST_F(SlowClients, OthersKeepGettingAnswersAndSlowHeadsAreCutAtTheirDeadline) {
  StartServer(kHeadTime);
  Trickler api_tricklers(server_->ApiPort(), 16, true);
  Trickler login_tricklers(server_->LoginPort(), 16, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SlowClock::duration slowest{};
  for (const auto end = SlowClock::now() + std::chrono::seconds(5); SlowClock::now() < end;) {
    slowest = std::max(slowest, AskBoth());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  api_tricklers.Stop();
  login_tricklers.Stop();
  EXPECT_LT(slowest, kHeadTime + kSlack);
  for (const Trickler* tricklers : {&api_tricklers, &login_tricklers}) {
    EXPECT_GE(tricklers->Connections(), 16u);
    EXPECT_LT(tricklers->LongestHeld(), kHeadTime + kSlack);
  }
}

TEST_F(SlowClients, AStoppingServerDoesNotWaitForHeads) {
  StartServer(std::chrono::seconds(10));
  Trickler tricklers(server_->ApiPort(), 3, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto start = SlowClock::now();
  server_->Stop();
  EXPECT_LT(SlowClock::now() - start, std::chrono::seconds(1));
}

TEST_F(SlowClients, AHugeHeadIsCutOffEarly) {
  StartServer(std::chrono::seconds(10));
  const int sock = ConnectToLoopback(server_->ApiPort());
  ASSERT_GE(sock, 0);
  const std::string head = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::send(sock, head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
  constexpr std::size_t kOffered = 256u << 20;
  std::size_t sent = 0;
  while (sent < kOffered) {
    const ssize_t n = ::send(sock, line.data(), line.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(sock);
  // The server read 32 KiB of it; the rest is what the sockets' buffers held.
  EXPECT_LT(sent, 32u << 20);
}

TEST_F(SlowClients, KeptAliveConnectionsAreClosedWhenIdleOrSlow) {
  StartServer(kHeadTime);
  const std::string request =
      "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ + "\r\n\r\n";
  for (const bool trickle_next : {false, true}) {
    SCOPED_TRACE(trickle_next ? "a slow second head" : "idle after a reply");
    const int sock = ConnectToLoopback(server_->ApiPort());
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::send(sock, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    char buffer[4096];
    ASSERT_GT(::recv(sock, buffer, sizeof buffer, 0), 0);
    const auto start = SlowClock::now();
    if (trickle_next) {
      for (int i = 0; i < 4 && ::send(sock, "G", 1, MSG_NOSIGNAL) == 1; ++i) {
        if (UntilClosed(sock, std::chrono::milliseconds(500)) < std::chrono::milliseconds(500))
          break;
      }
    }
    UntilClosed(sock, std::chrono::seconds(10));
    // The idle wait is 2 s, the head deadline 1.5 s after the reply.
    EXPECT_LT(SlowClock::now() - start, std::chrono::seconds(2) + kSlack);
    ::close(sock);
  }
}

}  // namespace
