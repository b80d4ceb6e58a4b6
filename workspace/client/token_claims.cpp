/*
 * Splits a token into three dot-separated parts, checking that every character is base64url. It
 * then decodes the first two parts into JSON objects without checking any signature. Every failure
 * is a std::runtime_error with a short reason.
 */
#include "workspace/client/token_claims.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "workspace/utils/base64url.h"

namespace KestravaBase {
namespace {

std::vector<std::string> SplitParts(const std::string& token) {
  // Starts with one empty part so that each dot opens the next one. "a.b.c" gives three parts,
  // "a.b" gives two, and "a.b." gives an empty third part, which RequireJwtShape rejects.
  std::vector<std::string> parts(1);
  for (char c : token) {
    if (c == '.') {
      parts.emplace_back();
    } else if (!IsBase64UrlCharacter(c)) {
      throw std::runtime_error("the token holds a character outside base64url");
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() != 3) throw std::runtime_error("the token is not three dot-separated parts");
  if (parts[0].empty() || parts[1].empty()) throw std::runtime_error("the token has an empty part");
  return parts;
}

}  // namespace

std::string DecodeBase64Url(const std::string& text) {
  std::optional<std::string> bytes = Base64UrlDecode(text);
  if (!bytes) throw std::runtime_error("a token part is not base64url");
  return *bytes;
}

namespace {

json ParseObject(const std::string& part, const char* what) {
  // With exceptions off, text that is not JSON yields a discarded value, which is_object rejects
  // like any other non-object.
  json value = json::parse(DecodeBase64Url(part), nullptr, false);
  if (!value.is_object())
    throw std::runtime_error(std::string("the token's ") + what + " is not a JSON object");
  return value;
}

}  // namespace

void RequireJwtShape(const std::string& token) {
  if (SplitParts(token)[2].empty()) throw std::runtime_error("the token has no signature");
}

TokenParts DecodeUnverified(const std::string& token) {
  const auto parts = SplitParts(token);
  return {ParseObject(parts[0], "header"), ParseObject(parts[1], "payload")};
}

}  // namespace KestravaBase
