/*
 * PKCE S256 checks. IsS256Challenge tests the form of a stored challenge. VerifierMatches
 * validates a presented verifier, hashes it with S256Challenge and compares the result to the
 * challenge in constant time.
 */
#include "local-workspace/pkce.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "workspace/utils/base64url.h"

namespace KestravaBase::LocalWorkspace {
namespace {

bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

bool IsS256Challenge(const std::string& challenge) {
  if (challenge.size() != 43) return false;
  for (char c : challenge) {
    // The base64url alphabet is the unreserved set without '.' and '~'; 43 characters is the
    // unpadded encoding of a 32-byte SHA-256 digest.
    if (!Unreserved(c) || c == '.' || c == '~') return false;
  }
  return true;
}

std::string S256Challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool VerifierMatches(const std::string& verifier, const std::string& challenge) {
  // The length and character checks come first, so a malformed verifier is refused without being
  // hashed.
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (char c : verifier) {
    if (!Unreserved(c)) return false;
  }
  const std::string computed = S256Challenge(verifier);
  // The size check comes first because CRYPTO_memcmp compares a fixed number of bytes; it runs in
  // constant time for equal sizes.
  return computed.size() == challenge.size() &&
         CRYPTO_memcmp(computed.data(), challenge.data(), computed.size()) == 0;
}

}  // namespace KestravaBase::LocalWorkspace
