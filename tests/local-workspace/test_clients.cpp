/*
 * Helpers shared by the tests to reach a fixture's two listeners. They provide a TLS client for
 * the login port that verifies against the fixture's CA file, an HTTP client for the API port with
 * an optional bearer token, token requests against the OIDC endpoints, and a raw socket exchange
 * for requests no HTTP client would send. Replies are reduced to a status or to JSON, where -1 and
 * null stand for no reply or an unparsable body, so expectations fail rather than throw.
 */
#include "tests/local-workspace/test_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

namespace KestravaTest {

// Verification is on, so a certificate that the fixture's CA file does not vouch for fails the
// request instead of being accepted.
std::unique_ptr<httplib::SSLClient> LoginClient(const LocalWorkspaceFixture& workspace) {
  auto client = std::make_unique<httplib::SSLClient>("localhost", workspace.LoginPort());
  client->set_ca_cert_path(workspace.CaCertFile().c_str());
  client->enable_server_certificate_verification(true);
  return client;
}

std::string OidcPath(const LocalWorkspaceFixture& workspace, const std::string& endpoint) {
  return "/realms/" + workspace.Realm() + "/protocol/openid-connect/" + endpoint;
}

httplib::Result TokenRequest(const LocalWorkspaceFixture& workspace, const httplib::Params& form) {
  return LoginClient(workspace)->Post(OidcPath(workspace, "token").c_str(), form);
}

// Uses the password grant for the kestrava-ci client. Any status other than 200, or a reply
// without access_token, yields an empty string, which ApiClient then treats as no token.
std::string PasswordToken(const LocalWorkspaceFixture& workspace, const std::string& user,
                          const std::string& password) {
  const auto result = TokenRequest(workspace, {{"grant_type", "password"},
                                               {"client_id", "kestrava-ci"},
                                               {"username", user},
                                               {"password", password},
                                               {"scope", "openid"}});
  const auto reply = JsonOf(result);
  return StatusOf(result) == 200 ? reply.value("access_token", "") : "";
}

std::unique_ptr<httplib::Client> ApiClient(const LocalWorkspaceFixture& workspace,
                                           const std::string& token) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", workspace.ApiPort());
  // An empty token leaves out the bearer header, for tests of unauthenticated calls.
  if (!token.empty()) client->set_bearer_token_auth(token.c_str());
  return client;
}

ordered_json JsonOf(const httplib::Result& result) {
  if (!result) return nullptr;
  // Parsing with exceptions off turns a bad body into a discarded value, which is mapped to null
  // just like a failed request.
  auto value = ordered_json::parse(result->body, nullptr, false);
  return value.is_discarded() ? ordered_json(nullptr) : value;
}

// -1 marks a request that got no response at all, such as a refused connection or a failed TLS
// handshake.
int StatusOf(const httplib::Result& result) { return result ? result->status : -1; }

// Sends the bytes as given and reads until the server closes or a receive times out; an empty
// string means the socket or the connection failed.
std::string RawExchange(int port, const std::string& request) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both timeouts limit each blocked send or receive call to ten seconds when the server stalls.
  timeval timeout{10, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return "";
  }
  // Writing on its own thread lets the reply be read while a large request is still going out, so
  // a server that answers early and stops reading cannot leave both sides blocked on full buffers.
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::shutdown(sock, SHUT_RDWR);
  writer.join();
  ::close(sock);
  return answer;
}

// Reads the three status digits after "HTTP/1.1 "; for example "HTTP/1.1 404 Not Found" gives 404,
// while any other start or an answer shorter than twelve characters gives -1.
int RawStatus(const std::string& answer) {
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return -1;
  return std::atoi(answer.substr(9, 3).c_str());
}

}  // namespace KestravaTest
