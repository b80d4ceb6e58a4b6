// VerifyToken against the stand-in's published keys, and the workspaces a
// token names.
#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"
#include "workspace/client/auth_handler.h"
#include "workspace/client/http_client.h"
#include "workspace/utils/base64url.h"

namespace KestravaBase {
namespace {

using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::NowSeconds;
using KestravaTest::ScriptedServer;
using KestravaTest::UnsignedToken;

// The token with its header replaced (the signature no longer matches).
std::string WithHeader(const std::string& token, const json& header) {
  // Everything from the first dot onward is kept: the payload and the signature, with their dots.
  // The encoded first part of an unsigned token built from `header` is put in front. The signature
  // was made over the old header, so it no longer matches.
  const std::string rest = token.substr(token.find('.'));
  const std::string replaced = UnsignedToken(header, {});
  return replaced.substr(0, replaced.find('.')) + rest;
}

class VerifyTokenTest : public KestravaTest::ClientTest {
 protected:
  // The stand-in's key set, as published.
  static json PublishedKeys(const LocalWorkspaceFixture& workspace) {
    // Fetches the key set over HTTPS from the workspace's login address, trusting its CA file.
    // json::parse throws if the body is not JSON.
    HttpClient client = HttpClient::ForUrl(workspace.LoginUrl());
    client.SetCaFile(workspace.CaCertFile());
    return json::parse(client.Get("/realms/Kestrava/protocol/openid-connect/certs").body);
  }
  // A scripted login server publishing `keys` and signing nothing.
  void Publish(ScriptedServer& server) { TestSeams::SetLoginServerUrl(server.Url()); }
};

// Every broken claim set is signed with the workspace's own key, so only the one changed claim can
// cause a refusal. Each refusal reads "the token is not valid (" followed by the cause.
TEST_F(VerifyTokenTest, AcceptsOnlyProperlySignedCurrentTokensOfThisRealm) {
  LocalWorkspaceFixture workspace;
  UseLoginServer(workspace);
  AuthHandler auth;
  const std::string good = workspace.TokenFor("demo");
  EXPECT_EQ(auth.VerifyToken(good), "");
  // A login server whose clock runs up to a minute ahead issues usable tokens.
  json ahead = workspace.ValidClaims("demo", {"/w12345"});
  // Twenty seconds ahead lies within the tolerated minute, so an iat and nbf slightly in the
  // future still verify.
  ahead["iat"] = NowSeconds() + 20;
  ahead["nbf"] = NowSeconds() + 20;
  EXPECT_EQ(auth.VerifyToken(workspace.SignToken(ahead)), "");

  json other_realm = workspace.ValidClaims("demo", {"/w12345"});
  other_realm["iss"] = workspace.LoginUrl() + "/realms/Other";
  json expired = workspace.ValidClaims("demo", {"/w12345"});
  expired["exp"] = NowSeconds() - 5;
  json negative_exp = workspace.ValidClaims("demo", {"/w12345"});
  // An exp of -1 counts as long past, the same as any other expired time.
  negative_exp["exp"] = -1;
  json not_yet = workspace.ValidClaims("demo", {"/w12345"});
  // 3000 seconds ahead is far past the tolerated minute, for both nbf and iat.
  not_yet["nbf"] = NowSeconds() + 3000;
  json issued_later = workspace.ValidClaims("demo", {"/w12345"});
  issued_later["iat"] = NowSeconds() + 3000;
  json iat_text = workspace.ValidClaims("demo", {"/w12345"});
  iat_text["iat"] = "now";
  json no_issuer = workspace.ValidClaims("demo", {"/w12345"});
  no_issuer.erase("iss");
  json issuer_number = workspace.ValidClaims("demo", {"/w12345"});
  issuer_number["iss"] = 5;
  std::string tampered = good;
  const auto dot = tampered.rfind('.');
  // Changes the fifth character after the last dot, which lies in the signature, to A, or to B if
  // it already was A. The token keeps its shape, but its signature no longer verifies.
  tampered[dot + 5] = tampered[dot + 5] == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string token;
    const char* problem;
  };
  // A missing or foreign issuer is "invalid issuer". An issuer of the wrong JSON type is reported
  // as a type conversion error instead. Anything without three parts fails before any key is
  // looked at.
  const Case cases[] = {
      {"other realm", workspace.SignToken(other_realm), "invalid issuer"},
      {"no issuer", workspace.SignToken(no_issuer), "invalid issuer"},
      {"issuer a number", workspace.SignToken(issuer_number), "type conversion error"},
      {"expired", workspace.SignToken(expired), "token expired"},
      {"negative exp", workspace.SignToken(negative_exp), "token expired"},
      {"not yet valid", workspace.SignToken(not_yet), "token not yet valid"},
      {"issued in the future", workspace.SignToken(issued_later), "token issued in the future"},
      {"iat a string", workspace.SignToken(iat_text), "\"iat\" is not a number"},
      {"tampered signature", tampered, "verification failed"},
      {"garbage", "garbage", "the token is not three dot-separated parts"},
      {"two parts", "a.b", "the token is not three dot-separated parts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth.VerifyToken(c.token), std::string("the token is not valid (") + c.problem + ")")
        << c.what;
  }
}

// Login servers mark access tokens "at+jwt", "JWT" or not at all; only
// "kid" and "alg" of the header matter.
TEST_F(VerifyTokenTest, AcceptsTokensOfAnyHeaderType) {
  LocalWorkspaceFixture workspace;
  UseLoginServer(workspace);
  AuthHandler auth;
  const auto& key = workspace.server().Key();
  const json claims = workspace.ValidClaims("demo", {"/w12345"});
  // Two usual types, no typ at all, an unusual string and a number. A discarded json value marks
  // the case that leaves typ out of the header.
  const json types[] = {"at+jwt", "JWT", json(json::value_t::discarded), "Bearer", 5};
  for (const json& type : types) {
    json header = {{"alg", "RS256"}, {"kid", key.KeyId()}};
    if (!type.is_discarded()) header["typ"] = type;
    // The token is signed by hand with the workspace key, so that its header can carry any typ.
    const std::string input = Base64UrlEncode(header.dump()) + "." + Base64UrlEncode(claims.dump());
    const std::string token = input + "." + Base64UrlEncode(key.SignRs256(input));
    EXPECT_EQ(auth.VerifyToken(token), "") << header.dump();
    // The signature still covers the header: another type is not slipped in.
    const std::string relabelled = WithHeader(token, {{"alg", "RS256"}, {"kid", key.KeyId()}, {"typ", "x"}});
    EXPECT_EQ(auth.VerifyToken(relabelled), "the token is not valid (verification failed)")
        << header.dump();
  }
}

// A kid that is unknown or missing finds no key. With the right kid, a wrong alg (none, an HMAC
// name, a lowercase RS256) and a kid that is a number must each come out as "not valid".
TEST_F(VerifyTokenTest, PinsTheKeyIdAndTheAlgorithm) {
  LocalWorkspaceFixture workspace;
  UseLoginServer(workspace);
  AuthHandler auth;
  const std::string good = workspace.TokenFor("demo");
  const json keys = PublishedKeys(workspace);
  // The kid of the first published key, so the alg cases get past key lookup and can only fail on
  // the algorithm.
  const std::string kid = keys["keys"][0]["kid"];
  EXPECT_EQ(auth.VerifyToken(WithHeader(good, {{"alg", "RS256"}, {"kid", "unknown"}})),
            "the token is not signed by a known key of the login server");
  EXPECT_EQ(auth.VerifyToken(WithHeader(good, {{"alg", "RS256"}})),
            "the token is not signed by a known key of the login server");
  for (const char* alg : {"none", "HS256", "rs256"}) {
    const std::string problem = auth.VerifyToken(WithHeader(good, {{"alg", alg}, {"kid", kid}}));
    // rfind(prefix, 0) == 0 tests whether the text starts with the prefix. Only the prefix is
    // fixed, because the cause varies with the algorithm.
    EXPECT_EQ(problem.rfind("the token is not valid (", 0), 0u) << alg << ": " << problem;
  }
  EXPECT_EQ(auth.VerifyToken(WithHeader(good, {{"alg", "RS256"}, {"kid", 5}}))
                .rfind("the token is not valid (", 0),
            0u);
}

TEST_F(VerifyTokenTest, AnUnreachableKeySetFailsEveryLaterCallToo) {
  // A free loopback port has nothing listening, so fetching the key set cannot connect.
  TestSeams::SetLoginServerUrl("http://127.0.0.1:" +
                               std::to_string(KestravaTest::FreeLoopbackPort()));
  AuthHandler early;
  const std::string expected =
      "cannot read the login server's keys (Could not establish connection)";
  EXPECT_EQ(early.VerifyToken("anything"), expected);
  LocalWorkspaceFixture workspace;  // the server is up now
  UseLoginServer(workspace);
  AuthHandler later;
  // A handler made after a working login server is set still gets the first failure. The test
  // expects the failed fetch to hold for the process until its login state is reset.
  EXPECT_EQ(later.VerifyToken(workspace.TokenFor("demo")), expected);
}

// Each case resets the process login state, so the previous key set or failure is dropped. A
// server then answers once with a fixed reply. Two identical results after a single request show
// that the outcome, good or bad, is kept after one fetch. Unusable entries are skipped and give
// "no signing keys", but a kty that is not a string is an error reading the keys.
TEST_F(VerifyTokenTest, KeySetsWithoutUsableSigningKeysFailClosed) {
  LocalWorkspaceFixture workspace;
  const json published = PublishedKeys(workspace);
  json enc = published;
  enc["keys"][0]["use"] = "enc";
  json ec = published;
  ec["keys"][0]["kty"] = "EC";
  json bad_type = published;
  bad_type["keys"][0]["kty"] = 5;
  json bad_modulus = published;
  bad_modulus["keys"][0]["n"] = "!!";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"only enc", 200, enc.dump(), "the login server published no signing keys"},
      {"only EC", 200, ec.dump(), "the login server published no signing keys"},
      {"no keys", 200, R"({"keys":[]})", "the login server published no signing keys"},
      {"not JSON", 200, "oops", "the login server published no signing keys"},
      {"entries not objects", 200, R"({"keys":[1,"x"]})",
       "the login server published no signing keys"},
      {"bad modulus", 200, bad_modulus.dump(), "the login server published no signing keys"},
      {"kty a number", 200, bad_type.dump(),
       "cannot read the login server's keys (a published key's \"kty\" is not a string)"},
      {"HTTP 500", 500, "", "cannot read the login server's keys (HTTP 500)"},
  };
  // Signed with the workspace's own key, which no case's key set offers in a usable form.
  const std::string token = workspace.TokenFor("demo");
  for (const auto& c : cases) {
    TestSeams::ResetProcessLoginState();
    ScriptedServer keys(KestravaTest::Answer(c.status, c.body));
    Publish(keys);
    AuthHandler auth;
    EXPECT_EQ(auth.VerifyToken(token), c.error) << c.what;
    EXPECT_EQ(auth.VerifyToken(token), c.error) << c.what;  // no second fetch
    EXPECT_EQ(keys.Requests(), 1) << c.what;
  }
}

TEST_F(VerifyTokenTest, AKeyWithoutUseIsASigningKey) {
  LocalWorkspaceFixture workspace;
  json published = PublishedKeys(workspace);
  // Without "use", the only key must still verify tokens, so a key with no use counts as a signing
  // key.
  published["keys"][0].erase("use");
  ScriptedServer keys([&](const httplib::Request& request, httplib::Response& response) {
    EXPECT_EQ(request.path, "/realms/Kestrava/protocol/openid-connect/certs");
    response.set_content(published.dump(), "application/json");
  });
  Publish(keys);
  // The token's issuer must be the realm at this login server's address.
  json claims = workspace.ValidClaims("demo", {"/w12345"});
  // The issuer is rewritten to the scripted server's address, because tokens must name the realm
  // at the login server in use.
  claims["iss"] = keys.Url() + "/realms/Kestrava";
  AuthHandler auth;
  EXPECT_EQ(auth.VerifyToken(workspace.SignToken(claims)), "");
}

TEST_F(VerifyTokenTest, WorkspacesComeFromTheGroupsClaim) {
  AuthHandler auth;
  const auto token = [](const json& groups) {
    json payload = {{"exp", NowSeconds() + 60}};
    if (!groups.is_discarded()) payload["groups"] = groups;
    return UnsignedToken(payload);
  };
  testing::internal::CaptureStderr();
  // Groups such as "/w12345" become the name without slashes, and a trailing slash as in
  // "/w00001/" is dropped too. "/admins", "w123456" and the number 7 are left out. Order and the
  // duplicate are kept.
  EXPECT_EQ(
      auth.WorkspacesFromToken(token({"/w12345", "/admins", "w123456", "/w00001/", 7, "/w12345"})),
      (std::vector<std::string>{"w12345", "w00001", "w12345"}));
  // A token with no groups claim falls back to free-workspace and prints nothing.
  EXPECT_EQ(auth.WorkspaceFromToken(token(json(json::value_t::discarded))), "free-workspace");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Groups given as a string or as null, and a token that does not decode, also give
  // free-workspace, but each prints one line beginning "Error decoding JWT: ", three lines in all.
  testing::internal::CaptureStderr();
  EXPECT_EQ(auth.WorkspaceFromToken(token("w12345")), "free-workspace");
  EXPECT_EQ(auth.WorkspaceFromToken(token(nullptr)), "free-workspace");
  EXPECT_EQ(auth.WorkspaceFromToken("not a token"), "free-workspace");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Error decoding JWT: ", 0), 0u) << err;
  int lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 3);
}

}  // namespace
}  // namespace KestravaBase
