#pragma once
// The system's CA bundle for the HTTPS clients.
//
// Unless the user chose CA locations through SSL_CERT_FILE or SSL_CERT_DIR
// (honoured by the TLS library's defaults), clients verify against the first
// of the usual bundle files that exists on this machine.
#include <cstdlib>
#include <string>

namespace KestravaBase {

// The bundle file chosen once per process (thread-safe): the first regular
// file among the usual locations of the common distributions; "" when none
// exists.
const std::string& SystemCaBundle();

// Points a new client at SystemCaBundle() (that file only, no CA directory)
// unless SSL_CERT_FILE or SSL_CERT_DIR is set, even to an empty value, or the
// machine has no bundle: then the client keeps the TLS library's defaults.
// The two variables are read at every call, before the once-only choice. Any
// client with SetCaFile(file) serves, so this layer needs no HTTP library.
template <class Client>
void ConfigureCaBundle(Client& client) {
  if (std::getenv("SSL_CERT_FILE") != nullptr) return;
  if (std::getenv("SSL_CERT_DIR") != nullptr) return;
  const std::string& bundle = SystemCaBundle();
  if (!bundle.empty()) client.SetCaFile(bundle);
}

}  // namespace KestravaBase
