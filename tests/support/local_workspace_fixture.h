#pragma once
// The local Workspace and login server, started in this process on free
// 127.0.0.1 ports for a test, and stopped when the fixture goes away.
//
//   KestravaTest::LocalWorkspaceFixture workspace;          // demo user, defaults
//   workspace.AddUser("alice", "secret", {"/w12345"});
//   httplib::Client api("127.0.0.1", workspace.ApiPort());
//   api.set_bearer_token_auth(workspace.TokenFor("alice").c_str());
//
// Clients of the login server trust CaCertFile(), the server's certificate.
// The signing key is made once per test process and shared by all fixtures;
// with KESTRAVA_TEST_SIGNING_KEY_FILE set (to a file in the build tree), once
// for all test processes.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "local-workspace/server.h"
#include "model/json_types.h"

namespace KestravaTest {

// The kit's JSON type names, for the tests' own namespace.
using KestravaBase::json;
using KestravaBase::ordered_json;

class LocalWorkspaceFixture {
 public:
  struct Settings {
    // Seconds; 0 makes tokens, refresh tokens or codes unusable at once.
    int access_token_lifetime = 300;
    int refresh_token_lifetime = 1800;
    int code_lifetime = 60;
    bool https_api = false;               // also the HTTPS API under "/api"
    std::string ci_client_secret;         // empty: public client
    std::string workspace_client_secret;  // empty: public client
    std::vector<std::string> extra_redirect_uris;
    bool demo_user = true;  // "demo" / "demo" in /w12345
  };

  LocalWorkspaceFixture();
  explicit LocalWorkspaceFixture(const Settings& settings);
  ~LocalWorkspaceFixture();
  LocalWorkspaceFixture(const LocalWorkspaceFixture&) = delete;
  LocalWorkspaceFixture& operator=(const LocalWorkspaceFixture&) = delete;

  // Stops the servers (the destructor does it too); ports are then free.
  void Stop();

  // Addresses. The login server answers at https://localhost:<LoginPort()>;
  // the plain API at http://127.0.0.1:<ApiPort()>; the HTTPS API (when asked
  // for) at https://<workspace>.localhost:<HttpsApiPort()>/api - connect to
  // 127.0.0.1 and send that host name in the Host header.
  int LoginPort() const;
  int ApiPort() const;
  int HttpsApiPort() const;
  std::string LoginUrl() const;  // "https://localhost:<port>"
  std::string RealmUrl() const;  // LoginUrl() + "/realms/Kestrava": the tokens' "iss"
  std::string Realm() const;
  std::string ApiBaseUrl() const;                                // "http://127.0.0.1:<port>"
  std::string HttpsApiHost(const std::string& workspace) const;  // "<workspace>.localhost"
  // A PEM file holding the servers' certificate, for SSL_CERT_FILE or a
  // client's CA file.
  std::string CaCertFile() const;

  // Users and tokens.
  void AddUser(const std::string& name, const std::string& password,
               const std::vector<std::string>& groups);
  // A valid access token for a user that exists, as the token endpoint
  // issues it to kestrava-ci.
  std::string TokenFor(const std::string& user);
  // The claims signed with the server's key and "kid", exactly as given: for
  // tokens that are expired, from another issuer, without groups, ...
  std::string SignToken(const json& claims) const;
  // Claims of a valid token for the user, to change before SignToken.
  json ValidClaims(const std::string& user, const std::vector<std::string>& groups) const;

  // Test switches of the API.
  void RefuseCompressedUploads(int status);  // 415 or 400; 0 accepts again
  void AnswerSubmissionsWith(int status, const std::string& code = "",
                             const std::string& message = "");
  void StoreSubmissions();  // ends AnswerSubmissionsWith
  void HoldRequests(std::chrono::milliseconds hold);

  // The environment a simulation program (or the tool) needs to reach these
  // servers as the Local deployment, signed in as the user.
  std::vector<std::pair<std::string, std::string>> ClientEnvironment(
      const std::string& user, const std::string& password) const;

  KestravaBase::LocalWorkspace::Server& server() { return *server_; }

 private:
  std::string directory_;
  std::unique_ptr<KestravaBase::LocalWorkspace::Server> server_;
};

}  // namespace KestravaTest
