#include "runtime/websocket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

// A bare websocket client on loopback: handshake, one masked text frame,
// then whatever the server does. Every wait is bounded by a 5 s time-out.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(fd_); }

  bool Handshake() {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!connected_ || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return false;
    std::string answer;
    char c = 0;
    while (answer.find("\r\n\r\n") == std::string::npos && recv(fd_, &c, 1, 0) == 1) answer += c;
    return answer.rfind("HTTP/1.1 101", 0) == 0;
  }

  void SendText(const std::string& text) {
    std::string frame = {'\x81', static_cast<char>(0x80 | text.size())};
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  // True when the server ends the connection (end of stream or reset)
  // without sending a message.
  bool Dropped() {
    char c = 0;
    return recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(WebSocketServer, AHandlerOutOfMemoryEndsItsConnectionOnly) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> errors;
  int closed = 0;
  WebSocketSettings settings;
  WebSocketServer server(settings, [&](WebSocketEvent event, WebSocketConnection& connection,
                                       const std::string& text) {
    if (event == WebSocketEvent::kMessage && text == "starve") throw std::bad_alloc();
    if (event == WebSocketEvent::kMessage) connection.Send("echo " + text);
    std::lock_guard<std::mutex> lock(mutex);
    if (event == WebSocketEvent::kError) errors.push_back(text);
    if (event == WebSocketEvent::kClose) ++closed;
    changed.notify_all();
  });
  std::string error;
  ASSERT_TRUE(server.Listen(&error)) << error;
  server.Start();
  {
    RawClient client(server.Port());
    ASSERT_TRUE(client.Handshake());
    client.SendText("starve");
    EXPECT_TRUE(client.Dropped());
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return closed == 1; });
    EXPECT_EQ(errors, std::vector<std::string>{"connection 0: std::bad_alloc"});
    EXPECT_EQ(closed, 1);
  }
  // The server goes on serving.
  RawClient other(server.Port());
  ASSERT_TRUE(other.Handshake());
  other.SendText("hi");
  EXPECT_FALSE(other.Dropped());
  server.Stop();
}

}  // namespace
}  // namespace KestravaBase
