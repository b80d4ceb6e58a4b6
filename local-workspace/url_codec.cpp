/*
 * Decodes percent-encoded text and form bodies, and appends encoded parameters to a redirect
 * address. ParseForm splits a body on '&', runs each name and value through PercentDecode with '+'
 * read as a blank, and fails the whole body on any bad part. AppendQuery goes the other way
 * through UrlEncode.
 */
#include "local-workspace/url_codec.h"

#include "workspace/utils/url_encode.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// Returns -1 for a character that is not a hexadecimal digit, so the caller can refuse the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two characters must follow the '%': for "a%4" (size 3, i 1), 3 >= 3, so the text is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For "%2F", high is 2 and low is 15, giving 47; i then skips both digits.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body) {
  std::map<std::string, std::string> form;
  std::size_t start = 0;
  // Using <= lets the part after the last '&' be handled; an empty body yields an empty map.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view part = body.substr(start, end - start);
    // Empty parts from "a=1&&b=2" or a trailing '&' are skipped; a part without '=' becomes a name
    // with an empty value.
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      const auto name = PercentDecode(part.substr(0, eq), true);
      const auto value = PercentDecode(
          eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
      if (!name || !value) return std::nullopt;
      if (!form.emplace(*name, *value).second) return std::nullopt;
    }
    start = end + 1;
  }
  return form;
}

std::string AppendQuery(const std::string& uri,
                        const std::map<std::string, std::string>& parameters) {
  std::string out = uri;
  // An address that already has a query, such as "cb?s=1", gets '&' before the first parameter.
  char separator = uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : parameters) {
    out += separator;
    out += UrlEncode(name) + "=" + UrlEncode(value);
    separator = '&';
  }
  return out;
}

}  // namespace KestravaBase::LocalWorkspace
