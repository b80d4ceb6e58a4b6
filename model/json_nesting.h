#pragma once
// How deeply the arrays and objects of a JSON text nest, found without parsing
// it. Copying or printing a parsed value recurses once per level, so readers
// of outside JSON refuse texts that nest deeper than any real document.
#include <cstddef>
#include <string>

namespace KestravaBase {

// True when no array or object of `text` lies deeper than `limit` levels;
// brackets inside strings do not count. Exact for valid JSON; anything else
// fails its parse anyway.
inline bool JsonNestingWithin(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace KestravaBase
