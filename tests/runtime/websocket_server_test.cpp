#include "runtime/websocket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/holds_within.h"
#include "tests/support/stream_capture.h"

namespace KestravaBase {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A bare websocket client on loopback that can misbehave: it may announce a
// message and send only part of it. Every wait is bounded by a 5 s time-out.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { Close(); }

  // Sends the opening handshake with `headers` (whole lines) added; returns
  // the answer's head, empty when there is none.
  std::string Handshake(const std::string& headers = "") {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
        headers + "\r\n";
    if (!connected_ || !SendAll(request)) return "";
    std::string answer;
    char c = 0;
    while (answer.find("\r\n\r\n") == std::string::npos && recv(fd_, &c, 1, 0) == 1) answer += c;
    return answer;
  }

  bool Open() { return Handshake().rfind("HTTP/1.1 101", 0) == 0; }

  // The head of one whole text frame of `length` bytes. The mask is zero, so
  // the payload goes as it is.
  void SendHead(std::uint64_t length) {
    std::string head = {'\x81'};
    if (length < 126) {
      head += static_cast<char>(0x80 | length);
    } else {
      head += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>(length >> shift);
    }
    head.append(4, '\0');
    SendAll(head);
  }

  bool SendAll(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void SendText(const std::string& text) {
    SendHead(text.size());
    SendAll(text);
  }

  // The next frame from the server (never masked); false at the end of the
  // stream or after the time-out.
  bool ReadFrame(int* opcode, std::string* payload) {
    std::string head;
    if (!Receive(2, &head)) return false;
    *opcode = head[0] & 0x0f;
    std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
    if (length >= 126) {
      std::string extended;
      if (!Receive(length == 126 ? 2 : 8, &extended)) return false;
      length = 0;
      for (const char c : extended) length = length << 8 | static_cast<unsigned char>(c);
    }
    payload->clear();
    return Receive(length, payload);
  }

  // The text of the next frame, which must be a text frame; empty otherwise.
  std::string ReadText() {
    int opcode = 0;
    std::string payload;
    return ReadFrame(&opcode, &payload) && opcode == 1 ? payload : "";
  }

  // The code of the next frame, which must be a close frame; 0 otherwise.
  int ReadCloseCode() {
    int opcode = 0;
    std::string payload;
    if (!ReadFrame(&opcode, &payload) || opcode != 8 || payload.size() < 2) return 0;
    return static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
  }

  // True when the server ends the connection (end of stream or reset)
  // without sending a message.
  bool Dropped() {
    char c = 0;
    return recv(fd_, &c, 1, 0) <= 0;
  }

  // Reads and drops `count` bytes; false when the stream ends first.
  bool Skip(std::uint64_t count) {
    std::string dropped;
    return Receive(count, &dropped);
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  bool Receive(std::uint64_t count, std::string* into) {
    char chunk[65536];
    while (count > 0) {
      const ssize_t n = recv(fd_, chunk, count < sizeof chunk ? count : sizeof chunk, 0);
      if (n <= 0) return false;
      into->append(chunk, static_cast<std::size_t>(n));
      count -= static_cast<std::uint64_t>(n);
    }
    return true;
  }

  int fd_;
  bool connected_ = false;
};

using Capture = KestravaTest::StreamCapture;
using KestravaTest::HoldsWithin;

// A server on a free loopback port whose handler answers each message with
// its size, and records errors and the open connections.
class SizeServer {
 public:
  explicit SizeServer(WebSocketSettings settings)
      : server_(settings, [this](WebSocketEvent event, WebSocketConnection& connection,
                                 const std::string& text) { On(event, connection, text); }) {
    std::string error;
    EXPECT_TRUE(server_.Listen(&error)) << error;
    server_.Start();
  }

  WebSocketServer& server() { return server_; }
  int Port() const { return server_.Port(); }

  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

  // Sends `text` on the open connection `id`, from this thread.
  void SendOn(const std::string& id, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = open_.find(id);
    ASSERT_NE(found, open_.end()) << id;
    found->second->Send(text);
  }

 private:
  void On(WebSocketEvent event, WebSocketConnection& connection, const std::string& text) {
    if (event == WebSocketEvent::kMessage) connection.Send(std::to_string(text.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == WebSocketEvent::kOpen) open_[connection.Id()] = &connection;
    if (event == WebSocketEvent::kClose) open_.erase(connection.Id());
    if (event == WebSocketEvent::kError) errors_.push_back(text);
  }

  std::mutex mutex_;
  std::vector<std::string> errors_;
  std::map<std::string, WebSocketConnection*> open_;
  WebSocketServer server_;
};

// Opens a connection that announces a 3 MiB message and sends half of it:
// enough to hold the largest message it may still read.
void Stall(RawClient& client) {
  ASSERT_TRUE(client.Open());
  client.SendHead(3 * kMiB);
  client.SendAll(std::string(3 * kMiB / 2, 'x'));
}

TEST(WebSocketServer, AStalledMessageIsClosedAtItsDeadline) {
  WebSocketSettings settings;
  settings.message_timeout = milliseconds(1000);
  SizeServer server(settings);
  RawClient first(server.Port());
  RawClient second(server.Port());
  Stall(first);
  Stall(second);
  // Two stalled messages hold the whole budget of buffered bytes.
  ASSERT_TRUE(HoldsWithin(
      seconds(5), [&] { return server.server().HeldBytes() == settings.max_buffered_bytes; }));
  // A third large message waits for room, and its own time does not run
  // while it waits: it is read and answered once the stalled ones are closed.
  RawClient third(server.Port());
  ASSERT_TRUE(third.Open());
  third.SendText(std::string(2 * kMiB, 'y'));
  EXPECT_EQ(third.ReadText(), std::to_string(2 * kMiB));
  EXPECT_EQ(first.ReadCloseCode(), 1008);
  EXPECT_EQ(second.ReadCloseCode(), 1008);
  std::vector<std::string> errors = server.Errors();
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "connection 0: a message did not arrive whole within 1000 ms",
                        "connection 1: a message did not arrive whole within 1000 ms"}));
  first.Close();
  second.Close();
  third.Close();
  EXPECT_TRUE(HoldsWithin(seconds(5), [&] { return server.server().HeldBytes() == 0; }))
      << server.server().HeldBytes();
}

TEST(WebSocketServer, AMessageWaitingForRoomIsQueuedOnce) {
  SizeServer server(WebSocketSettings{});
  RawClient first(server.Port());
  RawClient second(server.Port());
  Stall(first);
  Stall(second);
  ASSERT_TRUE(HoldsWithin(seconds(5), [&] {
    return server.server().HeldBytes() == WebSocketSettings{}.max_buffered_bytes;
  }));
  RawClient third(server.Port());
  ASSERT_TRUE(third.Open());
  std::thread sender([&] { third.SendText(std::string(2 * kMiB, 'y')); });
  // Time for the server to read the first part of the message and queue it
  // for room; a write that completes while it waits must not queue it again.
  std::this_thread::sleep_for(milliseconds(300));
  server.SendOn("2", "while waiting");
  EXPECT_EQ(third.ReadText(), "while waiting");
  first.Close();
  second.Close();
  sender.join();
  EXPECT_EQ(third.ReadText(), std::to_string(2 * kMiB));
  third.Close();
  EXPECT_TRUE(HoldsWithin(seconds(5), [&] { return server.server().HeldBytes() == 0; }))
      << server.server().HeldBytes();
}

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
    ASSERT_TRUE(client.Open());
    client.SendText("starve");
    EXPECT_TRUE(client.Dropped());
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, seconds(5), [&] { return closed == 1; });
    EXPECT_EQ(errors, std::vector<std::string>{"connection 0: std::bad_alloc"});
    EXPECT_EQ(closed, 1);
  }
  // The server goes on serving.
  RawClient other(server.Port());
  ASSERT_TRUE(other.Open());
  other.SendText("hi");
  EXPECT_EQ(other.ReadText(), "echo hi");
  server.Stop();
}

TEST(WebSocketServer, AnErrorHandlerThatThrowsStopsNothing) {
  // With room for one connection, a refused connection that is not set
  // free, or an accept loop left unarmed, would shut every later peer out.
  struct Case {
    const char* name;
    const char* origin;  // the refused handshake's, or null: one connection too many
    const char* reason;
  };
  const Case cases[] = {
      {"one connection too many", nullptr, "connection 1 refused: 1 connections are open"},
      {"origin not allowed", "http://evil.example",
       "connection 0 refused: origin 'http://evil.example' is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture err(std::cerr);
    WebSocketSettings settings;
    settings.max_connections = 1;
    WebSocketServer server(settings, [](WebSocketEvent event, WebSocketConnection& connection,
                                        const std::string& text) {
      if (event == WebSocketEvent::kError) throw std::runtime_error("handler down");
      if (event == WebSocketEvent::kMessage) connection.Send("echo " + text);
    });
    std::string error;
    ASSERT_TRUE(server.Listen(&error)) << error;
    server.Start();
    if (c.origin == nullptr) {
      RawClient first(server.Port());
      ASSERT_TRUE(first.Open());
      RawClient second(server.Port());
      EXPECT_FALSE(second.Open());
    } else {
      RawClient refused(server.Port());
      const std::string answer = refused.Handshake("Origin: " + std::string(c.origin) + "\r\n");
      EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
    }
    // Once the refused (or the first) connection is gone, one is served.
    EXPECT_TRUE(HoldsWithin(seconds(5), [&] {
      RawClient next(server.Port());
      if (!next.Open()) return false;
      next.SendText("hi");
      return next.ReadText() == "echo hi";
    }));
    server.Stop();
    EXPECT_NE(err.Text().find("[ws] error handler failed: handler down (" + std::string(c.reason) +
                              ")\n"),
              std::string::npos)
        << err.Text();
  }
}

TEST(WebSocketServer, AStopWhileACompressedReplyGoesOutIsSafe) {
  // The reply is deflated piece by piece as it is written, so its text must
  // outlive a stop that ends the connection halfway (a sanitizer build sees
  // the difference).
  std::string reply(16 * kMiB, ' ');
  std::uint32_t state = 1;
  for (char& c : reply) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 16);
  }
  for (int round = 0; round < 5; ++round) {
    WebSocketServer server(
        WebSocketSettings{},
        [&](WebSocketEvent event, WebSocketConnection& connection, const std::string&) {
          if (event == WebSocketEvent::kMessage) connection.Send(reply);
        });
    std::string error;
    ASSERT_TRUE(server.Listen(&error)) << error;
    server.Start();
    RawClient client(server.Port());
    const std::string answer = client.Handshake("Sec-WebSocket-Extensions: permessage-deflate\r\n");
    ASSERT_NE(answer.find("permessage-deflate"), std::string::npos) << answer;
    // Read as fast as it comes, so that writes complete while the stop
    // comes in.
    std::atomic<std::size_t> received{0};
    client.SendText("go");
    std::thread reader([&] {
      while (client.Skip(4096)) received += 4096;
    });
    EXPECT_TRUE(HoldsWithin(seconds(5), [&] { return received >= kMiB; }));
    server.Stop();
    reader.join();
  }
}

}  // namespace
}  // namespace KestravaBase
