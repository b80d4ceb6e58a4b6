// The token endpoint's three grants.
#include <iostream>

#include <nlohmann/json.hpp>

#include "model/json_types.h"
#include "workspace/client/auth_handler.h"
#include "workspace/client/http_client.h"

namespace KestravaBase {

// Only status 200 counts as success, so a request that failed to connect (-1) or any other status
// both fail.
struct AuthHandler::GrantReply {
  HttpReply reply;
  bool ok() const { return reply.status == 200; }
};

namespace {

// The members of a 200 reply; a malformed one throws the JSON library's
// parse or type error, which the caller lets through.
std::string StringMember(const json& document, const char* name) {
  // A missing member becomes JSON null, whose conversion to a string throws, so a 200 reply
  // without access_token throws instead of giving "".
  const json member = document.contains(name) ? document[name] : json();
  return member.get<std::string>();
}

// The tokens of a 200 reply; `refresh` when the reply carries no refresh token.
SavedTokens GrantedTokens(const std::string& body, const std::string& refresh) {
  const json document = json::parse(body);
  // The refresh token passed in is replaced only when the reply names one.
  SavedTokens tokens{StringMember(document, "access_token"), refresh};
  if (document.contains("refresh_token"))
    tokens.refresh_token = StringMember(document, "refresh_token");
  return tokens;
}

}  // namespace

AuthHandler::GrantReply AuthHandler::PostGrant(
    const std::vector<std::pair<std::string, std::string>>& form) {
  // Each grant builds a new client from login_server_url, scheme and port taken from that URL.
  HttpClient client = HttpClient::ForUrl(login_server_url);
  return {client.PostForm("/realms/" + config.realm + "/protocol/openid-connect/token", form)};
}

std::string AuthHandler::RefreshGrant() {
  // Without a refresh token no request is sent and "" tells the caller to sign in another way.
  if (refresh_token.empty()) return "";
  const GrantReply grant = PostGrant({{"grant_type", "refresh_token"},
                                      {"client_id", client_id},
                                      {"client_secret", client_secret},
                                      {"refresh_token", refresh_token}});
  if (!grant.ok()) return "";
  // Passing the current refresh token keeps it when the server does not return a new one.
  const SavedTokens tokens = GrantedTokens(grant.reply.body, refresh_token);
  StoreTokens(tokens.access_token, tokens.refresh_token);
  return tokens.access_token;
}

std::string AuthHandler::AuthorizationCodeGrant(const std::string& code) {
  std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "authorization_code"},
                                                           {"client_id", client_id},
                                                           {"client_secret", client_secret},
                                                           {"redirect_uri", RedirectUri()},
                                                           {"code", code}};
  // The verifier is sent only when one was set for this authorization.
  if (!code_verifier.empty()) form.emplace_back("code_verifier", code_verifier);
  const GrantReply grant = PostGrant(form);
  if (!grant.ok()) {
    // Only the status is printed; -1 means no reply arrived.
    std::cerr << "Failed to get token: " << grant.reply.status << std::endl;
    return "";
  }
  // With "" as the default, no refresh token is stored when the reply carries none.
  const SavedTokens tokens = GrantedTokens(grant.reply.body, "");
  StoreTokens(tokens.access_token, tokens.refresh_token);
  return tokens.access_token;
}

std::string AuthHandler::PasswordGrant() {
  // This grant uses CiClientId and CiClientSecret, not the handler's client_id and client_secret.
  const GrantReply grant = PostGrant({{"grant_type", "password"},
                                      {"client_id", CiClientId},
                                      {"client_secret", CiClientSecret()},
                                      {"username", config.username},
                                      {"password", config.password},
                                      {"scope", "openid"}});
  if (!grant.ok()) {
    // The server's answer only: what was sent holds the password.
    std::cerr << "Password-grant login failed: " << grant.reply.status;
    // A body is printed only when the server answered and sent one.
    if (grant.reply.Received() && !grant.reply.body.empty())
      std::cerr << " \xE2\x80\x94 " << grant.reply.body;
    std::cerr << std::endl;
    return "";
  }
  const SavedTokens tokens = GrantedTokens(grant.reply.body, "");
  // As in the other grants, the access token is both stored and returned; "" is returned on each
  // failure.
  StoreTokens(tokens.access_token, tokens.refresh_token);
  return tokens.access_token;
}

}  // namespace KestravaBase
