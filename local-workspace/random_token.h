#pragma once
// Unguessable texts for authorization codes, refresh tokens and token ids.
#include <string>

namespace KestravaBase::LocalWorkspace {

// 32 random bytes from OpenSSL's generator, base64url. Throws
// std::runtime_error when the generator fails.
std::string RandomToken();

}  // namespace KestravaBase::LocalWorkspace
