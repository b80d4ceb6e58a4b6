#pragma once
// PKCE with the S256 method (RFC 7636): the challenge is the base64url
// SHA-256 of the verifier.
#include <string>

namespace KestravaBase::LocalWorkspace {

// 43 base64url characters: the form of every S256 challenge.
bool IsS256Challenge(const std::string& challenge);
// A verifier of 43 to 128 unreserved characters whose S256 is the challenge.
bool VerifierMatches(const std::string& verifier, const std::string& challenge);
std::string S256Challenge(const std::string& verifier);

}  // namespace KestravaBase::LocalWorkspace
