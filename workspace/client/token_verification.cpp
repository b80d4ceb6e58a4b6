// VerifyToken: the token's RS256 signature against the login server's
// published keys, its issuer and its time claims.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <jwt/jwt.hpp>

#include "workspace/client/auth_handler.h"
#include "workspace/client/http_client.h"
#include "workspace/client/process_state.h"
#include "workspace/client/token_claims.h"

namespace KestravaBase {
namespace {

// The login server's signing keys, fetched at the first check in the
// process. A fetch that ends without keys leaves its error, returned by every
// later check: a token is never accepted unverified.
struct LoginServerKeys {
  std::mutex mutex;
  bool fetched = false;
  std::map<std::string, std::string> keys;  // kid -> PEM public key
  std::string fetch_error;
};

LoginServerKeys& TheKeys() {
  static LoginServerKeys keys;
  return keys;
}

// The RSA public key of a published modulus and exponent as PEM; "" when
// they do not make a key.
std::string RsaPublicKeyPem(const std::string& n, const std::string& e) {
  std::string modulus, exponent;
  try {
    modulus = DecodeBase64Url(n);
    exponent = DecodeBase64Url(e);
  } catch (const std::runtime_error&) {
    return "";
  }
  if (modulus.empty() || exponent.empty()) return "";
  using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  BnPtr bn_n(BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()),
                       static_cast<int>(modulus.size()), nullptr),
             BN_free);
  BnPtr bn_e(BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()),
                       static_cast<int>(exponent.size()), nullptr),
             BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
  if (!bn_n || !bn_e || !builder ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get())) {
    return "";
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
      OSSL_PARAM_BLD_to_param(builder.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return "";
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return "";
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A member read as a string; another type fails the whole fetch (below).
std::string Member(const json& entry, const char* name, const char* fallback) {
  if (!entry.contains(name)) return fallback;
  const json& value = entry[name];
  if (!value.is_string())
    throw std::runtime_error(std::string("a published key's \"") + name + "\" is not a string");
  return value.get<std::string>();
}

void FetchKeys(LoginServerKeys& state, const std::string& login_server_url,
               const std::string& realm) {
  HttpClient client = HttpClient::ForUrl(login_server_url);
  const HttpReply reply = client.Get("/realms/" + realm + "/protocol/openid-connect/certs");
  if (!reply.Received()) {
    state.fetch_error = "cannot read the login server's keys (" + reply.error + ")";
    return;
  }
  if (reply.status != 200) {
    state.fetch_error =
        "cannot read the login server's keys (HTTP " + std::to_string(reply.status) + ")";
    return;
  }
  const json document = json::parse(reply.body, nullptr, false);
  std::map<std::string, std::string> keys;
  try {
    if (document.is_object() && document.contains("keys") && document["keys"].is_array()) {
      for (const auto& entry : document["keys"]) {
        if (!entry.is_object()) continue;
        if (Member(entry, "kty", "") != "RSA" || Member(entry, "use", "sig") != "sig") continue;
        const std::string pem = RsaPublicKeyPem(Member(entry, "n", ""), Member(entry, "e", ""));
        if (pem.empty()) continue;
        keys[Member(entry, "kid", "")] = pem;
      }
    }
  } catch (const std::runtime_error& e) {
    // A malformed key set is not trusted in part.
    state.fetch_error = std::string("cannot read the login server's keys (") + e.what() + ")";
    return;
  }
  if (keys.empty()) {
    state.fetch_error = "the login server published no signing keys";
    return;
  }
  state.keys = std::move(keys);
}

// How far ahead of this machine's clock a login server's clock may run: "iat"
// and "nbf" are its own clock's "now", so a server a second ahead would
// otherwise issue tokens no one here can use.
constexpr long long kClockSkewSeconds = 60;

// The time claims in whole seconds. Not left to the token library: it reads
// them as unsigned numbers, so a negative "exp" would pass there, and it
// never looks at "iat". "exp" has no leeway: a token is never used after the
// time its issuer set.
void CheckTimeClaims(const json& payload) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (const char* name : {"exp", "nbf", "iat"}) {
    if (!payload.contains(name)) continue;
    if (!payload[name].is_number())
      throw std::runtime_error(std::string("\"") + name + "\" is not a number");
  }
  const double latest_start = static_cast<double>(now + kClockSkewSeconds);
  if (payload.contains("exp") && payload["exp"].get<double>() <= static_cast<double>(now)) {
    throw std::runtime_error("token expired");
  }
  if (payload.contains("nbf") && payload["nbf"].get<double>() > latest_start) {
    throw std::runtime_error("token not yet valid");
  }
  if (payload.contains("iat") && payload["iat"].get<double>() > latest_start) {
    throw std::runtime_error("token issued in the future");
  }
}

void CheckIssuer(const json& payload, const std::string& issuer) {
  if (!payload.contains("iss")) throw std::runtime_error("invalid issuer");
  if (!payload["iss"].is_string()) throw std::runtime_error("type conversion error");
  if (payload["iss"].get<std::string>() != issuer) throw std::runtime_error("invalid issuer");
}

// The RS256 signature over the token's first two parts, checked by the token
// library. Its whole-token decoder is not used: it refuses every header
// "typ" but "JWT", and login servers mark access tokens "at+jwt" or not at
// all. The token's own "alg" is checked before this.
void CheckSignature(const std::string& token, const std::string& public_key_pem) {
  const std::string_view text(token);
  const std::size_t last_dot = text.rfind('.');
  jwt::jwt_signature signature{public_key_pem};
  const jwt::verify_result_t result = signature.verify(
      jwt::jwt_header{jwt::algorithm::RS256}, text.substr(0, last_dot), text.substr(last_dot + 1));
  if (result.second) throw std::runtime_error(result.second.message());
  if (!result.first) throw std::runtime_error("invalid signature");
}

}  // namespace

void ProcessState::ForgetLoginServerKeys() {
  LoginServerKeys& state = TheKeys();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.fetched = false;
  state.keys.clear();
  state.fetch_error.clear();
}

std::string AuthHandler::VerifyToken(const std::string& token) {
  LoginServerKeys& state = TheKeys();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.fetched) {
    state.fetched = true;
    // Whatever ends the fetch without keys must leave an error behind.
    state.fetch_error = "the login server published no signing keys";
    FetchKeys(state, login_server_url, config.realm);
  }
  if (state.keys.empty()) return state.fetch_error;

  std::string pem;
  try {
    RequireJwtShape(token);
    const TokenParts parts = DecodeUnverified(token);
    const std::string kid =
        parts.header.contains("kid") ? parts.header["kid"].get<std::string>() : "";
    const auto key = state.keys.find(kid);
    if (key == state.keys.end())
      return "the token is not signed by a known key of the login server";
    if (!parts.header.contains("alg") || parts.header["alg"] != "RS256") {
      throw std::runtime_error("the algorithm is not RS256");
    }
    CheckTimeClaims(parts.payload);
    CheckIssuer(parts.payload, RealmUrl());
    CheckSignature(token, key->second);
  } catch (const std::exception& e) {
    return std::string("the token is not valid (") + e.what() + ")";
  }
  return "";
}

}  // namespace KestravaBase
