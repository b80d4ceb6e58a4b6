// What one reply may take: its size, as sent and as decompressed, and its
// overall time, whatever the per-read time-outs allow.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"
#include "workspace/client/http_client.h"
#include "workspace/client/test_seams.h"
#include "workspace/client/workspace_client.h"

namespace KestravaBase {
namespace {

using KestravaTest::ScriptedServer;
using std::chrono::milliseconds;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A loopback server that answers every connection with `head` and then
// `trickle`, one byte every 50 ms, until the client goes or a minute has
// passed: slow enough never to trip a read time-out.
class TrickleServer {
 public:
  TrickleServer(std::string head, char trickle) : head_(std::move(head)), trickle_(trickle) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TrickleServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    pollfd waiting{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&waiting, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int connection = ::accept(listener_, nullptr, nullptr);
    char request[4096];
    (void)::recv(connection, request, sizeof request, 0);
    bool open = ::send(connection, head_.data(), head_.size(), MSG_NOSIGNAL) > 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (open && !stop_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(50));
      open = ::send(connection, &trickle_, 1, MSG_NOSIGNAL) == 1;
    }
    ::close(connection);
  }

  std::string head_;
  char trickle_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HttpLimitsTest : public KestravaTest::ClientTest {
 protected:
  static HttpReply Fetch(int port) {
    HttpClient client = HttpClient::Plain("127.0.0.1", port);
    client.SetDefaultHeaders({{"Accept-Encoding", "gzip, deflate"}});
    return client.Get("/reply");
  }
};

TEST_F(HttpLimitsTest, ARepliesBodyIsBoundedAsSentAndAsDecompressed) {
  const std::string large(4 * kMiB, 'x');
  const std::string spaces(16 * kMiB, ' ');  // the server gzips it to a few KiB
  const struct {
    const char* what;
    ScriptedServer::Handler handler;
  } cases[] = {
      {"with a length",
       [&](const httplib::Request&, httplib::Response& response) {
         response.set_content(large, "application/octet-stream");
       }},
      {"chunked",
       [&](const httplib::Request&, httplib::Response& response) {
         response.set_chunked_content_provider(
             "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
               if (offset >= large.size()) {
                 sink.done();
               } else {
                 sink.write(large.data() + offset, std::min<std::size_t>(65536, large.size() - offset));
               }
               return true;
             });
       }},
      {"gzip-compressed",
       [&](const httplib::Request&, httplib::Response& response) {
         response.set_content(spaces, "application/json");
       }},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.handler);
    TestSeams::SetHttpReplyLimits(0, {});
    const HttpReply whole = Fetch(server.Port());
    ASSERT_EQ(whole.status, 200) << c.what << ": " << whole.error;
    EXPECT_GE(whole.body.size(), 4 * kMiB) << c.what;
    if (whole.body.size() == spaces.size()) {
      EXPECT_EQ(whole.Header("Content-Encoding"), "gzip");  // the bomb is a real one
      EXPECT_EQ(whole.body, spaces);
    }

    TestSeams::SetHttpReplyLimits(kMiB, {});
    const HttpReply capped = Fetch(server.Port());
    EXPECT_EQ(capped.status, -1) << c.what;
    EXPECT_EQ(capped.body, "") << c.what;
    EXPECT_EQ(capped.error, "Reply larger than the limit of 1 MiB") << c.what;
  }
}

TEST_F(HttpLimitsTest, AReplyOfExactlyTheLimitIsWhole) {
  const std::string exact(kMiB, 'y');
  for (const char* type : {"application/octet-stream", "application/json"}) {
    ScriptedServer server([&](const httplib::Request&, httplib::Response& response) {
      response.set_content(exact, type);
    });
    TestSeams::SetHttpReplyLimits(kMiB, {});
    const HttpReply reply = Fetch(server.Port());
    EXPECT_EQ(reply.status, 200) << type << ": " << reply.error;
    EXPECT_EQ(reply.body, exact) << type;
  }
}

TEST_F(HttpLimitsTest, ATricklingReplyEndsAtTheDeadline) {
  const struct {
    const char* what;
    std::string head;
  } cases[] = {
      {"headers", "HTTP/1.1 200 OK\r\nX-Slow: "},
      {"body", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n"},
  };
  for (const auto& c : cases) {
    TrickleServer server(c.head, 'a');
    TestSeams::SetHttpReplyLimits(0, milliseconds(1000));
    const auto start = std::chrono::steady_clock::now();
    const HttpReply reply = Fetch(server.Port());
    // Far below the minute the server would go on for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    EXPECT_EQ(reply.status, -1) << c.what;
    EXPECT_EQ(reply.error, "Reply not complete within the limit of 1 s") << c.what;
  }
}

TEST_F(HttpLimitsTest, TheWorkspaceClientReportsALimitAsAFailedRequest) {
  const std::string large(2 * kMiB, 'z');
  ScriptedServer api([&](const httplib::Request&, httplib::Response& response) {
    response.set_content(large, "application/json");
  });
  env.Set("KESTRAVA_ENV", "local");
  env.Set("KESTRAVA_HOST", "127.0.0.1");
  env.Set("KESTRAVA_PORT", std::to_string(api.Port()));
  env.Set("KESTRAVA_ACCESS_TOKEN",
          KestravaTest::UnsignedToken({{"exp", KestravaTest::NowSeconds() + 600}}));
  TestSeams::SetHttpReplyLimits(kMiB, {});
  WorkspaceClient client;
  const ApiResponse response = client.Request("GET", "/version", "", "");
  EXPECT_EQ(response.status, -1);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.error, "request to 127.0.0.1 failed: Reply larger than the limit of 1 MiB");
  EXPECT_TRUE(client.GetVersion().is_null());

  const ApiResponse upload = client.PostJson("/x", "{}");
  EXPECT_EQ(upload.status, -1);
  EXPECT_EQ(upload.error, response.error);
}

TEST_F(HttpLimitsTest, DefaultLimitsLeaveRoomForLargeReplies) {
  const HttpReplyLimits limits = HttpLimits();
  EXPECT_EQ(limits.max_bytes, 256 * kMiB);
  EXPECT_EQ(limits.deadline, std::chrono::seconds(300));
}

}  // namespace
}  // namespace KestravaBase
