#pragma once
// How deeply the arrays and objects of a JSON text nest, found without parsing
// it, and the parse that every JSON text from outside goes through. Copying or
// printing a parsed value recurses once per level, so a few hundred kilobytes
// of brackets would overflow the stack long after the parse; texts that nest
// deeper than any real document are refused before the parser sees them.
#include <cstddef>
#include <istream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

// The deepest nesting accepted from outside. Real documents nest fewer than
// ten levels.
constexpr int kMaxJsonNesting = 512;

// Follows a JSON text byte by byte and tells when an array or object opens
// deeper than `limit` levels; brackets inside strings do not count. Exact for
// valid JSON; anything else fails its parse anyway.
class JsonNestingScanner {
 public:
  explicit JsonNestingScanner(int limit) : limit_(limit) {}

  // Takes the next byte; false from the byte that opens one level too many.
  bool Pass(char c) {
    if (escaped_) {
      escaped_ = false;
    } else if (in_string_) {
      if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '[' || c == '{') {
      if (++depth_ > limit_) too_deep_ = true;
    } else if (c == ']' || c == '}') {
      --depth_;
    }
    return !too_deep_;
  }
  bool TooDeep() const { return too_deep_; }

 private:
  int limit_;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool too_deep_ = false;
};

// True when no array or object of `text` lies deeper than `limit` levels.
inline bool JsonNestingWithin(const std::string& text, int limit) {
  JsonNestingScanner scanner(limit);
  for (const char c : text) {
    if (!scanner.Pass(c)) return false;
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

// The bytes of a stream as the JSON parser reads them, ending early once an
// array or object opens deeper than `limit` levels (JsonNestingScanner).
class NestingLimitedBytes {
 public:
  NestingLimitedBytes(std::istream& in, int limit) : at_(in), scanner_(limit) {}
  bool TooDeep() const { return scanner_.TooDeep(); }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    explicit Iterator(NestingLimitedBytes* bytes) : bytes_(bytes) {}
    char operator*() const { return *bytes_->at_; }
    Iterator& operator++() {
      bytes_->scanner_.Pass(*bytes_->at_);
      ++bytes_->at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return AtEnd() == other.AtEnd(); }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    bool AtEnd() const {
      return bytes_ == nullptr || bytes_->TooDeep() ||
             bytes_->at_ == std::istreambuf_iterator<char>();
    }
    NestingLimitedBytes* bytes_;
  };

  Iterator begin() { return Iterator(this); }
  static Iterator end() { return Iterator(nullptr); }

 private:
  std::istreambuf_iterator<char> at_;
  JsonNestingScanner scanner_;
};

// Reads a JSON text from a stream, keeping members in their order, without
// exceptions: a discarded value for text that does not parse, that nests
// deeper than kMaxJsonNesting or that cannot be read to its end (a folder, an
// I/O error: a file stream throws its own text for those). The stream is read
// no further than its first level too many, so nothing deeper is read or
// built.
inline ordered_json ParseOutsideOrderedJsonOrDiscarded(std::istream& in) {
  NestingLimitedBytes bytes(in, kMaxJsonNesting);
  try {
    ordered_json value = ordered_json::parse(bytes.begin(), bytes.end(), nullptr,
                                             /*allow_exceptions=*/false);
    if (!bytes.TooDeep()) return value;
  } catch (const std::ios_base::failure&) {
  }
  return ordered_json(ordered_json::value_t::discarded);
}

}  // namespace KestravaBase
