/*
 * Makes or loads an RSA signing key of at least 2048 bits, reads its base64url modulus and
 * exponent once and derives the key id from them, then signs and verifies RS256 over raw bytes.
 * Every factory ends in the private constructor, so PublicJwk and KeyId only read cached strings
 * and need no further OpenSSL calls. Keys are handed out as shared pointers to const, and each
 * sign or verify call creates its own digest context.
 */
#include "local-workspace/signing_key.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include "workspace/utils/base64url.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// Both the size Generate makes and the smallest size FromPem accepts.
constexpr int kMinimumBits = 2048;

// Reads the named big-number parameter and writes it big-endian in its fewest bytes,
// base64url-encoded, the form a JWK expects for n and e. It throws when the parameter cannot be
// read. The BIGNUM that OpenSSL hands back belongs to the caller, which is why it is freed here.
std::string BigNumberParam(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
    throw std::runtime_error(OpenSslError("cannot read the RSA key"));
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  BN_free(number);
  return Base64UrlEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Returns the raw 32-byte digest rather than hex, so it can be base64url-encoded directly into the
// key id.
std::string Sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

// n_ and e_ must be filled before key_id_, because the thumbprint text is built from them.
SigningKey::SigningKey(PkeyPtr key) : key_(std::move(key)) {
  n_ = BigNumberParam(key_.get(), OSSL_PKEY_PARAM_RSA_N);
  e_ = BigNumberParam(key_.get(), OSSL_PKEY_PARAM_RSA_E);
  // RFC 7638: the required members in lexicographic order, no white space.
  key_id_ = Base64UrlEncode(Sha256("{\"e\":\"" + e_ + "\",\"kty\":\"RSA\",\"n\":\"" + n_ + "\"}"));
}

std::shared_ptr<const SigningKey> SigningKey::Generate() {
  // For RSA, the quick keygen call takes the bit count as a size_t variadic argument, which is why
  // the constant is cast.
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(kMinimumBits)));
  if (!key) throw std::runtime_error(OpenSslError("cannot generate the signing key"));
  return std::shared_ptr<const SigningKey>(new SigningKey(std::move(key)));
}

// Checks run in order: parse, then key type, then size. The first check that fails throws, and its
// message names what is wrong.
std::shared_ptr<const SigningKey> SigningKey::FromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error(OpenSslError("cannot read the signing key"));
  // A null password callback with an empty password refuses encrypted keys
  // instead of prompting on the terminal.
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  if (!key)
    throw std::runtime_error(OpenSslError("the signing key is not an unencrypted PEM private key"));
  if (!EVP_PKEY_is_a(key.get(), "RSA"))
    throw std::runtime_error("the signing key is not an RSA key");
  // A 1024-bit RSA key parses and passes the type check, but it is refused here.
  if (EVP_PKEY_get_bits(key.get()) < kMinimumBits) {
    throw std::runtime_error("the signing key has fewer than 2048 bits");
  }
  return std::shared_ptr<const SigningKey>(new SigningKey(std::move(key)));
}

std::shared_ptr<const SigningKey> SigningKey::FromPemFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the signing key file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // Only runtime_error is rewrapped, so each message from FromPem gains the file path as a prefix.
  try {
    return FromPem(text.str());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

json SigningKey::PublicJwk() const {
  return {{"kid", key_id_}, {"kty", "RSA"}, {"use", "sig"}, {"alg", "RS256"}, {"n", n_}, {"e", e_}};
}

// Signing takes two passes: the first call passes no buffer and only learns the maximum signature
// size, and the second writes the signature. The resize then trims the string to the length
// actually written.
std::string SigningKey::SignRs256(std::string_view data) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    throw std::runtime_error(OpenSslError("cannot sign the token"));
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    throw std::runtime_error(OpenSslError("cannot sign the token"));
  }
  signature.resize(size);
  return signature;
}

// Any failure gives false rather than an exception, including a context that could not be made or
// a failed init, so callers see these the same as a bad signature.
bool SigningKey::VerifyRs256(std::string_view data, std::string_view signature) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1;
  if (!ok) OpenSslError("");  // a bad signature leaves an entry in the error queue
  return ok;
}

}  // namespace KestravaBase::LocalWorkspace
