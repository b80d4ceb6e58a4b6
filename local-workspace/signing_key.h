#pragma once
// The RSA key that signs every token of the login server, with its public
// half as the login server publishes it (a JSON Web Key).
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local-workspace/openssl_handles.h"
#include "model/json_types.h"

namespace KestravaBase::LocalWorkspace {

class SigningKey {
 public:
  // A fresh 2048-bit key. Throws std::runtime_error when OpenSSL fails.
  static std::shared_ptr<const SigningKey> Generate();
  // An RSA private key of at least 2048 bits in PEM form (PKCS#1 or PKCS#8,
  // unencrypted). Throws std::runtime_error naming what is wrong.
  static std::shared_ptr<const SigningKey> FromPem(const std::string& pem);
  static std::shared_ptr<const SigningKey> FromPemFile(const std::string& path);

  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The JWK thumbprint (RFC 7638) of the public key: stable for one key and
  // different for another, so a client that cached the old key set notices.
  const std::string& KeyId() const { return key_id_; }
  // {"kid", "kty": "RSA", "use": "sig", "alg": "RS256", "n", "e"}.
  json PublicJwk() const;

  // RSASSA-PKCS1-v1_5 with SHA-256 over the bytes (JWS "RS256").
  std::string SignRs256(std::string_view data) const;
  bool VerifyRs256(std::string_view data, std::string_view signature) const;

 private:
  explicit SigningKey(PkeyPtr key);

  PkeyPtr key_;
  std::string n_;  // base64url modulus
  std::string e_;  // base64url public exponent
  std::string key_id_;
};

}  // namespace KestravaBase::LocalWorkspace
