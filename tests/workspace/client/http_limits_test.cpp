// What one reply may take: its size, as sent and as decompressed, and its
// overall time, whatever the per-read time-outs allow.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"
#include "workspace/client/http_client.h"
#include "workspace/client/test_seams.h"
#include "workspace/client/workspace_client.h"
#include "workspace/utils/loopback_address.h"

namespace KestravaBase {
namespace {

using KestravaTest::ScriptedServer;
using std::chrono::milliseconds;

// 1 << 20 = 1048576 bytes; a limit of exactly kMiB is what the client's error text reports as "1
// MiB".
constexpr std::size_t kMiB = std::size_t{1} << 20;

// A loopback server for one connection, which `serve` handles; `stop` tells
// it that the test is over.
class RawServer {
 public:
  using Serve = std::function<void(int connection, const std::atomic<bool>& stop)>;
  // A `receive_buffer` of n bytes keeps the kernel from taking in more than
  // about that much before `serve` reads it.
  explicit RawServer(Serve serve, int receive_buffer = 0) : serve_(std::move(serve)) {
    // SO_RCVBUF is set on the listener before `listen`, so that the one accepted connection starts
    // with the small buffer.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    // Port 0 lets the kernel choose a free port; `getsockname` then reads back which one was
    // bound.
    LoopbackAddress address = LoopbackAddressAt(AF_INET, 0);
    ::bind(listener_, address.get(), address.size);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address.storage), &address.size);
    // The port arrives in network byte order; `ntohs` turns it into the number clients connect to.
    port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
    // The thread starts last, once `listener_` and `port_` are set, because `Accept` reads
    // `listener_` at once.
    thread_ = std::thread([this] { Accept(); });
  }
  // `stop_` is set before the join, so that `Accept` stops waiting within one 50 ms poll and
  // `serve` can see it. A `serve` that never checks the flag must end by itself before the join
  // can return.
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }

 private:
  // Only one connection is ever accepted. Polling in 50 ms steps, rather than blocking in
  // `accept`, lets a test that never connects still end through the destructor.
  void Accept() {
    pollfd waiting{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&waiting, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int connection = ::accept(listener_, nullptr, nullptr);
    // `serve` gets `stop_` by reference, so a long-running handler sees the destructor's request
    // while it runs.
    serve_(connection, stop_);
    ::close(connection);
  }

  Serve serve_;
  int listener_ = -1;
  int port_ = 0;
  // Shared between the test thread, which writes it in the destructor, and the server thread,
  // which reads it; hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Answers with `head` and then one byte every 50 ms, until the client goes or
// a minute has passed: slow enough never to trip a read time-out.
RawServer::Serve Trickle(std::string head) {
  // `head` is moved into the closure, so the handler owns its copy after `Trickle` returns.
  return [head = std::move(head)](int connection, const std::atomic<bool>& stop) {
    char request[4096];
    (void)::recv(connection, request, sizeof request, 0);
    // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE that would
    // end the test process; `open` records that the client left.
    bool open = ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    // The one-minute bound ends the handler even if nobody sets `stop`; at one byte per 50 ms that
    // is at most about 1200 bytes after `head`.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (open && !stop && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(50));
      open = ::send(connection, "a", 1, MSG_NOSIGNAL) == 1;
    }
  };
}

// Reads the request 16 KiB every 5 ms (the last 512 KiB at once, so that
// the answer follows the upload at once), then answers 201 with the number
// of body bytes it read.
RawServer::Serve SlowReader() {
  return [](int connection, const std::atomic<bool>& stop) {
    std::string received;
    std::size_t body_start = std::string::npos;
    std::size_t length = 0;
    char buffer[16384];
    // The loop runs until the header block has been seen and `received` covers the header plus
    // `length` body bytes, or until `stop` is set.
    while (!stop && (body_start == std::string::npos || received.size() < body_start + length)) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      received.append(buffer, static_cast<std::size_t>(got));
      if (body_start == std::string::npos && received.find("\r\n\r\n") != std::string::npos) {
        // The body starts just past the blank line; the extra 4 skips the CRLFCRLF itself.
        body_start = received.find("\r\n\r\n") + 4;
        const std::size_t field = received.find("Content-Length: ");
        // Content-Length counts only if the field lies inside the header block; `find` returning
        // npos fails `< body_start` as well. Without the field, the header alone completes the
        // request.
        length = field < body_start ? std::stoul(received.substr(field + 16)) : 0;
      }
      // Pausing 5 ms after each read of at most 16 KiB gives roughly 3 MiB/s, so 16 MiB takes
      // about 5 s. Once no more than 512 KiB (524288 bytes) remains, reads go on without pauses.
      if (body_start == std::string::npos || received.size() + (512 << 10) < body_start + length)
        std::this_thread::sleep_for(milliseconds(5));
    }
    // For the 16 MiB upload this is "16777216", the number the test compares against.
    const std::string count = std::to_string(received.size() - body_start);
    const std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: " +
                              std::to_string(count.size()) + "\r\n\r\n" + count;
    (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
  };
}

class HttpLimitsTest : public KestravaTest::ClientTest {
 protected:
  // Each call builds a new client, so limits set through TestSeams just before the call apply to
  // it. Offering gzip and deflate lets the server compress the reply.
  static HttpReply Fetch(int port) {
    HttpClient client = HttpClient::Plain("127.0.0.1", port);
    client.SetDefaultHeaders({{"Accept-Encoding", "gzip, deflate"}});
    return client.Get("/reply");
  }
};

TEST_F(HttpLimitsTest, ARepliesBodyIsBoundedAsSentAndAsDecompressed) {
  const std::string large(4 * kMiB, 'x');
  // This body travels small but decompresses to 16 MiB, the case a limit on sent bytes alone would
  // miss.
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
    // A size limit of 0 selects the default, 256 MiB according to the last test but one, so every
    // case arrives whole.
    TestSeams::SetHttpReplyLimits(0, {});
    const HttpReply whole = Fetch(server.Port());
    ASSERT_EQ(whole.status, 200) << c.what << ": " << whole.error;
    // Both the 4 MiB bodies and the 16 MiB of spaces pass this bound.
    EXPECT_GE(whole.body.size(), 4 * kMiB) << c.what;
    // Only the gzip case yields 16 MiB, so this branch checks that it really was compressed on the
    // wire and restored exactly.
    if (whole.body.size() == spaces.size()) {
      EXPECT_EQ(whole.Header("Content-Encoding"), "gzip");  // the bomb is a real one
      EXPECT_EQ(whole.body, spaces);
    }

    // With a 1 MiB cap, the 4 MiB bodies exceed it as sent, while the gzip one is only a few KiB
    // on the wire; the cap must therefore apply to decompressed bytes too.
    TestSeams::SetHttpReplyLimits(kMiB, {});
    const HttpReply capped = Fetch(server.Port());
    // An oversize reply is refused as a whole, with status -1 and an empty body, not cut off at
    // the limit.
    EXPECT_EQ(capped.status, -1) << c.what;
    EXPECT_EQ(capped.body, "") << c.what;
    EXPECT_EQ(capped.error, "Reply larger than the limit of 1 MiB") << c.what;
  }
}

TEST_F(HttpLimitsTest, AReplyOfExactlyTheLimitIsWhole) {
  const std::string exact(kMiB, 'y');
  // JSON is the type the server compressed in the previous test, so the exact-limit check covers
  // both the plain path and the decompressing one; the limit is inclusive.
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
    RawServer server(Trickle(c.head));
    // No size limit and a 1000 ms deadline. Each byte arrives every 50 ms, so no per-read time-out
    // fires; only the overall deadline can end the reply.
    TestSeams::SetHttpReplyLimits(0, milliseconds(1000));
    const auto start = std::chrono::steady_clock::now();
    const HttpReply reply = Fetch(server.Port());
    // Far below the minute the server would go on for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    EXPECT_EQ(reply.status, -1) << c.what;
    // The 1000 ms deadline appears in the error text as "1 s".
    EXPECT_EQ(reply.error, "Reply not complete within the limit of 1 s") << c.what;
  }
}

TEST_F(HttpLimitsTest, TheDeadlineLeavesAnUploadAlone) {
  // The server takes the upload in far slower than the deadline allows for
  // the whole request; its clock starts once the upload is out.
  const std::string upload(16 * kMiB, 'u');
  // With a 64 KiB receive buffer the client cannot park the upload in kernel buffers, so sending
  // really lasts as long as SlowReader's pace.
  RawServer server(SlowReader(), 65536);
  TestSeams::SetHttpReplyLimits(0, milliseconds(2000));
  HttpClient client = HttpClient::Plain("127.0.0.1", server.Port());
  const auto start = std::chrono::steady_clock::now();
  const HttpReply reply = client.Post("/upload", upload, "application/octet-stream");
  // The request as a whole takes over 2 s. A 201 afterwards shows the deadline clock did not cover
  // the upload.
  EXPECT_GT(std::chrono::steady_clock::now() - start, milliseconds(2000));  // the premise
  EXPECT_EQ(reply.status, 201) << reply.error;
  EXPECT_EQ(reply.body, std::to_string(upload.size()));
}

TEST_F(HttpLimitsTest, TheWorkspaceClientReportsALimitAsAFailedRequest) {
  const std::string large(2 * kMiB, 'z');
  ScriptedServer api([&](const httplib::Request&, httplib::Response& response) {
    response.set_content(large, "application/json");
  });
  // These settings point the workspace client at the scripted server, with an unsigned token that
  // stays valid for another 600 s.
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
  // On the same failure, GetVersion yields null JSON rather than an error text.
  EXPECT_TRUE(client.GetVersion().is_null());

  const ApiResponse upload = client.PostJson("/x", "{}");
  EXPECT_EQ(upload.status, -1);
  // The POST path ends in the same failure, with the same error.
  EXPECT_EQ(upload.error, response.error);
}

TEST_F(HttpLimitsTest, ByDefaultAReplyAnnouncedOverTheSizeLimitIsRefusedBeforeItIsRead) {
  // The server would take a minute to trickle even this little of it.
  RawServer server(Trickle("HTTP/1.1 200 OK\r\nContent-Length: " +
                           std::to_string(256 * kMiB + 1) + "\r\n\r\n"));
  TestSeams::SetHttpReplyLimits(0, {});
  const auto start = std::chrono::steady_clock::now();
  const HttpReply reply = Fetch(server.Port());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(reply.status, -1);
  EXPECT_EQ(reply.error, "Reply larger than the limit of 256 MiB");
}

TEST_F(HttpLimitsTest, AnUploadTheServerCutsOffIsAWriteFailure) {
  // Reads a little of the upload, then resets the connection.
  RawServer server(
      [](int connection, const std::atomic<bool>&) {
        char buffer[16384];
        std::size_t read = 0;
        while (read < 256 * 1024) {
          const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
          if (got <= 0) return;
          read += static_cast<std::size_t>(got);
        }
        // SO_LINGER on with a zero time makes the `close` in `Accept` send a reset instead of a
        // normal end of stream.
        const linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      },
      65536);
  // 32 MiB is far more than the 64 KiB receive buffer and the send buffers can hold, so the client
  // is still writing when the reset arrives.
  const std::string upload(32 * kMiB, 'u');
  HttpClient client = HttpClient::Plain("127.0.0.1", server.Port());
  const HttpReply reply = client.Post("/upload", upload, "application/octet-stream");
  EXPECT_EQ(reply.status, -1);
  EXPECT_EQ(reply.error, "Failed to write connection");
}

}  // namespace
}  // namespace KestravaBase
