#pragma once
// Base64url without padding (RFC 4648, section 5), the encoding of every part
// of a JWT, of the "n" and "e" of a published key and of PKCE challenges.
#include <optional>
#include <string>
#include <string_view>

namespace KestravaBase {

std::string Base64UrlEncode(std::string_view bytes);

// Whether `c` belongs to the alphabet.
bool IsBase64UrlCharacter(char c);

// nullopt for a character outside the alphabet, for padding and for a length
// that no encoding produces (a remainder of one character).
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace KestravaBase
