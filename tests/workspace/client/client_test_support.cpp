#include "tests/workspace/client/client_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "workspace/client/token_claims.h"
#include "workspace/utils/base64url.h"
#include "workspace/utils/loopback_address.h"

namespace KestravaTest {
ScriptedServer::Handler Answer(int status, std::string body) {
  return [status, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    if (!body.empty()) response.set_content(body, "application/json");
  };
}

ScriptedServer::ScriptedServer(Handler handler) {
  auto record = [this, handler](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_params_ = request.params;
      last_body_ = request.body;
      last_path_ = request.path;
      // Form-encoded bodies are parsed into the same map after the query parameters, so LastParams
      // covers both kinds of request.
      if (request.get_header_value("Content-Type").find("x-www-form-urlencoded") !=
          std::string::npos) {
        httplib::detail::parse_query_text(request.body, last_params_);
      }
    }
    // Counted after the fields are stored, so once Requests() shows a request, its details can be
    // read.
    ++requests_;
    handler(request, response);
  };
  server_.Get(".*", record);
  server_.Post(".*", record);
  server_.Put(".*", record);
  server_.Patch(".*", record);
  server_.Delete(".*", record);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

ScriptedServer::~ScriptedServer() {
  // Waits until the listen loop is running, so that stop() is not issued before the loop it is
  // meant to end.
  while (thread_.joinable() && !server_.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_.stop();
  thread_.join();
}

httplib::Params ScriptedServer::LastParams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_params_;
}

std::string ScriptedServer::LastBody() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_body_;
}

std::string ScriptedServer::LastPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_path_;
}

std::string UnsignedToken(const json& header, const json& payload) {
  // A fixed third segment gives the token the usual three dot-separated parts.
  return KestravaBase::Base64UrlEncode(header.dump()) + "." +
         KestravaBase::Base64UrlEncode(payload.dump()) + ".c2ln";
}

std::string UnsignedToken(const json& payload) {
  return UnsignedToken({{"alg", "none"}, {"typ", "JWT"}}, payload);
}

long long NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  KestravaBase::LoopbackAddress address = KestravaBase::LoopbackAddressAt(AF_INET, 0);
  int port = 0;
  // Binding port 0 lets the system choose a port; getsockname reads that choice back, and 0 is
  // returned if either call fails.
  if (::bind(fd, address.get(), address.size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.size) == 0) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
  }
  ::close(fd);
  return port;
}

std::optional<std::string> ReadTokenFile() {
  std::ifstream in(".kestravatoken", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace KestravaTest
