// The token endpoint: client authentication, then one of the three grants.
#include "local-workspace/login_server.h"
#include "local-workspace/pkce.h"
#include "local-workspace/url_codec.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// A parameter with an empty value counts as absent, so "client_secret=" is treated like no secret
// and "grant_type=" like a missing grant type.
const std::string* Field(const std::map<std::string, std::string>& form, const char* name) {
  const auto it = form.find(name);
  return it == form.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

void LoginServer::Token(const httplib::Request& request, httplib::Response& response,
                        BodyReader& body) {
  // rfind at position 0 is a prefix test, so "application/x-www-form-urlencoded; charset=UTF-8"
  // passes while a JSON body is refused before it is read.
  if (request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    OAuthError(response, 400, "invalid_request", "the token request must be form-encoded");
    return;
  }
  std::string text;
  const auto outcome = body.Read(&text);
  if (outcome == BodyReader::Outcome::kTooLarge) {
    OAuthError(response, 413, "invalid_request",
               "the form is larger than " + std::to_string(kMaxFormBytes) + " bytes");
    return;
  }
  const auto form = outcome == BodyReader::Outcome::kRead ? ParseForm(text) : std::nullopt;
  if (!form) {
    OAuthError(response, 400, "invalid_request", "the form is malformed or repeats a parameter");
    return;
  }
  // The client is identified and authenticated before the grant type is examined, so an unknown
  // client gets invalid_client even when its grant type is also bad.
  const std::string* client_id = Field(*form, "client_id");
  const OAuthClient* client = client_id ? clients_.Find(*client_id) : nullptr;
  if (!client) {
    OAuthError(response, 401, "invalid_client",
               client_id ? "unknown client" : "client_id is missing");
    return;
  }
  const std::string* secret = Field(*form, "client_secret");
  // A missing secret is passed on as an empty string; a client whose own secret is empty accepts
  // it.
  if (!client->Authenticates(secret ? *secret : std::string())) {
    OAuthError(response, 401, "invalid_client", "invalid client credentials");
    return;
  }
  const std::string* grant_type = Field(*form, "grant_type");
  if (!grant_type) {
    OAuthError(response, 400, "invalid_request", "grant_type is missing");
    return;
  }
  // A grant type no client has, such as "client_credentials", is unsupported_grant_type; a known
  // one the client lacks, such as "authorization_code" from kestrava-ci, becomes
  // unauthorized_client below.
  if (*grant_type != "password" && *grant_type != "authorization_code" &&
      *grant_type != "refresh_token") {
    OAuthError(response, 400, "unsupported_grant_type", "unsupported grant_type " + *grant_type);
    return;
  }
  if (!client->Allows(*grant_type)) {
    OAuthError(response, 400, "unauthorized_client",
               "client " + client->id + " may not use " + *grant_type);
    return;
  }
  if (*grant_type == "password") {
    PasswordGrant(*form, *client, response);
  } else if (*grant_type == "authorization_code") {
    CodeGrant(*form, *client, response);
  } else {
    RefreshGrant(*form, *client, response);
  }
}

void LoginServer::PasswordGrant(const Form& form, const OAuthClient& client,
                                httplib::Response& response) {
  const std::string* username = Field(form, "username");
  const std::string* password = Field(form, "password");
  if (!username || !password) {
    OAuthError(response, 400, "invalid_request", "username and password are required");
    return;
  }
  const auto user = users_.Authenticate(*username, *password);
  if (!user) {
    OAuthError(response, 401, "invalid_grant", "Invalid user credentials");
    return;
  }
  const std::string* scope = Field(form, "scope");
  // Without a scope field, the password grant asks for "openid".
  Grant(user->name, client, scope ? *scope : "openid", response);
}

void LoginServer::CodeGrant(const Form& form, const OAuthClient& client,
                            httplib::Response& response) {
  const std::string* code = Field(form, "code");
  const std::string* redirect_uri = Field(form, "redirect_uri");
  if (!code || !redirect_uri) {
    OAuthError(response, 400, "invalid_request", "code and redirect_uri are required");
    return;
  }
  // Redeem runs before the client, redirect and verifier checks, which all compare against the
  // grant record it returns.
  const auto grant = codes_.Redeem(*code);
  if (!grant) {
    OAuthError(response, 400, "invalid_grant", "the code is unknown, used or expired");
    return;
  }
  if (grant->client_id != client.id) {
    OAuthError(response, 400, "invalid_grant", "the code was issued to another client");
    return;
  }
  // An exact string comparison: the redirect_uri has to equal the one stored with the code,
  // character for character.
  if (grant->redirect_uri != *redirect_uri) {
    OAuthError(response, 400, "invalid_grant",
               "redirect_uri differs from the authorization request");
    return;
  }
  const std::string* verifier = Field(form, "code_verifier");
  if (grant->code_challenge.empty() && verifier) {
    // Accepting it would let a request without PKCE pass as one with it.
    OAuthError(response, 400, "invalid_grant",
               "code_verifier sent for a code issued without a code_challenge");
    return;
  }
  // When a challenge is stored, the verifier is required, and a missing verifier gets the same
  // reply as one that does not hash to the challenge.
  if (!grant->code_challenge.empty() &&
      (!verifier || !VerifierMatches(*verifier, grant->code_challenge))) {
    OAuthError(response, 400, "invalid_grant", "code_verifier does not match the code_challenge");
    return;
  }
  Grant(grant->username, client, grant->scope, response);
}

void LoginServer::RefreshGrant(const Form& form, const OAuthClient& client,
                               httplib::Response& response) {
  const std::string* token = Field(form, "refresh_token");
  if (!token) {
    OAuthError(response, 400, "invalid_request", "refresh_token is required");
    return;
  }
  // The grant is looked up first; the token is consumed only further down, after the client check.
  const auto grant = tokens_.Refresh().Find(*token);
  if (!grant) {
    OAuthError(response, 400, "invalid_grant", "the refresh token is unknown or expired");
    return;
  }
  if (grant->client_id != client.id) {
    OAuthError(response, 400, "invalid_grant", "the refresh token was issued to another client");
    return;
  }
  // Consume can still return false after Find succeeded, and that case gets the same message as an
  // unknown token.
  if (!tokens_.Refresh().Consume(*token)) {
    OAuthError(response, 400, "invalid_grant", "the refresh token is unknown or expired");
    return;
  }
  Grant(grant->username, client, grant->scope, response);
}

void LoginServer::Grant(const std::string& username, const OAuthClient& client,
                        const std::string& scope, httplib::Response& response) {
  // Code and refresh grants carry a username recorded earlier, so the user is looked up again and
  // a removed account gets an error instead of tokens.
  const auto user = users_.Find(username);
  if (!user) {
    OAuthError(response, 400, "invalid_grant", "the user no longer exists");
    return;
  }
  // The same no-caching headers as OAuthError, since this reply carries the tokens.
  response.set_header("Cache-Control", "no-store");
  response.set_header("Pragma", "no-cache");
  response.set_content(tokens_.TokenReply(*user, client.id, scope).dump(), "application/json");
}

}  // namespace KestravaBase::LocalWorkspace
