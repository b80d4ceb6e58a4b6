#pragma once
// The system's CA bundle for the HTTPS clients of the login.
//
// Unless the user chose CA locations through SSL_CERT_FILE or SSL_CERT_DIR
// (honoured by the TLS library's defaults), clients verify against the first
// of the usual bundle files that exists on this machine.
#include <string>

namespace KestravaBase {

// The bundle file chosen once per process (thread-safe): the first regular
// file among the usual locations of the common distributions; "" when none
// exists.
const std::string& SystemCaBundle();

// The CA file a new HTTPS client is to verify against (with no CA directory):
// SystemCaBundle(), or "" to leave the client's defaults alone — when
// SSL_CERT_FILE or SSL_CERT_DIR is set, even to an empty value, or the machine
// has no bundle. The two variables are read at every call.
std::string CaBundleForNewClients();

}  // namespace KestravaBase
