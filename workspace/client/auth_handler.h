#pragma once
// The login: the access token (a JWT of the OpenID Connect login server) that
// every Workspace request carries.
//
// GetAccessToken takes it, in this order, from KESTRAVA_ACCESS_TOKEN, from
// memory, from the token file, from a refresh grant, or from a new sign-in:
// the password grant when a user name and password are configured, otherwise
// the browser sign-in (a printed link, a loopback callback server, PKCE and a
// state value) and the authorization-code grant. Failure is an empty token
// and a line on standard error; secrets and tokens are never printed.
//
//   AuthHandler auth;
//   const std::string token = auth.GetAccessToken();
//   if (token.empty()) ... not signed in ...
//   const std::string problem = auth.VerifyToken(token);  // "" when valid
//
// An AuthHandler is used by one thread at a time.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "workspace/client/token_file.h"
#include "workspace/client/workspace_config.h"

namespace KestravaBase {

// The query parameters of a sign-in callback, as the server decoded them.
using CallbackParams = std::multimap<std::string, std::string>;

// An HTML page for the browser.
struct CallbackPage {
  int status = 200;
  std::string content_type = "text/html";
  std::string body;
};

class AuthHandler {
 public:
  // The configuration from the environment, empty tokens, the login
  // constants, and an idle HTTP server (whose construction makes the process
  // ignore SIGPIPE, so a write to a closed socket never ends the program).
  AuthHandler();
  ~AuthHandler();
  AuthHandler(const AuthHandler&) = delete;
  AuthHandler& operator=(const AuthHandler&) = delete;

  // The token to use, "" when none could be had. May sign in, refresh or
  // wait for the browser sign-in (up to config.login_timeout seconds).
  std::string GetAccessToken();
  // A new sign-in: the password grant with a user name and password (no
  // fall-back), else the browser sign-in unless the login timeout is 0.
  std::string Login();

  // The three grants of the token endpoint. Each stores the tokens on
  // success (memory and file). A malformed 200 reply throws the JSON
  // library's error.
  std::string RefreshGrant();  // "" at once without a refresh token; silent
  std::string AuthorizationCodeGrant(const std::string& code);
  std::string PasswordGrant();

  void StoreTokens(const std::string& access_token, const std::string& refresh_token);
  void LoadSavedLogin();
  // login_server_url + "/realms/" + config.realm: the tokens' issuer.
  std::string RealmUrl() const;
  // Prints "Relogin required!" and forgets the login (memory and file).
  void RequireRelogin();

  // The link of a new browser sign-in, with a fresh state and PKCE S256
  // challenge (remembered for StartLocalServer and the code grant).
  std::string SignInLink();
  // "Sign in within <n> seconds by opening this link ..." on standard error.
  void PrintSignInPrompt(const std::string& link);
  // Runs the loopback callback server until a callback with this sign-in's
  // state arrives or the login timeout passes; the code, or "". When the
  // port cannot be held it says so on standard error and gives "" at once.
  std::string StartLocalServer();
  // A route handler for a callback that carries a token instead of a code.
  // The token is stored only when VerifyToken accepts it; then the member
  // server is stopped.
  CallbackPage HandleTokenCallback(const CallbackParams& params);
  void NoOp();

  // "" when the token is signed by one of the login server's published keys
  // (RS256), issued for this realm and within its time claims; otherwise the
  // reason. The keys are fetched once per process; a fetch that ends without
  // keys is remembered, and then every call fails with its text.
  std::string VerifyToken(const std::string& token);
  // The workspaces named by the token's "groups" (w + five digits), in
  // order; the token is not verified.
  std::vector<std::string> WorkspacesFromToken(const std::string& token);
  // The first of them, or "free-workspace".
  std::string WorkspaceFromToken(const std::string& token);

  const WorkspaceConfig& Config() const { return config; }

 private:
  class MemberServer;

  // The POST of a grant to the token endpoint.
  struct GrantReply;
  GrantReply PostGrant(const std::vector<std::pair<std::string, std::string>>& form);
  // The redirect address of the browser sign-in.
  std::string RedirectUri() const;

  WorkspaceConfig config;
  TokenFile token_file;
  std::string access_token;
  std::string refresh_token;
  std::string login_server_url;
  std::string client_id;
  std::string client_secret;
  std::unique_ptr<MemberServer> server;
  // The browser sign-in in progress.
  std::string sign_in_state;
  std::string code_verifier;
};

// True when the token's "exp" (whole seconds) has passed, or the token
// cannot be read.
bool IsTokenExpired(const std::string& token);

// KESTRAVA_ACCESS_TOKEN when it is usable, decided once per process; an
// expired or unreadable one is dropped with a note on standard error.
const std::string& EnvAccessToken();

// A user name and password, or a usable environment token.
bool HasCredentials();

// Returns only when a token can be had without the browser; otherwise prints
// why (naming `program`) and ends the process with exit status 1.
void RequireNonInteractive(const std::string& program);

}  // namespace KestravaBase
