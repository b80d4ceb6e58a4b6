/*
 * Bounds a request head as its bytes arrive, then parses a complete one into method, path, query
 * and headers with cpp-httplib's own split and decode helpers. RequestHeadReader::Take is fed
 * chunks and checks each line piece against the line and head byte bounds before appending it;
 * once it reports kComplete, Text() goes to ParseRequestHead. Values then finds headers by name
 * without regard to case, in their order.
 */
#include "workspace/client/request_head.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <httplib.h>

namespace KestravaBase {
namespace {

bool SameHeaderName(const std::string& a, const std::string& b) {
  // Letters are folded through unsigned char so bytes above 127 never reach tolower as negative
  // values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool KnownMethod(const std::string& method) {
  static const char* const kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                         "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return std::any_of(std::begin(kMethods), std::end(kMethods),
                     [&](const char* known) { return method == known; });
}

// One header line without its CRLF: trailing blanks dropped, the name up to
// the first ':' as it is, the value after the blanks that follow it.
void AddHeaderLine(const char* begin, const char* end,
                   std::vector<std::pair<std::string, std::string>>& headers) {
  while (begin < end && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const char* const colon = std::find(begin, end, ':');
  // A line with no ':' adds no header.
  if (colon == end) return;
  const char* value = colon + 1;
  while (value < end && (*value == ' ' || *value == '\t')) ++value;
  // A name followed only by blanks adds no header either.
  if (value == end) return;
  headers.emplace_back(std::string(begin, colon),
                       httplib::detail::decode_url(std::string(value, end), false));
}

}  // namespace

RequestHeadReader::Progress RequestHeadReader::Take(const char* data, std::size_t size,
                                                    std::size_t& used) {
  used = 0;
  while (used < size) {
    const char* const start = data + used;
    // A piece runs up to and including the next LF, or to the end of the chunk when the line goes
    // on in the next one.
    const auto* const newline = static_cast<const char*>(std::memchr(start, '\n', size - used));
    const std::size_t piece =
        newline != nullptr ? static_cast<std::size_t>(newline - start) + 1 : size - used;
    // The check comes before the append, so the kept text never passes a bound: with the 8 KiB
    // line bound, a line holding 8000 bytes that receives a 300-byte piece is refused, and that
    // piece is neither kept nor counted in used.
    if (line_bytes_ + piece > limits_.line_bytes || text_.size() + piece > limits_.head_bytes) {
      return Progress::kTooLarge;
    }
    text_.append(start, piece);
    used += piece;
    line_bytes_ += piece;
    if (newline == nullptr) break;
    // Only a line of exactly CRLF ends the head; a bare LF line is one byte long and counts as an
    // ordinary line.
    const bool blank = line_bytes_ == 2 && text_[text_.size() - 2] == '\r';
    line_bytes_ = 0;
    // A CRLF before any other line is counted as the request line rather than ending the head.
    if (lines_ > 0 && blank) return Progress::kComplete;
    // The request line is counted too, so with 100 header lines allowed, the 102nd ended non-blank
    // line is refused.
    if (++lines_ > limits_.header_lines + 1) return Progress::kTooLarge;
  }
  // The whole chunk was taken and the head is not yet complete.
  return Progress::kMore;
}

std::vector<std::string> RequestHead::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [header, value] : headers) {
    if (SameHeaderName(header, name)) values.push_back(value);
  }
  return values;
}

std::optional<RequestHead> ParseRequestHead(const std::string& text) {
  const std::size_t line_end = text.find('\n');
  // The request line must be non-empty and end in CRLF.
  if (line_end == std::string::npos || line_end == 0 || text[line_end - 1] != '\r') {
    return std::nullopt;
  }
  // The library read the request line as a C string.
  const char* const line = text.data();
  // A NUL inside the request line is refused, since a C-string read of it would have stopped
  // there.
  if (std::memchr(line, '\0', line_end) != nullptr) return std::nullopt;

  RequestHead head;
  std::string target;
  std::string version;
  std::size_t parts = 0;
  // The end pointer leaves out the CR; exactly three space-separated parts are accepted.
  httplib::detail::split(line, line + line_end - 1, ' ', [&](const char* b, const char* e) {
    if (parts == 0) head.method.assign(b, e);
    if (parts == 1) target.assign(b, e);
    if (parts == 2) version.assign(b, e);
    ++parts;
  });
  if (parts != 3 || !KnownMethod(head.method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return std::nullopt;
  }
  parts = 0;
  // The path is what comes before the first '?' and the query what follows; a second '?' makes a
  // third part and rejects the head.
  httplib::detail::split(target.data(), target.data() + target.size(), '?',
                         [&](const char* b, const char* e) {
                           const std::string piece(b, e);
                           if (parts == 0) head.path = httplib::detail::decode_url(piece, false);
                           if (parts == 1) httplib::detail::parse_query_text(piece, head.query);
                           ++parts;
                         });
  if (parts > 2) return std::nullopt;

  for (std::size_t at = line_end + 1; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // A trailing piece with no LF adds nothing.
    if (end == std::string::npos) break;
    // Lines that end in a bare LF were skipped.
    if (end > at && text[end - 1] == '\r') {
      // A line of CR alone is the blank line ending the head.
      if (end - at == 1) break;
      AddHeaderLine(text.data() + at, text.data() + end - 1, head.headers);
    }
    at = end + 1;
  }
  return head;
}

}  // namespace KestravaBase
