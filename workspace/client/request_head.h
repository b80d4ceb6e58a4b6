#pragma once
// The head of an HTTP request from a client that may be hostile. Its bytes
// are taken only up to fixed bounds, checked before they are kept, so a head
// that never ends, or ends far away, costs at most those bounds. A complete
// head is read the way cpp-httplib 0.11 read it, with the library's own
// decoding of the path, the query and the header values, so that a route
// sees the same values it saw behind that library.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KestravaBase {

struct RequestHeadLimits {
  // The request line or one header line, its line end included.
  std::size_t line_bytes = 8 * 1024;
  // Every line, the blank one that ends the head included.
  std::size_t head_bytes = 16 * 1024;
  // Lines between the request line and the blank line.
  std::size_t header_lines = 100;
};

// Collects the head's bytes line by line until the blank line that ends it.
class RequestHeadReader {
 public:
  enum class Progress { kMore, kComplete, kTooLarge };

  explicit RequestHeadReader(const RequestHeadLimits& limits) : limits_(limits) {}

  // Takes `data` up to the end of the head; `used` is how much of it was
  // taken (the rest follows the head). kTooLarge as soon as a bound would be
  // passed: the bytes past it are neither taken nor kept.
  Progress Take(const char* data, std::size_t size, std::size_t& used);
  // The head so far; the whole of it once Take said kComplete.
  const std::string& Text() const { return text_; }

 private:
  RequestHeadLimits limits_;
  std::string text_;
  std::size_t line_bytes_ = 0;  // of the line not yet ended
  std::size_t lines_ = 0;       // ended, the request line included
};

// A complete head as cpp-httplib 0.11 understood it.
struct RequestHead {
  std::string method;
  std::string path;                               // percent-decoded
  std::multimap<std::string, std::string> query;  // decoded, '+' as a space
  // In their order, with the library's decoded values; lines without a value
  // or without a CRLF are left out, as the library left them out.
  std::vector<std::pair<std::string, std::string>> headers;

  // The values of the header `name`, compared without regard to case.
  std::vector<std::string> Values(const std::string& name) const;
  bool Has(const std::string& name) const { return !Values(name).empty(); }
};

// nullopt when the library would have answered 400: a request line that is
// not "<method> <target> <version>" and a CRLF, an unknown method, a version
// other than HTTP/1.0 or HTTP/1.1, or a target with a '?' after its query.
std::optional<RequestHead> ParseRequestHead(const std::string& text);

}  // namespace KestravaBase
