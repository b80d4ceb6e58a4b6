#pragma once
// One configured HTTP or HTTPS client for one piece of work, with the HTTP
// library kept out of sight. HTTPS always verifies the server's certificate
// and host name and speaks TLS 1.2 or newer. Connect, read and write wait at
// most HttpTimeouts() (long enough for a large upload), so a silent server
// cannot hang a run.
//
//   HttpClient client = HttpClient::Secure("login.example.com", 443);
//   client.SetCaFile(CaBundleForNewClients());
//   HttpReply reply = client.PostForm("/realms/x/token", {{"grant_type", "password"}});
//   if (reply.status < 0) ... reply.error ...
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KestravaBase {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

// What one request gave: the response, or status -1 and the library's error
// text ("Could not establish connection", "Failed to read connection", ...).
struct HttpReply {
  int status = -1;
  std::string body;  // decompressed when the server compressed it
  std::string error;
  HttpFields headers;

  bool Received() const { return status >= 0; }
  // The first header of that name (any letter case); "" when there is none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct HttpTimeoutSettings {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds read;
  std::chrono::milliseconds write;
};
// Connect 15 s, read and write 120 s each.
HttpTimeoutSettings HttpTimeouts();

class HttpClient {
 public:
  // Plain HTTP, or HTTPS with verification on; `host` is the name the
  // certificate must carry.
  static HttpClient Plain(const std::string& host, int port);
  static HttpClient Secure(const std::string& host, int port);
  // An address such as "https://host:port" or "http://host" (port from the
  // scheme when not given).
  static HttpClient ForUrl(const std::string& url);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Trusts this PEM file only (no CA directory); "" keeps the TLS library's
  // default locations, which honour SSL_CERT_FILE and SSL_CERT_DIR.
  void SetCaFile(const std::string& file);
  // Sends "Authorization: Bearer <token>" on every request (nothing when "").
  void SetBearerToken(const std::string& token);
  void SetDefaultHeaders(const HttpFields& headers);
  // Gzip request bodies (with "Content-Encoding: gzip").
  void SetCompress(bool on);

  HttpReply Get(const std::string& path);
  HttpReply Delete(const std::string& path);
  HttpReply Post(const std::string& path, const std::string& body, const std::string& content_type);
  HttpReply Put(const std::string& path, const std::string& body, const std::string& content_type);
  HttpReply Patch(const std::string& path, const std::string& body,
                  const std::string& content_type);
  // A form POST, values URL-encoded ("application/x-www-form-urlencoded").
  HttpReply PostForm(const std::string& path, const HttpFields& form);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace KestravaBase
