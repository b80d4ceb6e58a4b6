/*
 * Reads command-line words as plain digits or as unsigned 64-bit decimal numbers. Signs, spaces
 * and values past the maximum are refused.
 */
#include "tool/command_words.h"

#include <limits>

namespace KestravaBase {

bool AllDigits(const std::string& word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> DecimalWord(const std::string& word) {
  if (!AllDigits(word)) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : word) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This test comes before the multiply and add, so the value never wraps;
    // "18446744073709551616" fails at its last digit.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace KestravaBase
