#pragma once
// The whole stand-in: the HTTPS login server, the plain-HTTP Workspace API
// and, when asked for, the HTTPS Workspace API, all on 127.0.0.1, sharing one
// signing key, one set of users and one in-memory store.
//
//   Server server(options);   // keys, certificate and users are ready
//   server.Start();           // listening; throws when a port cannot be bound
//   ...
//   server.Stop();            // also done by the destructor
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "local-workspace/access_check.h"
#include "local-workspace/authorization_codes.h"
#include "local-workspace/connection_guard.h"
#include "local-workspace/login_server.h"
#include "local-workspace/oauth_clients.h"
#include "local-workspace/rest_api.h"
#include "local-workspace/server_options.h"
#include "local-workspace/signing_key.h"
#include "local-workspace/test_switches.h"
#include "local-workspace/tls_certificate.h"
#include "local-workspace/token_issuer.h"
#include "local-workspace/user_directory.h"
#include "local-workspace/workspaces.h"

namespace KestravaBase::LocalWorkspace {

class Server {
 public:
  // Generates (or loads) the keys and the certificate, writes the
  // certificate file, adds the users. Throws std::runtime_error or
  // std::invalid_argument naming what is wrong.
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Start();
  // Stops listening and waits for the requests in progress; the ports are
  // free afterwards. Idempotent.
  void Stop();

  // The bound ports (after Start); 0 for the HTTPS API when it is off.
  int LoginPort() const { return login_.port; }
  int ApiPort() const { return api_.port; }
  int HttpsApiPort() const { return https_api_.port; }
  // The login server's public address, as in "iss" (after Start).
  const std::string& PublicUrl() const { return public_url_; }
  // PublicUrl() + "/realms/" + realm: the issuer of every token.
  std::string Issuer() const;
  const std::string& Realm() const { return options_.realm; }
  const std::string& ApiHost() const { return options_.api_host; }
  std::string CertificatePem() const { return tls_.CertificatePem(); }

  UserDirectory& Users() { return users_; }
  TestSwitches& Switches() { return switches_; }
  const SigningKey& Key() const { return *key_; }
  // The token issuer (after Start).
  TokenIssuer& Tokens() { return *tokens_; }

 private:
  struct Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> finished{false};
    int port = 0;
  };

  ConnectionLimits Limits() const;
  std::unique_ptr<httplib::Server> MakeHttpsServer() const;
  void Configure(httplib::Server& server, const std::string& name, bool json_errors,
                 std::size_t max_body_bytes) const;
  void Bind(Listener& listener, int port, const char* what);
  void Run(Listener& listener);

  ServerOptions options_;
  UserDirectory users_;
  std::shared_ptr<const SigningKey> key_;
  TlsIdentity tls_;
  OAuthClients clients_;
  TestSwitches switches_;
  Workspaces workspaces_;
  AuthorizationCodes codes_;

  std::string public_url_;
  std::unique_ptr<TokenIssuer> tokens_;
  std::unique_ptr<BearerVerifier> verifier_;
  std::unique_ptr<LoginServer> login_server_;
  std::unique_ptr<RestApi> rest_api_;
  std::unique_ptr<RestApi> https_rest_api_;

  Listener login_;
  Listener api_;
  Listener https_api_;
  bool started_ = false;
};

}  // namespace KestravaBase::LocalWorkspace
