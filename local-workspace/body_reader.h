#pragma once
// Every request body the servers take in is read through a BodyReader. The
// library's content reader hands the bytes over already decompressed; the
// reader counts them and stops at the cap, so a small compressed body cannot
// grow into a large one in memory, and a chunked body is held to the same
// cap. A Content-Length above the cap is refused before anything is read.
//
// A body that is left unread, or read only in part, would otherwise be taken
// for the next request on the connection: the destructor then asks for the
// connection to be closed after the reply (connection_end.h).
#include <cstddef>
#include <string>

#include <httplib.h>

namespace KestravaBase::LocalWorkspace {

// The forms of the login server are a few short fields.
inline constexpr std::size_t kMaxFormBytes = 8192;

class BodyReader {
 public:
  enum class Outcome { kRead, kTooLarge, kUnreadable };

  // reader may be null for a request whose method carries no body.
  BodyReader(const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader* reader, std::size_t cap);
  ~BodyReader();
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // Reads the whole body into *body (once; later calls give kUnreadable).
  Outcome Read(std::string* body);
  std::size_t Cap() const { return cap_; }

 private:
  const httplib::Request& request_;
  httplib::Response& response_;
  const httplib::ContentReader* reader_;
  const std::size_t cap_;
  bool read_called_ = false;
  bool complete_;
};

}  // namespace KestravaBase::LocalWorkspace
