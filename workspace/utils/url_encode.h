#pragma once
// Percent-encoding of a URL path segment.
#include <string>

namespace KestravaBase {

// Every byte other than an ASCII letter, a digit, "-", ".", "_" or "~" becomes
// "%" and two upper-case hexadecimal digits, so a multi-byte UTF-8 character
// gives one such group per byte. Used for every identifier placed in a path.
std::string UrlEncode(const std::string& text);

}  // namespace KestravaBase
