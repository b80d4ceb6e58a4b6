#pragma once
// How deeply the arrays and objects of a JSON text nest, found without parsing
// it, and the parse that every JSON text from outside goes through. Copying or
// printing a parsed value recurses once per level, so a few hundred kilobytes
// of brackets would overflow the stack long after the parse; texts that nest
// deeper than any real document are refused before the parser sees them.
#include <cstddef>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

// The deepest nesting accepted from outside. Real documents nest fewer than
// ten levels.
constexpr int kMaxJsonNesting = 512;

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

// The refusal of a text nested deeper than kMaxJsonNesting.
class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep()
      : std::runtime_error("JSON text nested deeper than " + std::to_string(kMaxJsonNesting) +
                           " levels") {}
};

// Parses JSON text from outside: throws JsonTooDeep for text nested deeper
// than kMaxJsonNesting, the JSON library's parse_error for malformed text.
inline json ParseOutsideJson(const std::string& text) {
  if (!JsonNestingWithin(text, kMaxJsonNesting)) throw JsonTooDeep();
  return json::parse(text);
}

// The same without exceptions: a discarded value (is_discarded()) for text
// that nests too deeply or does not parse.
inline json ParseOutsideJsonOrDiscarded(const std::string& text) {
  if (!JsonNestingWithin(text, kMaxJsonNesting)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace KestravaBase
