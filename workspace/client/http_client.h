#pragma once
// One configured HTTP or HTTPS client for one piece of work, with the HTTP
// library kept out of sight. HTTPS always verifies the server's certificate
// and host name (against the system's CA bundle unless the user chose CA
// locations) and speaks TLS 1.2 or newer. Connect, read and write wait at most
// HttpTimeouts() (long enough for a large upload), and every request ends
// within HttpLimits().deadline of its reply being awaited, so no server can
// hang a run. A reply's body is bounded in size too; its head is not: the
// HTTP library reads header lines without a size limit, so a hostile server
// can make a request hold as much head as it can send before the deadline.
// That is accepted for the servers this talks to, the user's own Workspace
// and login server, reached over verified TLS.
//
//   HttpClient client = HttpClient::Secure("login.example.com", 443);
//   HttpReply reply = client.PostForm("/realms/x/token", {{"grant_type", "password"}});
//   if (reply.status < 0) ... reply.error ...
#include <chrono>
#include <cstddef>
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

// What one reply may take. `max_bytes` bounds the body as sent (a larger
// Content-Length is refused before reading) and as decompressed, so a small
// compressed bomb cannot grow past it. `deadline` bounds the time to the
// reply's last byte, counted for a request without a body (GET, DELETE, an
// empty POST) from before connecting, and for one with a body from when the
// server has taken all of it (or has taken nothing for the write time-out):
// a server trickling its reply is cut off, while an upload of any size,
// governed by the write time-out, is not. Past either limit the request
// fails (status -1) with "Reply larger than the limit of <n> MiB" or "Reply
// not complete within the limit of <n> s".
struct HttpReplyLimits {
  std::size_t max_bytes;
  std::chrono::milliseconds deadline;
};
// 256 MiB, 300 s.
HttpReplyLimits HttpLimits();

class HttpClient {
 public:
  // Plain HTTP, or HTTPS with verification on; `host` is the name the
  // certificate must carry.
  static HttpClient Plain(const std::string& host, int port);
  static HttpClient Secure(const std::string& host, int port);
  // An address such as "https://host:port" or "http://host" (port from the
  // scheme when not given).
  static HttpClient ForUrl(const std::string& url);
  // A client that connects nowhere: every request fails at once (status -1)
  // with `reason` as its error text.
  static HttpClient Refused(const std::string& reason);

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
  HttpReply Send(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& content_type);
  std::unique_ptr<State> state_;
};

}  // namespace KestravaBase
