// The browser sign-in, with the test playing the browser: it follows the
// printed link to the stand-in's form, signs in, and lets the stand-in send
// it back to the loopback callback server.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"
#include "tests/workspace/client/loopback_clients.h"
#include "workspace/client/auth_handler.h"
#include "workspace/utils/loopback_address.h"

namespace KestravaBase {
namespace {

using KestravaTest::ConnectToLoopback;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::NowSeconds;
using KestravaTest::ReadTokenFile;
using KestravaTest::UnsignedToken;

// Standard error into a pipe, so the test can read the printed link while
// the sign-in waits; restored when destroyed.
class StderrPipe {
 public:
  // Both C and C++ streams are flushed first, so that text buffered earlier goes to the old stderr
  // and not into the pipe. The pipe's write end is closed once it has been copied onto fd 2, which
  // leaves fd 2 as the only writer. That way, reads see end of file once fd 2 is put back.
  StderrPipe() {
    std::fflush(stderr);
    std::cerr.flush();
    saved_ = ::dup(2);
    if (::pipe(fds_) != 0) ADD_FAILURE() << "no pipe";
    ::dup2(fds_[1], 2);
    ::close(fds_[1]);
  }
  // Putting fd 2 back removes the pipe's last writer before the read end is closed.
  ~StderrPipe() {
    std::cerr.flush();
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fds_[0]);
  }
  // Lines until one holds `marker` (or the writer closes); that line.
  std::string LineWith(const std::string& marker) {
    // Bytes are read one at a time, so nothing after the matching line's newline is taken. The
    // next call starts right there. The read blocks while the writer is open, and a last line
    // without a newline is dropped.
    std::string line;
    char c;
    while (::read(fds_[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      text_ += line + "\n";
      if (line.find(marker) != std::string::npos) return line;
      line.clear();
    }
    return "";
  }
  // What was read so far and whatever is left once the writer is done.
  std::string Rest() {
    std::cerr.flush();
    ::dup2(saved_, 2);
    // fd 2 is put back first, and the read end is made non-blocking, so the loop stops at an empty
    // pipe and does not wait for a writer. The result starts with the lines LineWith already read.
    const int flags = ::fcntl(fds_[0], F_GETFL);
    ::fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0)
      text_.append(buffer, static_cast<std::size_t>(n));
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

std::map<std::string, std::string> QueryOf(const std::string& url) {
  std::map<std::string, std::string> params;
  httplib::Params parsed;
  // With no '?', find returns npos, and npos + 1 wraps to 0, so the whole string is parsed as a
  // query.
  httplib::detail::parse_query_text(url.substr(url.find('?') + 1), parsed);
  // If a name repeats, the map keeps whichever value is assigned last in iteration order.
  for (const auto& [name, value] : parsed) params[name] = value;
  return params;
}

// An HTTPS client for the workspace's login server that checks the server certificate against the
// fixture's own CA file.
std::unique_ptr<httplib::SSLClient> Browser(const LocalWorkspaceFixture& workspace) {
  auto client = std::make_unique<httplib::SSLClient>("localhost", workspace.LoginPort());
  client->set_ca_cert_path(workspace.CaCertFile().c_str());
  client->enable_server_certificate_verification(true);
  return client;
}

httplib::Result Callback(int port, const std::string& query) {
  httplib::Client callback("localhost", port);
  // The query is joined to "/loginResult" as given. An empty query hits the bare path, "x" hits
  // "/loginResultx", and "/ready" hits "/loginResult/ready".
  return callback.Get(("/loginResult" + query).c_str());
}

class BrowserSignInTest : public KestravaTest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    port = KestravaTest::FreeLoopbackPort();
    // The port is set before any AuthHandler is made, so each sign-in listens where the test calls
    // back.
    TestSeams::SetCallbackPort(port);
  }
  LocalWorkspaceFixture::Settings Settings() const {
    LocalWorkspaceFixture::Settings settings;
    // The login server must allow this exact redirect URI, which is the one the sign-in link is
    // checked to carry.
    settings.extra_redirect_uris = {"http://localhost:" + std::to_string(port) + "/loginResult"};
    return settings;
  }
  int port = 0;
};

TEST_F(BrowserSignInTest, AScriptedBrowserSignsInAndAForgedCallbackIsIgnored) {
  LocalWorkspaceFixture workspace(Settings());
  UseLoginServer(workspace);
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "30");
  // An expired saved login without a refresh token: the order reaches the
  // browser sign-in, and a forged error callback must not delete the file.
  const std::string stale = UnsignedToken({{"exp", NowSeconds() - 5}});
  // The access token is expired and the refresh token empty, so GetAccessToken cannot renew it and
  // must go on to the browser sign-in.
  TokenFile().Save({stale, ""});

  StderrPipe err;
  testing::internal::CaptureStdout();
  AuthHandler auth;
  // GetAccessToken blocks until a callback arrives, so it runs on another thread while this thread
  // acts as the browser.
  auto signed_in = std::async(std::launch::async, [&] { return auth.GetAccessToken(); });

  // This blocks until the prompt appears on stderr. The link is on the line that follows.
  ASSERT_NE(
      err.LineWith("Sign in within 30 seconds by opening this link in a browser on this machine:"),
      "");
  const std::string link = err.LineWith("https://");
  ASSERT_EQ(link.rfind(workspace.RealmUrl() + "/protocol/openid-connect/auth?", 0), 0u) << link;
  const auto query = QueryOf(link);
  EXPECT_EQ(query.at("response_type"), "code");
  EXPECT_EQ(query.at("client_id"), "kestrava-workspace");
  EXPECT_EQ(query.at("redirect_uri"), "http://localhost:" + std::to_string(port) + "/loginResult");
  EXPECT_EQ(query.at("scope"), "openid");
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  // An S256 challenge is an unpadded base64url SHA-256 digest: 32 bytes make 43 characters.
  EXPECT_EQ(query.at("code_challenge").size(), 43u);
  EXPECT_GE(query.at("state").size(), 22u);

  // The browser: the form, then the signed-in post, answered with a redirect.
  auto browser = Browser(workspace);
  // Only the path and query are kept, since the browser client already holds the host and port.
  const std::string path = link.substr(link.find("/realms/"));
  const auto form = browser->Get(path.c_str());
  ASSERT_TRUE(form);
  ASSERT_EQ(form->status, 200);
  httplib::Params post;
  for (const auto& [name, value] : query) post.emplace(name, value);
  post.emplace("username", "demo");
  post.emplace("password", "demo");
  post.emplace("action", "sign-in");
  // The link's parameters go back as form fields along with the credentials, posted to the path
  // without its query.
  const auto redirect = browser->Post(path.substr(0, path.find('?')).c_str(), post);
  ASSERT_TRUE(redirect);
  // The 302 carries the callback URL, with the real code and state, in Location.
  ASSERT_EQ(redirect->status, 302) << redirect->body;
  const std::string location = redirect->get_header_value("Location");
  ASSERT_EQ(location.rfind("http://localhost:" + std::to_string(port) + "/loginResult?", 0), 0u)
      << location;

  // Forged callbacks: another code with a wrong state, an error without one.
  for (const std::string forged :
       {"?code=evil&state=wrong", "?code=evil", "?error=access_denied&error_description=x"}) {
    // Each forged callback is answered with 400 and does not end the wait. The error callback,
    // which carries no state, must not remove the saved login either.
    const auto answer = Callback(port, forged);
    ASSERT_TRUE(answer) << forged;
    EXPECT_EQ(answer->status, 400) << forged;
    EXPECT_NE(answer->body.find("Authentication failed. Please try again."), std::string::npos);
  }
  EXPECT_EQ(Callback(port, "").value().status, 400);
  // Still pending after 500 ms: none of the forged callbacks ended the sign-in.
  EXPECT_EQ(signed_in.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_TRUE(ReadTokenFile().has_value());
  EXPECT_EQ(Callback(port, "x").value().status, 404);  // another path

  // The real callback.
  const auto success = Callback(port, location.substr(location.find('?')));
  ASSERT_TRUE(success);
  EXPECT_EQ(success->status, 200);
  EXPECT_NE(success->body.find("<h1>Login Successful!</h1>"), std::string::npos);
  const std::string token = signed_in.get();
  // Output goes to stderr only; stdout stays empty through the whole sign-in.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // On failure, the stderr read so far is shown.
  ASSERT_FALSE(token.empty()) << err.Rest();
  EXPECT_EQ(auth.VerifyToken(token), "");
  EXPECT_EQ(TokenFile().Load().access_token, token);
  // A browser sign-in saves a refresh token, unlike the stale login it replaced.
  EXPECT_FALSE(TokenFile().Load().refresh_token.empty());
}

// A callback with the right state but no code ends the wait with an empty code and deletes the
// saved login, whether or not it names an error.
TEST_F(BrowserSignInTest, ARightStateWithAnErrorEndsTheSignInAndForgetsTheLogin) {
  struct Case {
    std::string extra;
    std::string line;
  };
  // With neither error nor description, the line keeps both separating spaces: two before the
  // newline.
  const Case cases[] = {{"&error=access_denied&error_description=user%20said%20no",
                         "Login rejected by auth server: access_denied user said no\n"},
                        {"", "Login rejected by auth server:  \n"}};
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "30");
  for (const auto& c : cases) {
    // The login is saved again for each case, so each case shows its own deletion.
    TokenFile().Save({"a", "r"});
    AuthHandler auth;
    // The link is made before the server starts. The state it carries is the one the server then
    // expects.
    const auto state = QueryOf(auth.SignInLink()).at("state");
    testing::internal::CaptureStderr();
    // StartLocalServer blocks until a callback ends it, so it runs on another thread.
    auto code = std::async(std::launch::async, [&] { return auth.StartLocalServer(); });
    httplib::Result answer = Callback(port, "?state=" + state + c.extra);
    // A failed Result is false while the server is not yet listening. The call is retried every 20
    // ms, up to 100 times, for about 2 s.
    for (int i = 0; i < 100 && !answer; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answer = Callback(port, "?state=" + state + c.extra);
    }
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("Authentication failed. Please try again."), std::string::npos);
    EXPECT_EQ(code.get(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_FALSE(ReadTokenFile().has_value());
  }
}

// With a timeout of 1 s and a login server URL on a port chosen as free, GetAccessToken gives up
// after at least 1 s and before 3 s, and returns an empty token.
TEST_F(BrowserSignInTest, WithoutABrowserTheWaitEndsAtTheTimeLimit) {
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "1");
  TestSeams::SetLoginServerUrl("http://127.0.0.1:" +
                               std::to_string(KestravaTest::FreeLoopbackPort()));
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  AuthHandler auth;
  EXPECT_EQ(auth.GetAccessToken(), "");
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows the wait lasted the full limit and did not end early on the login server
  // error.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No sign-in within 1 seconds (KESTRAVA_LOGIN_TIMEOUT).\n"
                     "Authorization failed. No code received.\n"),
            std::string::npos)
      << err;
}

// A TCP socket of `family` bound to the loopback address at `port`, with
// SO_REUSEADDR and SO_REUSEPORT when `sharing`, listening when `listening`;
// -1 (errno set) when the bind fails.
int LoopbackSocket(int family, int port, bool sharing, bool listening) {
  // The backlog is 4. Any failure after socket() closes the descriptor.
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  if (sharing) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  }
  const LoopbackAddress address = LoopbackAddressAt(family, port);
  if (::bind(fd, address.get(), address.size) != 0 ||
      (listening && ::listen(fd, 4) != 0)) {
    // errno is saved across close, so the caller's message shows the bind or listen error.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Runs StartLocalServer for a fresh sign-in until its server answers; the
// state to call back with.
std::string StartSignIn(AuthHandler& auth, int port, std::future<std::string>& code) {
  // The state is read from the link before the server starts, as in the test above.
  const std::string state = QueryOf(auth.SignInLink()).at("state");
  // The thread keeps a reference to auth, so auth must outlive the future.
  code = std::async(std::launch::async, [&auth] { return auth.StartLocalServer(); });
  // Any answer, even a 404 for "/loginResult/ready", means the server is listening. It polls every
  // 20 ms, up to 250 times, for about 5 s.
  for (int i = 0; i < 250 && !Callback(port, "/ready"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return state;
}

// A socket already listening on the callback port, with and without address and port sharing, on
// IPv4 and IPv6, must make Login fail at once with the bind error. Login must not wait for the
// timeout.
TEST_F(BrowserSignInTest, APortHeldByAnotherSocketEndsTheSignInAtOnce) {
  struct Case {
    int family;
    std::string address;
  };
  // The expected text puts IPv6 addresses in brackets before the port.
  const Case cases[] = {{AF_INET, "127.0.0.1:"}, {AF_INET6, "[::1]:"}};
  // Long enough that a sign-in ended by the time-out shows in the text.
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "1");
  TestSeams::SetLoginServerUrl("http://127.0.0.1:" +
                               std::to_string(KestravaTest::FreeLoopbackPort()));
  for (const auto& c : cases) {
    for (const bool sharing : {false, true}) {
      const int squatter = LoopbackSocket(c.family, port, sharing, true);
      // If no IPv6 socket can be bound to the loopback address, the IPv6 case is skipped.
      if (squatter < 0 && c.family == AF_INET6) continue;  // no IPv6 loopback here
      ASSERT_GE(squatter, 0) << std::strerror(errno);
      AuthHandler auth;
      testing::internal::CaptureStderr();
      // Login runs on this thread: with the port taken, it must return without waiting.
      EXPECT_EQ(auth.Login(), "");
      const std::string err = testing::internal::GetCapturedStderr();
      ::close(squatter);
      EXPECT_NE(err.find("\nKestrava: cannot listen on " + c.address + std::to_string(port) +
                         " for the sign-in: Address already in use\n"
                         "Authorization failed. No code received.\n"),
                std::string::npos)
          << err;
      // No timeout message may appear, since the sign-in must end on the bind error itself.
      EXPECT_EQ(err.find("No sign-in within"), std::string::npos) << err;
    }
  }
}

// While the sign-in listens, a second socket cannot bind the callback port, even with SO_REUSEADDR
// and SO_REUSEPORT, whether it listens or not. After those attempts, a real callback still
// delivers its code.
TEST_F(BrowserSignInTest, NoOtherSocketCanShareTheCallbackPort) {
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "30");
  AuthHandler auth;
  std::future<std::string> code;
  const std::string state = StartSignIn(auth, port, code);
  for (const int family : {AF_INET, AF_INET6}) {
    for (const bool listening : {false, true}) {
      // errno is cleared, so the value read afterwards comes from this attempt.
      errno = 0;
      const int second = LoopbackSocket(family, port, true, listening);
      const int error = errno;
      if (second >= 0) ::close(second);
      EXPECT_LT(second, 0) << "family " << family;
      if (family == AF_INET) {
        // The exact error is checked for IPv4 only; for IPv6, only the failure is checked.
        EXPECT_EQ(error, EADDRINUSE);
      }
    }
  }
  // The bind attempts must not disturb the listening server, so the real callback still gets 200.
  const auto answer = Callback(port, "?state=" + state + "&code=mine");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(code.get(), "mine");
}

// Sixteen clients send a request one byte at a time. The first eight pause 3 s between bytes and
// stop after 4 bytes, and each must be cut off by the server. The other eight pause 500 ms and
// keep a header going for up to 100 bytes, running until told to stop. Meanwhile, the real
// callback must get 200 and end the sign-in.
TEST_F(BrowserSignInTest, ClientsThatDawdleDoNotHoldUpTheCallback) {
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "30");
  AuthHandler auth;
  std::future<std::string> code;
  const std::string state = StartSignIn(auth, port, code);
  // Clients that send a request one byte at a time: eight pause 3 s between
  // bytes and should be cut off; eight others keep a header going forever.
  struct Dawdler {
    std::chrono::milliseconds pause;
    std::thread thread;
    bool cut_off = false;
  };
  std::mutex mutex;
  std::condition_variable wake;
  bool over = false;
  // The vector is not resized after this, so the reference each thread holds to its own Dawdler
  // stays valid.
  std::vector<Dawdler> dawdlers(16);
  for (std::size_t i = 0; i < dawdlers.size(); ++i) {
    Dawdler& dawdler = dawdlers[i];
    // A client counts as cut off when, after a pause, the socket is readable but recv returns 0 or
    // an error, meaning the server closed it.
    dawdler.pause = std::chrono::milliseconds(i < 8 ? 3000 : 500);
    const int fd = ConnectToLoopback(AF_INET, port);
    ASSERT_GE(fd, 0);
    dawdler.thread = std::thread([&, i, fd] {
      const std::string head = "GET /loginResult?state=x&code=slow HTTP/1.1\r\nX: ";
      std::unique_lock<std::mutex> lock(mutex);
      // All threads share one mutex, but wait_for releases it during each pause. Only the sending
      // and checking run under the lock.
      for (std::size_t at = 0; !over && at < (i < 8 ? 4u : 100u); ++at) {
        const char byte = at < head.size() ? head[at] : 'x';
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
        // The wait ends early when over is set, so the steady clients stop as soon as the test is
        // done.
        wake.wait_for(lock, dawdler.pause, [&] { return over; });
        pollfd poll_fd{fd, POLLIN, 0};
        char reply;
        // poll with a timeout of 0 only checks the socket. MSG_DONTWAIT keeps recv from blocking
        // if data and not a close made the socket readable.
        if (::poll(&poll_fd, 1, 0) > 0 && ::recv(fd, &reply, 1, MSG_DONTWAIT) <= 0) {
          dawdler.cut_off = true;
          break;
        }
      }
      ::close(fd);
    });
  }
  // The callback is sent while every dawdler holds its connection.
  const auto answer = Callback(port, "?state=" + state + "&code=real");
  // The sign-in ends while the steady clients still hold their connections.
  const bool ended = code.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The first eight end by themselves, after at most four pauses of 3 s or a cut-off, so they are
  // joined before over is set. The steady eight stay connected until then.
  for (std::size_t i = 0; i < 8; ++i) dawdlers[i].thread.join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    over = true;
  }
  wake.notify_all();
  for (std::size_t i = 8; i < dawdlers.size(); ++i) dawdlers[i].thread.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  ASSERT_TRUE(ended);
  EXPECT_EQ(code.get(), "real");
  // Each slow client was cut off by the server, not left waiting for its own 4 bytes to end.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(dawdlers[i].cut_off) << i;
}

// Per address, 128 clients trickle and 10 stream request heads without end. After 3 s, a stray
// request over IPv6 must get 400 and the real one over IPv4 must get 200 within 5 s. The flood
// must see connections dropped and must stay under the memory cap.
TEST_F(BrowserSignInTest, AFloodOfClientsOnBothAddressesDoesNotHoldUpTheCallback) {
  // The most the program may hold. A sanitized build keeps freed memory in
  // quarantine, so there only the flood's own safety cap applies.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kMemoryCap = std::size_t{1} << 30;
  constexpr bool kMemoryChecked = false;
#else
  // Outside a sanitized build, the process's peak resident size must also stay below 250 MB.
  constexpr std::size_t kMemoryCap = 250 * 1000 * 1000;
  constexpr bool kMemoryChecked = true;
#endif
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "60");
  AuthHandler auth;
  std::future<std::string> code;
  // The server is already answering before the flood starts.
  const std::string state = StartSignIn(auth, port, code);
  // Per address, 128 clients trickle and 10 stream heads without end, far
  // more than the connections a server of worker threads could serve.
  KestravaTest::RequestFlood flood(port, 128, 10, kMemoryCap);
  // Long enough for them to have taken whatever they can.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // A request on a new connection; its answer, as far as it came within 5 s.
  const auto exchange = [&](int family, const std::string& query) {
    return KestravaTest::ExchangeOnLoopback(
        family, port, "GET /loginResult" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
        std::chrono::seconds(5));
  };
  // The IPv6 check runs only when the flood reached an IPv6 listener.
  if (flood.ReachedIpv6()) {
    EXPECT_EQ(KestravaTest::StatusOf(exchange(AF_INET6, "?state=stray&code=evil")), "400");
  }
  // Each exchange uses a new connection and waits at most 5 s for the answer.
  const std::string answer = exchange(AF_INET, "?state=" + state + "&code=real");
  const bool ended = code.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  flood.Stop();
  EXPECT_EQ(KestravaTest::StatusOf(answer), "200") << answer;
  EXPECT_TRUE(ended);
  // At least one dropped connection shows the server shed load instead of taking every client.
  EXPECT_GT(flood.Drops(), 0u);
  EXPECT_FALSE(flood.HitMemoryCap()) << flood.PeakResidentBytes();
  if (kMemoryChecked) {
    EXPECT_LT(flood.PeakResidentBytes(), kMemoryCap);
  }
  EXPECT_EQ(code.get(), "real");
}

// Each head announces a request body: 4 MiB by length (also on a GET), a chunked body, or a POST
// with no length. The server must answer or hang up before the client has sent the whole body, and
// any reply must be 413 or 411. Afterwards, the same sign-in still accepts a real callback.
TEST_F(BrowserSignInTest, RequestBodiesAreRefusedUnread) {
  struct Case {
    std::string name;
    std::string head;
    bool chunked;
  };
  // 4 MiB, sent as 64 pieces of 64 KiB.
  constexpr std::size_t kBody = 4 * 1024 * 1024;
  const Case cases[] = {
      {"length",
       "POST /loginResult HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kBody) +
           "\r\n\r\n",
       false},
      {"get with length",
       "GET /loginResult HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kBody) +
           "\r\n\r\n",
       false},
      {"chunked", "POST /loginResult HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",
       true},
      {"no length", "POST /loginResult HTTP/1.1\r\nHost: a\r\n\r\n", false},
  };
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "30");
  AuthHandler auth;
  std::future<std::string> code;
  const std::string state = StartSignIn(auth, port, code);
  // Every case uses its own connection to the same running server.
  for (const auto& c : cases) {
    const int fd = ConnectToLoopback(AF_INET, port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.head.size()));
    // The body, until the server answers or hangs up.
    const std::string piece =
        c.chunked ? "10000\r\n" + std::string(0x10000, 'x') + "\r\n" : std::string(0x10000, 'x');
    // The chunk size line "10000" is hexadecimal for 0x10000, so each chunk matches the 64 KiB
    // piece.
    std::size_t sent = 0;
    bool refused = false;
    while (sent < kBody) {
      pollfd poll_fd{fd, POLLIN, 0};
      // A readable socket means the server answered or closed. Either way, the body was refused
      // before it was all sent.
      if (::poll(&poll_fd, 1, 0) > 0) {
        refused = true;
        break;
      }
      // A failed send means the server had already closed the connection.
      if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) {
        refused = true;
        break;
      }
      // Only payload bytes are counted, so chunked cases also send their size lines on top of the
      // 4 MiB.
      sent += 0x10000;
    }
    // The closing chunk is sent only when the whole body went out, so that a server which reads it
    // all can still finish the request.
    if (c.chunked && !refused) ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    char reply[64] = {};
    const ssize_t got = ::recv(fd, reply, sizeof reply - 1, 0);
    ::close(fd);
    const std::string status = got > 0 ? std::string(reply, static_cast<std::size_t>(got)) : "";
    // An empty reply is allowed, since the server may close without answering.
    EXPECT_TRUE(status.empty() || status.rfind("HTTP/1.1 413", 0) == 0 ||
                status.rfind("HTTP/1.1 411", 0) == 0)
        << c.name << ": " << status;
    EXPECT_TRUE(refused) << c.name << ": the whole body was taken";
  }
  // The refused requests must not have ended the sign-in; this callback still delivers its code.
  const auto answer = Callback(port, "?state=" + state + "&code=after");
  ASSERT_TRUE(answer);
  EXPECT_EQ(code.get(), "after");
}

// A missing token and an unsigned one each print "Login failed!" to stdout, give the failure page
// and save nothing. A token issued by the workspace fixture gives the success page, and it is
// saved.
TEST_F(BrowserSignInTest, HandleTokenCallbackStoresOnlyVerifiedTokens) {
  LocalWorkspaceFixture workspace;
  UseLoginServer(workspace);
  AuthHandler auth;
  testing::internal::CaptureStdout();
  const CallbackPage none = auth.HandleTokenCallback({});
  const CallbackPage forged =
      auth.HandleTokenCallback({{"token", UnsignedToken({{"exp", NowSeconds() + 60}})}});
  // Each of the two failures prints its own line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Login failed!\nLogin failed!\n");
  EXPECT_NE(none.body.find("Authentication failed."), std::string::npos);
  EXPECT_NE(forged.body.find("Authentication failed."), std::string::npos);
  EXPECT_FALSE(ReadTokenFile().has_value());
  // TokenFor asks the workspace fixture for a signed token, which HandleTokenCallback then
  // accepts.
  const std::string real = workspace.TokenFor("demo");
  const CallbackPage good = auth.HandleTokenCallback({{"token", real}});
  EXPECT_EQ(good.content_type, "text/html");
  EXPECT_NE(good.body.find("<h1>Login Successful!</h1>"), std::string::npos);
  EXPECT_EQ(TokenFile().Load().access_token, real);
}

// The prompt goes to stderr with the timeout from KESTRAVA_LOGIN_TIMEOUT, and stdout stays empty.
// Each SignInLink call gives a new state.
TEST_F(BrowserSignInTest, PromptAndPagesAreExact) {
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "45");
  AuthHandler auth;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auth.PrintSignInPrompt("https://x/y");
  auth.NoOp();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Sign in within 45 seconds by opening this link in a browser on this "
            "machine:\nhttps://x/y\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Two links made in a row carry different states, so a state is never reused between sign-ins.
  const std::string first = QueryOf(auth.SignInLink()).at("state");
  const std::string second = QueryOf(auth.SignInLink()).at("state");
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace KestravaBase
