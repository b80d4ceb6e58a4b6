#pragma once
// The OpenID Connect endpoints of the realm, under
// "/realms/<realm>/protocol/openid-connect/": "certs" (the key set), "token"
// (password, authorization-code and refresh grants) and "auth" (the browser
// sign-in form). Other realms do not exist.
#include <map>
#include <string>

#include <httplib.h>

#include "local-workspace/authorization_codes.h"
#include "local-workspace/body_reader.h"
#include "local-workspace/oauth_clients.h"
#include "local-workspace/token_issuer.h"
#include "local-workspace/user_directory.h"

namespace KestravaBase::LocalWorkspace {

class LoginServer {
 public:
  LoginServer(std::string realm, TokenIssuer& tokens, const UserDirectory& users,
              const OAuthClients& clients, AuthorizationCodes& codes);
  LoginServer(const LoginServer&) = delete;
  LoginServer& operator=(const LoginServer&) = delete;

  // Adds the routes; the object must outlive the server. Every other request
  // that may carry a body gets 404 without its body being read.
  void Register(httplib::Server& server);

 private:
  using Form = std::map<std::string, std::string>;

  bool KnownRealm(const httplib::Request& request, httplib::Response& response) const;

  // login_server.cpp
  void Certs(const httplib::Request& request, httplib::Response& response) const;

  // login_token_endpoint.cpp
  void Token(const httplib::Request& request, httplib::Response& response, BodyReader& body);
  void PasswordGrant(const Form& form, const OAuthClient& client, httplib::Response& response);
  void CodeGrant(const Form& form, const OAuthClient& client, httplib::Response& response);
  void RefreshGrant(const Form& form, const OAuthClient& client, httplib::Response& response);
  void Grant(const std::string& username, const OAuthClient& client, const std::string& scope,
             httplib::Response& response);

  // login_auth_endpoint.cpp
  void Authorize(const httplib::Request& request, httplib::Response& response,
                 const Form& parameters, bool submitted);
  std::string FormAction() const;

  const std::string realm_;
  TokenIssuer& tokens_;
  const UserDirectory& users_;
  const OAuthClients& clients_;
  AuthorizationCodes& codes_;
};

// Sets an OAuth error reply: {"error", "error_description"} with no caching.
void OAuthError(httplib::Response& response, int status, const std::string& error,
                const std::string& description);

}  // namespace KestravaBase::LocalWorkspace
