/*
 * Escapes the control bytes of a string for printing on a terminal and copies every other byte
 * unchanged.
 */
#include "tool/printable_text.h"

namespace KestravaBase {
namespace {

const char kHex[] = "0123456789abcdef";

}  // namespace

std::string PrintableText(const std::string& text) {
  std::string printable;
  printable.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      printable += "\\n";
    } else if (byte == '\t') {
      printable += "\\t";
    } else if (byte == '\r') {
      printable += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      printable += "\\x";
      printable += kHex[byte >> 4];
      printable += kHex[byte & 0xf];
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      const auto code = static_cast<unsigned char>(text[++i]);
      printable += "\\u00";
      printable += kHex[code >> 4];
      printable += kHex[code & 0xf];
    } else {
      printable += static_cast<char>(byte);
    }
  }
  return printable;
}

}  // namespace KestravaBase
