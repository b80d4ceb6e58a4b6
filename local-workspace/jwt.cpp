/*
 * Builds and checks RS256 tokens. SignJwt writes a header naming the key's id, base64url-encodes
 * the dumped header and payload, signs the joined "header.payload" text with the key and appends
 * the encoded signature. VerifyJwt splits a token at exactly two dots and decodes each part, with
 * DecodePart accepting only a JSON object. It then checks the algorithm, the key id and the
 * signature, and then the issuer and the times. Each failure returns a message with null claims;
 * success returns an empty error with the claims.
 */
#include "local-workspace/jwt.h"

#include "local-workspace/text_checks.h"
#include "workspace/utils/base64url.h"

namespace KestravaBase::LocalWorkspace {
namespace {

JwtCheck Refused(const std::string& why) { return {why, nullptr}; }

// A token's header and claims are shallow; a deeply nested part would only
// exhaust the stack when it is copied.
constexpr int kMaxPartNesting = 32;

// A JSON object from a base64url part; null for anything else.
json DecodePart(const std::string& part) {
  const auto bytes = Base64UrlDecode(part);
  // The nesting is checked on the raw bytes before parsing, so the parser never builds a deeply
  // nested value.
  if (!bytes || !NestingWithin(*bytes, kMaxPartNesting)) return nullptr;
  // With allow_exceptions false, bad JSON yields a discarded value instead of throwing; it is not
  // an object, so it becomes null below.
  auto value = json::parse(*bytes, nullptr, false);
  return value.is_object() ? value : json(nullptr);
}

}  // namespace

std::string SignJwt(const SigningKey& key, const json& payload) {
  const json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", key.KeyId()}};
  const std::string signing_input =
      Base64UrlEncode(header.dump()) + "." + Base64UrlEncode(payload.dump());
  return signing_input + "." + Base64UrlEncode(key.SignRs256(signing_input));
}

JwtCheck VerifyJwt(const SigningKey& key, const std::string& token, const std::string& issuer,
                   std::int64_t now_seconds) {
  // Exactly two dots are required: "a.b.c" gives first 1 and second 3 with no further dot; "a.b"
  // leaves second at npos and "a.b.c.d" has a third dot, and both are refused.
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return Refused("the token is not a JWT");
  }
  const json header = DecodePart(token.substr(0, first));
  const json claims = DecodePart(token.substr(first + 1, second - first - 1));
  const auto signature = Base64UrlDecode(token.substr(second + 1));
  if (header.is_null() || claims.is_null() || !signature) return Refused("the token is malformed");

  const auto alg = header.find("alg");
  if (alg == header.end() || *alg != "RS256") return Refused("the token is not signed with RS256");
  const auto kid = header.find("kid");
  if (kid == header.end() || *kid != key.KeyId())
    return Refused("the token is not signed by this login server's key");
  // The signature covers the token's own text up to the second dot, not a re-encoding of the
  // decoded parts.
  if (!key.VerifyRs256(token.substr(0, second), *signature))
    return Refused("the token's signature is not valid");

  const auto iss = claims.find("iss");
  if (iss == claims.end() || *iss != issuer)
    return Refused("the token was issued for another realm");
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return Refused("the token has no expiry");
  // The times are compared as doubles so that any JSON number works; an exp equal to now has
  // already expired, while an nbf or iat equal to now passes.
  const double now = static_cast<double>(now_seconds);
  if (exp->get<double>() <= now) return Refused("the token has expired");
  for (const char* name : {"nbf", "iat"}) {
    const auto when = claims.find(name);
    if (when == claims.end()) continue;
    if (!when->is_number())
      return Refused(std::string("the token's \"") + name + "\" is not a number");
    if (when->get<double>() > now) return Refused("the token is not valid yet");
  }
  return {"", claims};
}

}  // namespace KestravaBase::LocalWorkspace
