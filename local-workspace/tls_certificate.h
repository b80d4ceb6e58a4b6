#pragma once
// The certificate and key of the two HTTPS servers: made at start (self-signed,
// for the loopback names) or loaded from files the user names.
#include <memory>
#include <string>
#include <vector>

#include "local-workspace/openssl_handles.h"

namespace KestravaBase::LocalWorkspace {

class TlsIdentity {
 public:
  // A self-signed certificate with a fresh P-256 key, valid from an hour ago
  // for a year, naming every DNS name and IP address given (the first DNS
  // name is also its common name). Throws std::runtime_error.
  static TlsIdentity Generate(const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses);
  // A PEM certificate and its unencrypted PEM private key.
  static TlsIdentity Load(const std::string& certificate_path, const std::string& key_path);

  X509* Certificate() const { return certificate_.get(); }
  EVP_PKEY* Key() const { return key_.get(); }
  std::string CertificatePem() const;

  // Writes the certificate (never the key) to path, replacing the file in
  // one step so a client never reads half of it; mode 0644.
  void WriteCertificate(const std::string& path) const;

 private:
  TlsIdentity(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key);

  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace KestravaBase::LocalWorkspace
