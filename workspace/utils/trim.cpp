/*
 * Strips the four blank characters from both ends of a string.
 */
#include "workspace/utils/trim.h"

namespace KestravaBase {

std::string Trim(const std::string& text) {
  static const char kBlank[] = " \t\n\r";
  const auto first = text.find_first_not_of(kBlank);
  // Empty or all-blank text yields empty.
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

}  // namespace KestravaBase
