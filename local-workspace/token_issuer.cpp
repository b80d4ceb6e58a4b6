/*
 * Builds and signs access tokens from a user's account data, then wraps one with a refresh token
 * into the body of a token reply. AccessToken only reads the key, issuer and lifetime, so it is
 * const; TokenReply also issues a refresh token and so is not.
 */
#include "local-workspace/token_issuer.h"

#include "local-workspace/jwt.h"
#include "local-workspace/random_token.h"

namespace KestravaBase::LocalWorkspace {

// duration_cast truncates, so the fraction of the current second is dropped.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TokenIssuer::TokenIssuer(std::shared_ptr<const SigningKey> key, std::string issuer,
                         std::chrono::seconds access_lifetime,
                         std::chrono::seconds refresh_lifetime)
    : key_(std::move(key)),
      issuer_(std::move(issuer)),
      access_lifetime_(access_lifetime),
      refresh_(refresh_lifetime) {}

std::string TokenIssuer::AccessToken(const UserInfo& user, const std::string& client_id,
                                     const std::string& scope) const {
  const std::int64_t now = NowSeconds();
  // "iat" and "nbf" are the same instant, so the token is valid from the moment it is issued;
  // issued at 1000 with a 300-second lifetime, "exp" is 1300.
  const json claims = {
      {"iss", issuer_},
      {"sub", user.subject},
      {"preferred_username", user.name},
      {"groups", user.groups},
      {"iat", now},
      {"nbf", now},
      {"exp", now + access_lifetime_.count()},
      {"jti", RandomToken()},
      {"typ", "Bearer"},
      {"azp", client_id},
      {"scope", scope},
  };
  return SignJwt(*key_, claims);
}

json TokenIssuer::TokenReply(const UserInfo& user, const std::string& client_id,
                             const std::string& scope) {
  // "expires_in" is the same lifetime that set the "exp" of the token signed just above.
  return {
      {"access_token", AccessToken(user, client_id, scope)},
      {"expires_in", access_lifetime_.count()},
      {"refresh_token", refresh_.Issue({user.name, client_id, scope})},
      {"refresh_expires_in", refresh_.Lifetime().count()},
      {"token_type", "Bearer"},
      {"scope", scope},
  };
}

}  // namespace KestravaBase::LocalWorkspace
