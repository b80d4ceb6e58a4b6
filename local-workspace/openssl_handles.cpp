/*
 * Turns OpenSSL state into std::string: the reason for the last error, for messages, and the
 * contents of a memory BIO, for PEM output.
 */
#include "local-workspace/openssl_handles.h"

#include <openssl/err.h>

namespace KestravaBase::LocalWorkspace {

std::string OpenSslError(const std::string& what) {
  // ERR_get_error takes the earliest queued error; ERR_clear_error then drops the rest so they do
  // not turn up in a later message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The memory BIO's data is not NUL-terminated, so it is copied by length, and an empty or failed
  // BIO gives "".
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace KestravaBase::LocalWorkspace
