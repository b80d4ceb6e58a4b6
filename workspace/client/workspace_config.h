#pragma once
// Where the Workspace and its login server are, and who signs in: read from
// the environment once, when the record is built. A later change of the
// environment is not seen by a record that already exists.
//
//   KESTRAVA_ENV            "local" or "staging"; anything else is production
//   KESTRAVA_HOST/PORT/REALM  local and staging only
//   KESTRAVA_USERNAME/PASSWORD, KESTRAVA_WORKSPACE, KESTRAVA_ACCESS_TOKEN
//   KESTRAVA_LOGIN_TIMEOUT  seconds for the browser sign-in, 0 rules it out
//
// An empty value counts as unset everywhere; no value makes construction fail.
#include <string>

#include "workspace/client/login_settings.h"

namespace KestravaBase {

// Host of the local and staging deployments when KESTRAVA_HOST is empty.
extern const char* const DefaultHost;   // "localhost"
extern const char* const DefaultRealm;  // "Kestrava"
constexpr int DefaultPort = 9091;
constexpr int DefaultLoginTimeout = 60;  // seconds

// The browser sign-in's callback address, sent as redirect_uri.
extern const char* const LoginRedirectUri;  // "http://localhost:9099/loginResult"
// The OAuth client of the browser sign-in, the code and the refresh grants.
extern const char* const WorkspaceClientId;  // "kestrava-workspace"
// The OAuth client of the password grant.
extern const char* const CiClientId;  // "kestrava-ci"
// The two client secrets are never compiled in: they come from
// KESTRAVA_WORKSPACE_CLIENT_SECRET and KESTRAVA_CI_CLIENT_SECRET ("" when
// unset, which a public client accepts).
std::string WorkspaceClientSecret();
std::string CiClientSecret();

// "local" -> Local, "staging" -> Staging, anything else -> Production (exact,
// case-sensitive).
int ParseEnvironment(const std::string& name);

struct WorkspaceConfig {
  enum Environment { Local = 0, Staging = 1, Production = 2 };

  // From the environment, KESTRAVA_ENV included.
  WorkspaceConfig();
  // With the deployment given; a value other than Local and Staging gets the
  // production endpoint and is stored unchanged.
  explicit WorkspaceConfig(int environment);

  // host, port and realm: from KESTRAVA_HOST, KESTRAVA_PORT, KESTRAVA_REALM
  // for Local and Staging, fixed for Production.
  void LoadEndpoint();
  // username, password, workspace, access_token and login_timeout.
  void LoadCredentials();

  int environment = Production;
  std::string host;
  int port = DefaultPort;  // used by the REST client for Local only
  std::string realm;
  std::string username;
  std::string password;
  std::string workspace;
  std::string access_token;
  int login_timeout = DefaultLoginTimeout;
};

// KESTRAVA_PORT as strtol reads it (leading blanks, sign, digits; no digits
// give 0), narrowed to int.
int ParsePort(const std::string& text);
// KESTRAVA_LOGIN_TIMEOUT: 1 to 6 decimal digits, else DefaultLoginTimeout.
int ParseLoginTimeout(const std::string& text);

}  // namespace KestravaBase
