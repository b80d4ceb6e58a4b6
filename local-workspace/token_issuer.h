#pragma once
// Issues the login server's tokens: RS256 access tokens with the claims the
// kit relies on, and the refresh tokens that go with them.
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "local-workspace/refresh_tokens.h"
#include "local-workspace/signing_key.h"
#include "local-workspace/user_directory.h"
#include "model/json_types.h"

namespace KestravaBase::LocalWorkspace {

class TokenIssuer {
 public:
  // issuer: the realm's address, public URL + "/realms/" + realm.
  TokenIssuer(std::shared_ptr<const SigningKey> key, std::string issuer,
              std::chrono::seconds access_lifetime, std::chrono::seconds refresh_lifetime);
  TokenIssuer(const TokenIssuer&) = delete;
  TokenIssuer& operator=(const TokenIssuer&) = delete;

  // An access token: "iss", "sub", "preferred_username", "groups", "iat",
  // "nbf", "exp", "jti", "typ" "Bearer", "azp" (the client) and "scope".
  std::string AccessToken(const UserInfo& user, const std::string& client_id,
                          const std::string& scope) const;
  // The body of a successful token reply: "access_token", "expires_in",
  // "refresh_token", "refresh_expires_in", "token_type" and "scope".
  json TokenReply(const UserInfo& user, const std::string& client_id, const std::string& scope);

  const std::string& Issuer() const { return issuer_; }
  const SigningKey& Key() const { return *key_; }
  RefreshTokens& Refresh() { return refresh_; }

 private:
  std::shared_ptr<const SigningKey> key_;
  std::string issuer_;
  std::chrono::seconds access_lifetime_;
  RefreshTokens refresh_;
};

// Seconds since the epoch by the system clock.
std::int64_t NowSeconds();

}  // namespace KestravaBase::LocalWorkspace
