#pragma once
// Everything a Server is started with. The program fills it from its command
// line and the environment; tests fill it directly.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local-workspace/signing_key.h"
#include "local-workspace/user_directory.h"

namespace KestravaBase::LocalWorkspace {

// Seconds; 0 makes what is issued unusable at once (for tests of expiry).
struct TokenLifetimes {
  int access_seconds = 300;
  int refresh_seconds = 1800;
  int code_seconds = 60;
};

// The fixed answer to execution submissions while the switch is on: the
// status and a body holding "code" and "message" when they are not empty.
struct SubmissionReply {
  int status = 500;
  std::string code;
  std::string message;
};

// The browser sign-in's redirect address that the kit registers.
inline const char kKitRedirectUri[] = "http://localhost:9099/loginResult";

struct ServerOptions {
  int login_port = 8443;    // HTTPS; 0 picks a free port
  int api_port = 9091;      // plain HTTP, no path prefix; 0 picks a free port
  int https_api_port = -1;  // HTTPS under "/api"; -1 leaves it off, 0 picks a free port
  std::string
      public_url;  // the login server's address in "iss"; empty: https://localhost:<login port>
  std::string realm = "Kestrava";
  std::string api_host = "localhost";  // HTTPS API hosts are <workspace>.<api_host>
  std::string cert_file;      // where the certificate is written for SSL_CERT_FILE; empty: nowhere
  std::string tls_cert_path;  // with tls_key_path: use this certificate instead of making one
  std::string tls_key_path;
  std::shared_ptr<const SigningKey> signing_key;  // null: a new key is generated
  std::vector<UserEntry> users;
  TokenLifetimes lifetimes;
  std::vector<std::string> redirect_uris = {kKitRedirectUri};
  std::string ci_client_secret;         // empty: kestrava-ci is a public client
  std::string workspace_client_secret;  // empty: kestrava-workspace is a public client
  int refuse_compressed_status = 0;     // 0 accepts compressed uploads; 415 or 400 refuses them
  std::optional<SubmissionReply> submission_reply;
  int hold_ms = 0;                 // every API request waits this long first
  int head_timeout_ms = 10000;     // a request head (with the TLS handshake) must be in by then
  std::size_t worker_threads = 0;  // per server; 0: a function of the machine's cores
  std::size_t max_body_bytes = 64u << 20;  // after decompression
  bool log_requests = true;                // one line per request on standard error
};

}  // namespace KestravaBase::LocalWorkspace
