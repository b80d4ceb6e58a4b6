#pragma once
// Small readings of command-line words that several commands share.
#include <cstdint>
#include <optional>
#include <string>

namespace KestravaBase {

// True for a non-empty word of the digits 0 to 9 only.
bool AllDigits(const std::string& word);

// A word of digits as an unsigned 64-bit number; nullopt when it is not
// AllDigits or does not fit.
std::optional<std::uint64_t> DecimalWord(const std::string& word);

}  // namespace KestravaBase
