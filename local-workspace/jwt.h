#pragma once
// JSON Web Tokens signed with RS256: the tokens the login server issues and
// the Workspace API accepts.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "local-workspace/signing_key.h"
#include "model/json_types.h"

namespace KestravaBase::LocalWorkspace {

// header.payload.signature with the header {"alg": "RS256", "typ": "JWT",
// "kid": <key id>}; the payload is written as given.
std::string SignJwt(const SigningKey& key, const json& payload);

struct JwtCheck {
  std::string error;  // empty when the token is valid
  json claims;        // the payload of a valid token
  bool ok() const { return error.empty(); }
};

// Accepts only a token of three base64url parts whose header names "RS256"
// and this key's "kid", whose signature verifies, whose "iss" equals the
// issuer and whose "exp" (required) lies after now, "nbf" and "iat" (when
// present) not after it. Times are seconds since the epoch; no leeway.
JwtCheck VerifyJwt(const SigningKey& key, const std::string& token, const std::string& issuer,
                   std::int64_t now_seconds);

}  // namespace KestravaBase::LocalWorkspace
