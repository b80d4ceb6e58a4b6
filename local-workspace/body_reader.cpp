/*
 * Reads one request body under a byte cap. The constructor counts the body as complete when none
 * is announced. Read fills the string either from the request's body field or by streaming through
 * the content reader. The destructor asks for the connection to close when an announced body was
 * never fully read. Read works once, and its Outcome tells the caller whether to use the body.
 */
#include "local-workspace/body_reader.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "local-workspace/connection_end.h"

namespace KestravaBase::LocalWorkspace {
namespace {

bool AnnouncesBody(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return true;
  const std::string length = request.get_header_value("Content-Length");
  // Without Transfer-Encoding, only a non-empty length other than "0" announces a body, so such
  // bodiless requests never force the connection closed.
  return !length.empty() && length != "0";
}

// The announced length, or nullopt when there is none or it is not a number
// (the library then refuses the body itself).
std::optional<unsigned long long> ContentLength(const httplib::Request& request) {
  const std::string text = request.get_header_value("Content-Length");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // A string of digits too large for unsigned long long becomes the maximum value, so the cap
  // check still refuses it instead of treating it as absent.
  if (errno == ERANGE) return ~0ull;
  return value;
}

}  // namespace

BodyReader::BodyReader(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader* reader, std::size_t cap)
    : request_(request),
      response_(response),
      reader_(reader),
      cap_(cap),
      complete_(!AnnouncesBody(request)) {}

BodyReader::~BodyReader() {
  if (complete_) return;
  if (response_.get_header_value("Connection") != "close")
    response_.set_header("Connection", "close");
  EndConnectionAfterReply();
}

BodyReader::Outcome BodyReader::Read(std::string* body) {
  body->clear();
  if (read_called_) return Outcome::kUnreadable;
  read_called_ = true;
  // With no content reader, the body is taken from request_.body whole and checked against the cap
  // afterwards.
  if (!reader_) {
    *body = request_.body;
    complete_ = true;
    return body->size() > cap_ ? Outcome::kTooLarge : Outcome::kRead;
  }
  const auto length = ContentLength(request_);
  if (length && *length > cap_) return Outcome::kTooLarge;
  bool too_large = false;
  const bool read = (*reader_)([&](const char* data, std::size_t size) {
    // Written as cap minus size, which cannot underflow because the body never exceeds the cap.
    // For example, with cap 8192 and 8000 bytes held, a 200-byte chunk stops the read.
    if (size > cap_ - body->size()) {
      too_large = true;
      return false;
    }
    body->append(data, size);
    return true;
  });
  // This is tested first because the callback's false return stops the reader, which then also
  // reports that it did not read.
  if (too_large) {
    body->clear();
    return Outcome::kTooLarge;
  }
  if (!read) {
    body->clear();
    return Outcome::kUnreadable;
  }
  // Completion is marked only after a full read, so a refused or failed read leaves the destructor
  // to close the connection.
  complete_ = true;
  return Outcome::kRead;
}

}  // namespace KestravaBase::LocalWorkspace
