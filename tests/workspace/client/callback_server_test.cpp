// The sign-in's callback server against clients that misbehave: heads past
// their bounds, heads that never end, requests that trickle in. Whatever they
// do, the browser's callback still ends the serving afterwards, and what the
// route and the browser see is what they saw behind the HTTP library.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"
#include "tests/workspace/client/loopback_clients.h"
#include "workspace/client/callback_server.h"

namespace KestravaBase {
namespace {

using KestravaTest::ConnectToLoopback;
using KestravaTest::ReadUntilClosed;
using KestravaTest::StatusOf;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// 27 bytes; the head-size cases below subtract its length to land exactly on a bound.
const std::string kRequestLine = "GET /loginResult HTTP/1.1\r\n";

// A request line of exactly `bytes` bytes, its CRLF included.
std::string RequestLineOf(std::size_t bytes) {
  const std::string start = "GET /loginResult?pad=";
  const std::string end = " HTTP/1.1\r\n";
  // The fixed parts take 21 and 11 bytes, so RequestLineOf(8192) pads with 8160 'a's; `bytes` must
  // be at least 32.
  return start + std::string(bytes - start.size() - end.size(), 'a') + end;
}

// A header line of exactly `bytes` bytes, its CRLF included.
std::string HeaderLineOf(std::size_t bytes) {
  // The 9 is the 7 bytes of "X-Pad: " plus the CRLF, so HeaderLineOf(1024) pads with 1015 'a's;
  // `bytes` must be at least 9.
  return "X-Pad: " + std::string(bytes - 9, 'a') + "\r\n";
}

// `count` short header lines.
std::string HeaderLines(int count) {
  std::string lines;
  // Each line is 8 bytes and the names repeat every ten lines (X-0 to X-9), so 16 lines make 128
  // bytes, and it is the line count that grows rather than the number of distinct names.
  for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i % 10) + ": v\r\n";
  return lines;
}

// Serves "/loginResult" with a route that ends the serving for the state
// "right" and answers 400 with "wrong state" to any other query.
class CallbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port that was free a moment ago; if Listen cannot take it, the assertion below ends the
    // test with the address and the reason.
    port = KestravaTest::FreeLoopbackPort();
    server = std::make_unique<CallbackServer>(
        "/loginResult", [this](const CallbackParams& query, bool& finished) {
          std::lock_guard<std::mutex> lock(mutex);
          queries.push_back(query);
          CallbackPage page;
          const auto state = query.find("state");
          // Anything but state=right, including a missing state, gets 400 without ending the
          // serving, so misbehaving cases can run one after another.
          if (state == query.end() || state->second != "right") {
            page.status = 400;
            page.body = "wrong state";
            return page;
          }
          page.body = "signed in";
          // Setting `finished` is what ends the serving; ExpectTheCallbackEndsIt checks this by
          // failing to reconnect.
          finished = true;
          return page;
        });
    CallbackServer::ListenFailure failure;
    ASSERT_TRUE(server->Listen(port, failure)) << failure.address << ": " << failure.reason;
    // IPv4 is always tested; IPv6 joins only when a probe connection to the port succeeds, so
    // hosts without it still run the IPv4 cases.
    families.push_back(AF_INET);
    const int probe = ConnectToLoopback(AF_INET6, port);
    if (probe >= 0) {
      ::close(probe);
      families.push_back(AF_INET6);
    }
  }
  void TearDown() override { server->Stop(); }

  // Sends `request` on a new connection; the answer, "" when the server
  // closed without one.
  std::string Exchange(int family, const std::string& request) {
    return KestravaTest::ExchangeOnLoopback(family, port, request, milliseconds(5000));
  }

  // The query the route saw last.
  CallbackParams LastQuery() {
    std::lock_guard<std::mutex> lock(mutex);
    // A sentinel rather than an empty query, so a route that never ran cannot match the cases that
    // expect no parameters.
    return queries.empty() ? CallbackParams{{"no", "query"}} : queries.back();
  }

  // Whatever came before, the browser's callback is answered and ends the
  // serving.
  void ExpectTheCallbackEndsIt() {
    const std::string answer =
        Exchange(families.back(), "GET /loginResult?state=right&code=c HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(answer), "200") << answer;
    // Once the callback is served, the port should refuse connections; a successful connect fails
    // the check and is closed.
    const int after = ConnectToLoopback(AF_INET, port);
    EXPECT_LT(after, 0);
    if (after >= 0) ::close(after);
  }

  int port = 0;
  std::unique_ptr<CallbackServer> server;
  std::vector<int> families;
  std::mutex mutex;
  std::vector<CallbackParams> queries;
};

TEST_F(CallbackServerTest, HeadsWithinTheirBoundsAreTakenAndLargerOnesRefused) {
  struct Case {
    std::string name;
    std::string head;
    bool taken;  // by the route, which answers 400; otherwise 431 or a closed connection
  };
  // 16384 - 27 - 16000 - 2 = 355, so the head below is 27 + 8000 + 8000 + 355 plus its closing
  // CRLF: exactly 16 KiB.
  const std::string tail = HeaderLineOf(16 * 1024 - kRequestLine.size() - 16000 - 2);
  // Each pair sits on a bound and one byte past it; the oversized 16 KiB head inserts an extra "X"
  // before `tail`, which lengthens that header's name.
  const Case cases[] = {
      {"request line of 8 KiB", RequestLineOf(8192) + "\r\n", true},
      {"request line of 8 KiB and a byte", RequestLineOf(8193) + "\r\n", false},
      {"header line of 8 KiB", kRequestLine + HeaderLineOf(8192) + "\r\n", true},
      {"header line of 8 KiB and a byte", kRequestLine + HeaderLineOf(8193) + "\r\n", false},
      {"head of 16 KiB", kRequestLine + HeaderLineOf(8000) + HeaderLineOf(8000) + tail + "\r\n",
       true},
      {"head of 16 KiB and a byte",
       kRequestLine + HeaderLineOf(8000) + HeaderLineOf(8000) + "X" + tail + "\r\n", false},
      {"100 header lines", kRequestLine + HeaderLines(100) + "\r\n", true},
      {"101 header lines", kRequestLine + HeaderLines(101) + "\r\n", false},
  };
  for (const int family : families) {
    for (const auto& c : cases) {
      const std::string answer = Exchange(family, c.head);
      // A taken head carries no state, so the route's 400 proves the head reached it; a refused
      // one gets 431 or just a closed connection.
      if (c.taken) {
        EXPECT_EQ(StatusOf(answer), "400") << c.name << " on " << family << ": " << answer;
        EXPECT_NE(answer.find("wrong state"), std::string::npos) << c.name;
      } else {
        EXPECT_TRUE(answer.empty() || StatusOf(answer) == "431")
            << c.name << " on " << family << ": " << answer;
      }
    }
  }
  // After every refused head, the server must still serve a proper callback and finish.
  ExpectTheCallbackEndsIt();
}

TEST_F(CallbackServerTest, HeadsThatNeverEndAreRefusedAtTheirBound) {
  struct Case {
    std::string name;
    std::string start;
    std::string piece;  // sent again and again
    std::size_t most;   // past the bound, far short of an unbounded head
  };
  // Each `most` lies past the bound the piece will cross: 64 KiB for the long lines, and 4 KiB of
  // 128-byte pieces, roughly 500 header lines, for the 100-line bound.
  const Case cases[] = {
      {"request line", "GET /loginResult?pad=", std::string(1024, 'a'), 64 * 1024},
      {"header line", kRequestLine + "X-Pad: ", std::string(1024, 'a'), 64 * 1024},
      {"header lines of 1 KiB", kRequestLine, HeaderLineOf(1024), 64 * 1024},
      {"short header lines", kRequestLine, HeaderLines(16), 4 * 1024},
  };
  for (const int family : families) {
    for (const auto& c : cases) {
      const int fd = ConnectToLoopback(family, port);
      ASSERT_GE(fd, 0);
      ::send(fd, c.start.data(), c.start.size(), MSG_NOSIGNAL);
      std::size_t sent = c.start.size();
      bool refused = false;
      std::string answer;
      // Before each piece the client waits 10 ms for the socket to become readable; a reply or a
      // close from the server ends the loop, as does a failing send. Reaching `most` without
      // either leaves `refused` false.
      while (!refused && sent < c.most) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 10) > 0) {
          refused = true;
          answer = ReadUntilClosed(fd, milliseconds(2000));
        } else if (::send(fd, c.piece.data(), c.piece.size(), MSG_NOSIGNAL) < 0) {
          refused = true;
        } else {
          sent += c.piece.size();
        }
      }
      ::close(fd);
      EXPECT_TRUE(refused) << c.name << " on " << family << ": " << sent << " bytes taken";
      EXPECT_TRUE(answer.empty() || StatusOf(answer) == "431") << c.name << ": " << answer;
    }
  }
  ExpectTheCallbackEndsIt();
}

TEST_F(CallbackServerTest, RequestsThatTrickleAreCutOffTwoSecondsAfterTheyConnect) {
  struct Case {
    std::string name;
    std::string start;
    bool trickles;  // a byte every 100 ms after `start`
  };
  const Case cases[] = {
      {"silent", "", false},
      {"head a byte at a time", "GET /loginResult?state=x HTTP/1.1\r\nX-Slow: ", true},
      {"body a byte at a time", "GET /loginResult?state=x HTTP/1.1\r\nContent-Length: 100\r\n\r\n",
       true},
  };
  // The client's own cap, well past the expected two seconds, so a server that never cuts off
  // fails the upper check instead of hanging.
  constexpr milliseconds kLimit(6000);
  // How long each client kept its connection; all trickle at once.
  std::vector<std::future<milliseconds>> held;
  for (const int family : families) {
    for (const auto& c : cases) {
      // `c` is captured by reference; every future is joined below while `cases` is still in
      // scope.
      held.push_back(std::async(std::launch::async, [this, family, &c, kLimit] {
        const int fd = ConnectToLoopback(family, port);
        const auto start = SteadyClock::now();
        const auto elapsed = [&] {
          return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
        };
        ::send(fd, c.start.data(), c.start.size(), MSG_NOSIGNAL);
        // A failed connect leaves fd negative, skips the loop and reports nearly zero, which fails
        // the lower bound.
        while (fd >= 0 && elapsed() < kLimit) {
          pollfd waiting{fd, POLLIN, 0};
          char byte = 'a';
          // Waits up to 100 ms; a readable socket whose recv returns 0 or an error means the
          // server closed, which ends the hold.
          if (::poll(&waiting, 1, 100) > 0 && ::recv(fd, &byte, 1, 0) <= 0) break;
          if (c.trickles && ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
        }
        if (fd >= 0) ::close(fd);
        return elapsed();
      }));
    }
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    const milliseconds kept = held[i].get();
    // Futures were pushed family by family and case by case within each family, so with two
    // families index 4 belongs to case 4 % 3 = 1.
    const std::string& name = cases[i % std::size(cases)].name;
    // Between 1.5 and 4 seconds: around the two-second cutoff, with room for scheduling.
    EXPECT_GE(kept, milliseconds(1500)) << name;
    EXPECT_LT(kept, milliseconds(4000)) << name;
  }
  ExpectTheCallbackEndsIt();
}

TEST_F(CallbackServerTest, QueriesReachTheRouteDecodedAsTheHttpLibraryDecodesThem) {
  struct Case {
    std::string target;
    CallbackParams query;
  };
  const Case cases[] = {
      {"/loginResult?state=a+b&code=x%2By", {{"code", "x+y"}, {"state", "a b"}}},
      {"/loginResult?code=first&code=second", {{"code", "first"}, {"code", "second"}}},
      {"/loginResult?code=%zz%4&error=%u00e9", {{"code", "%zz%4"}, {"error", "\xc3\xa9"}}},
      {"/loginResult?a=b=c&flag&&state=x&state=x", {{"a", "c"}, {"flag", ""}, {"state", "x"}}},
      {"/loginResult?error_description=user%20said%20no", {{"error_description", "user said no"}}},
      {"/login%52esult?code=%41", {{"code", "A"}}},
      {"/loginResult?", {}},
      {"/loginResult", {}},
  };
  for (const auto& c : cases) {
    // No target carries state=right, so each gets 400 and the serving continues for the next case.
    const std::string answer = Exchange(AF_INET, "GET " + c.target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(answer), "400") << c.target << ": " << answer;
    // Each query is checked both against the spelled-out expectation and against the library's own
    // parse of the same text.
    EXPECT_EQ(LastQuery(), c.query) << c.target;
    // The same as the library makes of it.
    const auto question = c.target.find('?');
    httplib::Params library;
    // Without a '?' the library map stays empty; "/loginResult?" parses an empty string, and both
    // must match the route's empty query.
    if (question != std::string::npos) {
      httplib::detail::parse_query_text(c.target.substr(question + 1), library);
    }
    EXPECT_EQ(LastQuery(), library) << c.target;
  }
  ExpectTheCallbackEndsIt();
}

TEST_F(CallbackServerTest, TheBrowserSeesWhatItSawBefore) {
  struct Case {
    std::string request;
    std::string status;
    bool page;  // the route's page (without its body for HEAD), or no body at all
  };
  const std::string get = "GET /loginResult?state=x HTTP/1.1\r\n";
  const Case cases[] = {
      {get + "Host: localhost\r\n\r\n", "400", true},
      {"HEAD /loginResult?state=x HTTP/1.1\r\n\r\n", "400", true},
      {"GET /other HTTP/1.1\r\n\r\n", "404", false},
      {"POST /loginResult HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "404", false},
      {get + "Content-Length: 3\r\n\r\nabc", "400", true},
      {"POST /loginResult HTTP/1.1\r\n\r\n", "411", false},
      {get + "Transfer-Encoding: chunked\r\n\r\n", "411", false},
      {get + "Content-Length: 8193\r\n\r\n", "413", false},
      {get + "Content-Length: 1\r\nContent-Length: 9999999\r\n\r\nx", "413", false},
      {"BREW /loginResult HTTP/1.1\r\n\r\n", "400", false},
      {"GET /loginResult HTTP/2.0\r\n\r\n", "400", false},
      {"GET /loginResult?a?b HTTP/1.1\r\n\r\n", "400", false},
      {"GET /loginResult HTTP/1.1\n\r\n", "400", false},
  };
  for (const int family : families) {
    for (const auto& c : cases) {
      const std::string answer = Exchange(family, c.request);
      EXPECT_EQ(StatusOf(answer), c.status) << c.request << answer;
      const bool head_only = c.request.rfind("HEAD", 0) == 0;
      // HEAD carries the route's headers but no body, so its answer ends right after the blank
      // line.
      const std::string ending = c.page && !head_only ? "\r\n\r\nwrong state" : "\r\n\r\n";
      EXPECT_EQ(answer.find("\r\nContent-Type: text/html\r\n") != std::string::npos, c.page)
          << c.request << answer;
      // 11 is the length of "wrong state"; a HEAD answer still announces it.
      const std::string length = c.page ? "11" : "0";
      EXPECT_NE(answer.find("\r\nContent-Length: " + length + "\r\n"), std::string::npos)
          << c.request << answer;
      // The answer must end exactly with `ending`, so no bytes follow the expected body.
      EXPECT_TRUE(answer.size() >= ending.size() &&
                  answer.compare(answer.size() - ending.size(), ending.size(), ending) == 0)
          << c.request << answer;
    }
  }
  ExpectTheCallbackEndsIt();
}

}  // namespace
}  // namespace KestravaBase
