/*
 * Makes an unpredictable token from 32 bytes of OpenSSL's generator, encoded as base64url text,
 * and throws instead of returning when the generator reports failure.
 */
#include "local-workspace/random_token.h"

#include <stdexcept>

#include <openssl/rand.h>

#include "workspace/utils/base64url.h"

namespace KestravaBase::LocalWorkspace {

std::string RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("the random number generator failed");
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace KestravaBase::LocalWorkspace
