/*
 * Picks the system CA bundle once per process. It probes a fixed list of common locations in order
 * and caches the first regular file found, or "" when none exists.
 */
#include "workspace/utils/ca_bundle.h"

#include <filesystem>
#include <system_error>

namespace KestravaBase {
namespace {

std::string FirstExistingBundle() {
  static const char* const kCandidates[] = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
      "/etc/ssl/ca-bundle.pem",
      "/etc/ssl/cert.pem",
      "/etc/pki/tls/cacert.pem",
  };
  for (const char* candidate : kCandidates) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path count as absent instead of
    // throwing.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return "";
}

}  // namespace

const std::string& SystemCaBundle() {
  static const std::string bundle = FirstExistingBundle();
  return bundle;
}

}  // namespace KestravaBase
