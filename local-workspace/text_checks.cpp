/*
 * Checks names as UTF-8 byte by byte, and forwards the JSON depth check to the shared model
 * helper.
 */
#include "local-workspace/text_checks.h"

#include <cstdint>

#include "model/json_nesting.h"

namespace KestravaBase::LocalWorkspace {

bool IsValidName(const std::string& name) {
  // The limit counts bytes, not characters, so at most 64 four-byte characters fit.
  if (name.empty() || name.size() > 256) return false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      length = 2, code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3, code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4, code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the string fails here instead of reading past it.
    if (i + length > name.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // The array is indexed by sequence length, which rejects overlong forms. For example, C0 80
    // decodes to 0, which is below 0x80, so it fails. Surrogates and values beyond 0x10FFFF are
    // rejected as well.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      return false;
    if (code >= 0x80 && code < 0xa0) return false;  // C1 controls
    i += length;
  }
  return true;
}

bool NestingWithin(const std::string& text, int limit) {
  return KestravaBase::JsonNestingWithin(text, limit);
}

}  // namespace KestravaBase::LocalWorkspace
