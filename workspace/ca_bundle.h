#pragma once
// The system's CA bundle for the HTTPS clients of the login.
//
// Unless the user chose CA locations through SSL_CERT_FILE or SSL_CERT_DIR
// (honoured by the TLS library's defaults), clients verify against the first
// of the usual bundle files that exists on this machine.
#include <string>

#include <httplib.h>

namespace KestravaBase {

// The bundle file chosen once per process (thread-safe): the first regular
// file among the usual locations of the common distributions; "" when none
// exists.
const std::string& SystemCaBundle();

// Points the client's CA certificate file at SystemCaBundle() (and its
// directory at "") unless SSL_CERT_FILE or SSL_CERT_DIR is set, even to an
// empty value; a machine without a bundle leaves the client unchanged. The two
// variables are read at every call.
void ConfigureCaBundle(httplib::ClientImpl& client);

}  // namespace KestravaBase
