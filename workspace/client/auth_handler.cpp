/*
 * Implements how AuthHandler obtains and keeps its access token. GetAccessToken falls through the
 * environment token, memory, the token file and a refresh grant before Login starts a new sign-in.
 * StoreTokens, LoadSavedLogin and RequireRelogin keep memory and the token file in step.
 * HandleTokenCallback accepts a token in place of a code and stops the member server.
 */
#include "workspace/client/auth_handler.h"

#include <iostream>

#include <httplib.h>

#include "workspace/client/sign_in_pages.h"
#include "workspace/client/test_seams.h"

namespace KestravaBase {

// The handler's own idle server, kept for HandleTokenCallback.
class AuthHandler::MemberServer {
 public:
  httplib::Server server;
};

AuthHandler::AuthHandler()
    : login_server_url(TestSeams::LoginServerUrl()),
      client_id(WorkspaceClientId),
      client_secret(WorkspaceClientSecret()),
      server(std::make_unique<MemberServer>()) {}

AuthHandler::~AuthHandler() = default;

// The environment token wins without touching memory or the file, and the file is read only while
// memory holds no token.
std::string AuthHandler::GetAccessToken() {
  const std::string& from_environment = EnvAccessToken();
  if (!from_environment.empty()) return from_environment;
  if (access_token.empty()) {
    LoadSavedLogin();
    if (access_token.empty()) return Login();
  }
  if (!IsTokenExpired(access_token)) return access_token;
  // An empty refresh result, as when there is no refresh token, falls through to a new sign-in.
  const std::string refreshed = RefreshGrant();
  if (!refreshed.empty()) return refreshed;
  return Login();
}

std::string AuthHandler::Login() {
  // The password grant's result is returned even when empty, so configured credentials never lead
  // to the browser.
  if (!config.username.empty() && !config.password.empty()) return PasswordGrant();
  if (config.login_timeout == 0) {
    std::cerr << "No credentials, and KESTRAVA_LOGIN_TIMEOUT=0 rules out the browser sign-in."
              << std::endl;
    return "";
  }
  PrintSignInPrompt(SignInLink());
  // SignInLink must run first: it sets the state and code verifier that the callback server and
  // the code grant check.
  const std::string code = StartLocalServer();
  if (code.empty()) {
    std::cerr << "Authorization failed. No code received." << std::endl;
    return "";
  }
  const std::string token = AuthorizationCodeGrant(code);
  if (token.empty()) {
    std::cerr << "Failed to obtain access token." << std::endl;
    return "";
  }
  return token;
}

void AuthHandler::StoreTokens(const std::string& new_access_token,
                              const std::string& new_refresh_token) {
  access_token = new_access_token;
  refresh_token = new_refresh_token;
  token_file.Save({access_token, refresh_token});
}

void AuthHandler::LoadSavedLogin() {
  const SavedTokens saved = token_file.Load();
  access_token = saved.access_token;
  refresh_token = saved.refresh_token;
}

std::string AuthHandler::RealmUrl() const { return login_server_url + "/realms/" + config.realm; }

void AuthHandler::RequireRelogin() {
  std::cout << "Relogin required!" << std::endl;
  access_token.clear();
  refresh_token.clear();
  token_file.Remove();
}

void AuthHandler::PrintSignInPrompt(const std::string& link) {
  // Standard error: standard output may be carrying a results document.
  std::cerr << "Sign in within " << config.login_timeout
            << " seconds by opening this link in a browser on this machine:\n"
            << link << std::endl;
}

CallbackPage AuthHandler::HandleTokenCallback(const CallbackParams& params) {
  CallbackPage page;
  const auto token = params.find("token");
  // A missing token gets the failure page with status 200, while a rejected one gets 401.
  if (token == params.end() || !VerifyToken(token->second).empty()) {
    std::cout << "Login failed!" << std::endl;
    page.status = token == params.end() ? 200 : 401;
    page.body = SignInFailurePage();
  } else {
    // The empty refresh token overwrites any stored one, in memory and in the file.
    StoreTokens(token->second, "");
    page.body = SignInSuccessPage("https://" + config.host + "/");
  }
  if (server->server.is_running()) server->server.stop();
  return page;
}

void AuthHandler::NoOp() {}

}  // namespace KestravaBase
