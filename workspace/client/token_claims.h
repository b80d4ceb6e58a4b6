#pragma once
// The header and payload of a JWT read without checking its signature: for
// the expiry test, the key id and the workspace groups, never for trusting
// the token (VerifyToken does that).
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

struct TokenParts {
  json header;
  json payload;
};

// Throws std::runtime_error unless the token is three dot-separated base64url
// parts whose first two are JSON objects.
TokenParts DecodeUnverified(const std::string& token);

// Unpadded base64url (as in tokens and published keys); throws
// std::runtime_error on any other character.
std::string DecodeBase64Url(const std::string& text);

// Throws std::runtime_error unless the token has the shape above (the
// signature part non-empty); the token library is only handed such tokens.
void RequireJwtShape(const std::string& token);

}  // namespace KestravaBase
