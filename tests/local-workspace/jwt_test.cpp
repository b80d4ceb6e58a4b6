// Signing keys and tokens: what verifies and, for each way a token can be
// wrong, the reason it is refused.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include "local-workspace/jwt.h"
#include "local-workspace/token_issuer.h"
#include "workspace/utils/base64url.h"

namespace lw = KestravaBase::LocalWorkspace;
using KestravaBase::json;

namespace {

// Tests SigningKey and the JWT functions: the JWK a generated key publishes, which PEM keys load,
// that a signed token verifies and carries the expected header, and the exact error message for
// each kind of bad token. A function-local static shares one generated key across every test, and
// the helpers build claims valid for one minute from a given time and encode JSON parts. VerifyJwt
// takes the key, the token, the expected issuer and the current time, and returns ok(), error and
// claims.
const std::shared_ptr<const lw::SigningKey>& Key() {
  static const auto key = lw::SigningKey::Generate();
  return key;
}

// iat and nbf are set to now and exp to 60 seconds later, so a token checked at now passes every
// time check.
json Claims(std::int64_t now) {
  return {{"iss", "https://localhost:8443/realms/Kestrava"},
          {"sub", "s"},
          {"iat", now},
          {"nbf", now},
          {"exp", now + 60}};
}

std::string PemOf(EVP_PKEY* key) {
  lw::BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so the PEM is written unencrypted.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return lw::BioText(bio.get());
}

std::string Part(const json& value) { return KestravaBase::Base64UrlEncode(value.dump()); }

}  // namespace

TEST(SigningKey, PublishesItsPublicHalf) {
  const auto jwk = Key()->PublicJwk();
  EXPECT_EQ(jwk["kty"], "RSA");
  EXPECT_EQ(jwk["use"], "sig");
  EXPECT_EQ(jwk["alg"], "RS256");
  EXPECT_EQ(jwk["kid"], Key()->KeyId());
  EXPECT_EQ(jwk["e"], "AQAB");
  // A 256-byte modulus means a 2048-bit key.
  EXPECT_EQ(KestravaBase::Base64UrlDecode(jwk["n"].get<std::string>())->size(), 256u);
  // Each call to Generate makes a new key with its own kid.
  EXPECT_NE(lw::SigningKey::Generate()->KeyId(), Key()->KeyId());
}

TEST(SigningKey, LoadsOnlyStrongUnencryptedRsaKeys) {
  lw::PkeyPtr rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
  const auto loaded = lw::SigningKey::FromPem(PemOf(rsa.get()));
  // Loading the same PEM twice gives the same modulus, which shows the key is read from the PEM
  // rather than generated.
  EXPECT_EQ(loaded->PublicJwk()["n"], lw::SigningKey::FromPem(PemOf(rsa.get()))->PublicJwk()["n"]);

  lw::PkeyPtr weak(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024)));
  lw::PkeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  // A 1024-bit RSA key and an EC key are both refused, as are text that is not PEM and a file that
  // does not exist.
  EXPECT_THROW(lw::SigningKey::FromPem(PemOf(weak.get())), std::runtime_error);
  EXPECT_THROW(lw::SigningKey::FromPem(PemOf(ec.get())), std::runtime_error);
  EXPECT_THROW(lw::SigningKey::FromPem("not a key"), std::runtime_error);
  EXPECT_THROW(lw::SigningKey::FromPemFile("/nonexistent/key.pem"), std::runtime_error);
}

TEST(Jwt, SignedTokensVerify) {
  const auto now = lw::NowSeconds();
  const std::string token = lw::SignJwt(*Key(), Claims(now));
  const auto header = json::parse(*KestravaBase::Base64UrlDecode(token.substr(0, token.find('.'))));
  EXPECT_EQ(header, (json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", Key()->KeyId()}}));
  const auto check = lw::VerifyJwt(*Key(), token, "https://localhost:8443/realms/Kestrava", now);
  ASSERT_TRUE(check.ok()) << check.error;
  EXPECT_EQ(check.claims["sub"], "s");
}

TEST(Jwt, RefusesEachKindOfBadToken) {
  const auto now = lw::NowSeconds();
  const std::string issuer = "https://localhost:8443/realms/Kestrava";
  const std::string good = lw::SignJwt(*Key(), Claims(now));
  const std::string header = good.substr(0, good.find('.'));
  // The three parts are cut out of a good token so that the cases below can swap one part at a
  // time.
  const std::string payload = good.substr(header.size() + 1, good.rfind('.') - header.size() - 1);
  const std::string signature = good.substr(good.rfind('.') + 1);
  auto with = [&](const char* name, const json& value) {
    auto claims = Claims(now);
    claims[name] = value;
    return lw::SignJwt(*Key(), claims);
  };
  auto without = [&](const char* name) {
    auto claims = Claims(now);
    claims.erase(name);
    return lw::SignJwt(*Key(), claims);
  };
  // The changed header is signed with the real key, so the signature is valid and only the
  // header's own fields can cause the refusal.
  auto resigned_header = [&](const json& h) {
    const std::string input = Part(h) + "." + payload;
    return input + "." + KestravaBase::Base64UrlEncode(Key()->SignRs256(input));
  };
  const std::string other_key = lw::SignJwt(*lw::SigningKey::Generate(), Claims(now));
  // Deep enough to exhaust a worker's stack when the claims are copied.
  const std::string deep_claims = [&] {
    const std::string input = header + "." +
                              KestravaBase::Base64UrlEncode("{\"a\":" + std::string(20000, '[') +
                                                            std::string(20000, ']') + "}");
    return input + "." + KestravaBase::Base64UrlEncode(Key()->SignRs256(input));
  }();

  struct Case {
    std::string token;
    std::string error;
  };
  // Each case breaks one thing and leaves the rest valid, so the message pins down which check
  // refused it: deeply nested claims count as malformed, a missing or different kid is not this
  // server's key, and an exp equal to now or half a second before it has expired.
  const Case cases[] = {
      {"", "the token is not a JWT"},
      {"a.b", "the token is not a JWT"},
      {good + ".x", "the token is not a JWT"},
      {"!." + payload + "." + signature, "the token is malformed"},
      {Part(json::array()) + "." + payload + "." + signature, "the token is malformed"},
      {deep_claims, "the token is malformed"},
      {resigned_header({{"alg", "none"}, {"kid", Key()->KeyId()}}),
       "the token is not signed with RS256"},
      {resigned_header({{"alg", "HS256"}, {"kid", Key()->KeyId()}}),
       "the token is not signed with RS256"},
      {resigned_header({{"alg", "RS256"}}), "the token is not signed by this login server's key"},
      {resigned_header({{"alg", "RS256"}, {"kid", "other"}}),
       "the token is not signed by this login server's key"},
      {header + "." + payload + "." + other_key.substr(other_key.rfind('.') + 1),
       "the token's signature is not valid"},
      {header + "." + Part(Claims(now + 1)) + "." + signature,
       "the token's signature is not valid"},
      {with("iss", "https://localhost:8443/realms/Other"),
       "the token was issued for another realm"},
      {without("iss"), "the token was issued for another realm"},
      {without("exp"), "the token has no expiry"},
      {with("exp", "soon"), "the token has no expiry"},
      {with("exp", now), "the token has expired"},
      {with("exp", now - 0.5), "the token has expired"},
      {with("nbf", now + 10), "the token is not valid yet"},
      {with("iat", now + 10), "the token is not valid yet"},
      {with("iat", "now"), "the token's \"iat\" is not a number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lw::VerifyJwt(*Key(), c.token, issuer, now).error, c.error) << c.token;
  }
  // An exp half a second after now still passes, so expiry is compared on fractional seconds
  // without rounding.
  EXPECT_TRUE(lw::VerifyJwt(*Key(), with("exp", now + 0.5), issuer, now).ok());
  // nbf may be left out, while leaving out exp is refused.
  EXPECT_TRUE(lw::VerifyJwt(*Key(), without("nbf"), issuer, now).ok());
}
