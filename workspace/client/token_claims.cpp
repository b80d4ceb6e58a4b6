#include "workspace/client/token_claims.h"

#include <stdexcept>
#include <vector>

namespace KestravaBase {
namespace {

int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::vector<std::string> SplitParts(const std::string& token) {
  std::vector<std::string> parts(1);
  for (char c : token) {
    if (c == '.') {
      parts.emplace_back();
    } else if (Base64UrlValue(c) < 0) {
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
  if (text.size() % 4 == 1) throw std::runtime_error("a token part is not base64url");
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int value = Base64UrlValue(c);
    if (value < 0) throw std::runtime_error("a token part is not base64url");
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string EncodeBase64Url(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

namespace {

nlohmann::json ParseObject(const std::string& part, const char* what) {
  nlohmann::json value = nlohmann::json::parse(DecodeBase64Url(part), nullptr, false);
  if (!value.is_object()) throw std::runtime_error(std::string("the token's ") + what + " is not a JSON object");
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
