// The login server's key set and token endpoint: the password and refresh
// grants, client authentication, and the claims of what it issues.
#include <gtest/gtest.h>

#include "local-workspace/refresh_tokens.h"
#include "tests/local-workspace/test_clients.h"
#include "workspace/utils/base64url.h"

using KestravaBase::json;
using KestravaTest::JsonOf;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::StatusOf;

namespace {

// Returns the JWT's middle segment, base64url-decoded and parsed as JSON, without checking the
// signature. For "h.p.s", first = 1 and second = 3, so substr(2, 1) gives "p". The token must have
// two dots and a decodable payload.
json PayloadOf(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  return json::parse(*::KestravaBase::Base64UrlDecode(token.substr(first + 1, second - first - 1)));
}

// A password-grant form for the CI client, with openid scope and no secret.
httplib::Params Password(const std::string& user, const std::string& password) {
  return {{"grant_type", "password"},
          {"client_id", "kestrava-ci"},
          {"username", user},
          {"password", password},
          {"scope", "openid"}};
}

}  // namespace

TEST(LoginServer, PublishesItsSigningKey) {
  LocalWorkspaceFixture workspace;
  const auto result =
      KestravaTest::LoginClient(workspace)->Get(KestravaTest::OidcPath(workspace, "certs").c_str());
  ASSERT_EQ(StatusOf(result), 200) << to_string(result.error());
  const auto keys = JsonOf(result)["keys"];
  // The key set holds exactly one key, and its kid matches the key the server signs with.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["kid"], workspace.server().Key().KeyId());
  EXPECT_EQ(keys[0]["kty"], "RSA");
  EXPECT_EQ(keys[0]["use"], "sig");
  EXPECT_TRUE(keys[0]["n"].is_string());
  EXPECT_EQ(keys[0]["e"], "AQAB");

  // A realm other than the server's gives 404 on the certs path.
  const auto other =
      KestravaTest::LoginClient(workspace)->Get("/realms/Other/protocol/openid-connect/certs");
  EXPECT_EQ(StatusOf(other), 404);
}

TEST(LoginServer, PasswordGrantIssuesTheClaimsTheKitReadsFor) {
  LocalWorkspaceFixture::Settings settings;
  // A lifetime of 120 shows up both as expires_in and as exp minus iat, so the setting and both
  // claims use the same unit.
  settings.access_token_lifetime = 120;
  LocalWorkspaceFixture workspace(settings);
  // One group is given without a leading slash, yet the claims list it as "/w00002".
  workspace.AddUser("alice", "alice-pw", {"/w00001", "w00002"});
  const auto result = KestravaTest::TokenRequest(workspace, Password("alice", "alice-pw"));
  ASSERT_EQ(StatusOf(result), 200) << (result ? result->body : to_string(result.error()));
  // The token reply must not be cached.
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  const auto reply = JsonOf(result);
  EXPECT_EQ(reply["token_type"], "Bearer");
  EXPECT_EQ(reply["expires_in"], 120);
  ASSERT_TRUE(reply["refresh_token"].is_string());

  const auto claims = PayloadOf(reply["access_token"]);
  EXPECT_EQ(claims["iss"], workspace.RealmUrl());
  // The issuer is the https address on the login port under /realms/Kestrava, and that is the
  // value the API later compares against.
  EXPECT_EQ(workspace.RealmUrl(),
            "https://localhost:" + std::to_string(workspace.LoginPort()) + "/realms/Kestrava");
  EXPECT_EQ(claims["preferred_username"], "alice");
  EXPECT_EQ(claims["groups"], (json{"/w00001", "/w00002"}));
  EXPECT_EQ(claims["azp"], "kestrava-ci");
  EXPECT_TRUE(claims["sub"].is_string());
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 120);
  // The token is valid from the moment it is issued.
  EXPECT_EQ(claims["nbf"], claims["iat"]);
}

TEST(LoginServer, TokenEndpointRefusals) {
  LocalWorkspaceFixture workspace;
  struct Case {
    const char* what;
    httplib::Params form;
    int status;
    const char* error;
  };
  // Status and error for each bad form. Wrong password and unknown user give the same 401
  // invalid_grant. Client problems give 401 invalid_client. A grant the client may not use gives
  // 400 unauthorized_client. The browser client may not use the password grant and the CI client
  // may not use the code grant.
  const Case cases[] = {
      {"wrong password", Password("demo", "nope"), 401, "invalid_grant"},
      {"unknown user", Password("nobody", "demo"), 401, "invalid_grant"},
      {"no password",
       {{"grant_type", "password"}, {"client_id", "kestrava-ci"}, {"username", "demo"}},
       400,
       "invalid_request"},
      {"no client",
       {{"grant_type", "password"}, {"username", "demo"}, {"password", "demo"}},
       401,
       "invalid_client"},
      {"unknown client",
       {{"grant_type", "password"}, {"client_id", "x"}, {"username", "demo"}, {"password", "demo"}},
       401,
       "invalid_client"},
      {"password grant of the browser client",
       {{"grant_type", "password"},
        {"client_id", "kestrava-workspace"},
        {"username", "demo"},
        {"password", "demo"}},
       400,
       "unauthorized_client"},
      {"code grant of the CI client",
       {{"grant_type", "authorization_code"},
        {"client_id", "kestrava-ci"},
        {"code", "c"},
        {"redirect_uri", "r"}},
       400,
       "unauthorized_client"},
      {"no grant type", {{"client_id", "kestrava-ci"}}, 400, "invalid_request"},
      {"unknown grant type",
       {{"grant_type", "client_credentials"}, {"client_id", "kestrava-ci"}},
       400,
       "unsupported_grant_type"},
      {"unknown refresh token",
       {{"grant_type", "refresh_token"}, {"client_id", "kestrava-ci"}, {"refresh_token", "x"}},
       400,
       "invalid_grant"},
      {"unknown code",
       {{"grant_type", "authorization_code"},
        {"client_id", "kestrava-workspace"},
        {"code", "c"},
        {"redirect_uri", "http://localhost:9099/loginResult"}},
       400,
       "invalid_grant"},
  };
  // Every refusal must also carry an error_description string.
  for (const auto& c : cases) {
    const auto result = KestravaTest::TokenRequest(workspace, c.form);
    EXPECT_EQ(StatusOf(result), c.status) << c.what;
    const auto reply = JsonOf(result);
    EXPECT_EQ(reply["error"], c.error) << c.what;
    EXPECT_TRUE(reply["error_description"].is_string()) << c.what;
  }

  auto client = KestravaTest::LoginClient(workspace);
  // A JSON body is refused with invalid_request; the endpoint reads only form-encoded bodies.
  const auto json_body = client->Post(KestravaTest::OidcPath(workspace, "token").c_str(),
                                      R"({"grant_type":"password"})", "application/json");
  EXPECT_EQ(StatusOf(json_body), 400);
  EXPECT_EQ(JsonOf(json_body)["error"], "invalid_request");
  // A repeated parameter is refused with invalid_request, not resolved to one of its values.
  const auto repeated =
      client->Post(KestravaTest::OidcPath(workspace, "token").c_str(),
                   "grant_type=password&grant_type=password", "application/x-www-form-urlencoded");
  EXPECT_EQ(JsonOf(repeated)["error"], "invalid_request");
  // A token request to another realm gives 404.
  EXPECT_EQ(StatusOf(client->Post("/realms/Other/protocol/openid-connect/token",
                                  Password("demo", "demo"))),
            404);
}

TEST(LoginServer, ClientSecretsAreCheckedWhenSet) {
  LocalWorkspaceFixture::Settings settings;
  // Once a secret is set for the CI client, a request with no secret and one with a wrong secret
  // both get 401. Only the exact value is accepted. The form's secret is replaced by erase and
  // then emplace.
  settings.ci_client_secret = "ci-secret-of-32-letters-and-digi";
  LocalWorkspaceFixture workspace(settings);
  auto form = Password("demo", "demo");
  EXPECT_EQ(StatusOf(KestravaTest::TokenRequest(workspace, form)), 401);
  form.emplace("client_secret", "wrong");
  const auto wrong = KestravaTest::TokenRequest(workspace, form);
  EXPECT_EQ(StatusOf(wrong), 401);
  EXPECT_EQ(JsonOf(wrong)["error"], "invalid_client");
  form.erase("client_secret");
  form.emplace("client_secret", settings.ci_client_secret);
  EXPECT_EQ(StatusOf(KestravaTest::TokenRequest(workspace, form)), 200);
}

// The CI client without a configured secret accepts a request that sends one anyway.
TEST(LoginServer, PublicClientsIgnoreASentSecret) {
  LocalWorkspaceFixture workspace;
  auto form = Password("demo", "demo");
  form.emplace("client_secret", "anything");
  EXPECT_EQ(StatusOf(KestravaTest::TokenRequest(workspace, form)), 200);
}

// A refresh returns a token for the same user and a new refresh token. That new token, sent with
// the browser client's id, is refused with a description naming the other client.
TEST(LoginServer, RefreshGrantStaysWithItsClient) {
  LocalWorkspaceFixture workspace;
  const auto first = JsonOf(KestravaTest::TokenRequest(workspace, Password("demo", "demo")));
  const std::string refresh = first["refresh_token"];

  const auto refreshed = KestravaTest::TokenRequest(
      workspace,
      {{"grant_type", "refresh_token"}, {"client_id", "kestrava-ci"}, {"refresh_token", refresh}});
  ASSERT_EQ(StatusOf(refreshed), 200);
  const auto reply = JsonOf(refreshed);
  EXPECT_EQ(PayloadOf(reply["access_token"])["preferred_username"], "demo");
  // Refresh tokens rotate, so the reply never repeats the token that was sent.
  EXPECT_NE(reply["refresh_token"], refresh);

  const auto other_client = KestravaTest::TokenRequest(
      workspace, {{"grant_type", "refresh_token"},
                  {"client_id", "kestrava-workspace"},
                  {"refresh_token", reply["refresh_token"].get<std::string>()}});
  EXPECT_EQ(StatusOf(other_client), 400);
  EXPECT_EQ(JsonOf(other_client)["error"], "invalid_grant");
  EXPECT_EQ(JsonOf(other_client)["error_description"],
            "the refresh token was issued to another client");
}

// Each refresh token works once. Reusing the first after rotation is refused as unknown or
// expired. The second works once and then fails the same way.
TEST(LoginServer, RefreshTokensRotateOnUse) {
  LocalWorkspaceFixture workspace;
  auto refresh = [&](const std::string& token) {
    return KestravaTest::TokenRequest(
        workspace,
        {{"grant_type", "refresh_token"}, {"client_id", "kestrava-ci"}, {"refresh_token", token}});
  };
  const std::string first =
      JsonOf(KestravaTest::TokenRequest(workspace, Password("demo", "demo")))["refresh_token"];
  const auto rotated = refresh(first);
  ASSERT_EQ(StatusOf(rotated), 200);
  const std::string second = JsonOf(rotated)["refresh_token"];
  EXPECT_NE(second, first);

  const auto reused = refresh(first);
  EXPECT_EQ(StatusOf(reused), 400);
  EXPECT_EQ(JsonOf(reused)["error"], "invalid_grant");
  EXPECT_EQ(JsonOf(reused)["error_description"], "the refresh token is unknown or expired");
  EXPECT_EQ(StatusOf(refresh(second)), 200);
  EXPECT_EQ(StatusOf(refresh(second)), 400);
}

// The store's lifetime is 600 seconds. Issuing kMaxPerUser + 3 tokens for demo drops the three
// oldest (indexes 0 to 2), so exactly kMaxPerUser stay findable.
TEST(RefreshTokenStore, AUsersTokensAreBoundedOldestDroppedFirst) {
  using KestravaBase::LocalWorkspace::RefreshTokens;
  RefreshTokens tokens(std::chrono::seconds(600));
  // Bob's token is the oldest in the store, yet it survives because the bound is counted per user.
  const std::string other = tokens.Issue({"bob", "kestrava-ci", "openid"});
  std::vector<std::string> issued;
  for (std::size_t i = 0; i < RefreshTokens::kMaxPerUser + 3; ++i) {
    issued.push_back(tokens.Issue({"demo", "kestrava-ci", "openid"}));
  }
  for (std::size_t i = 0; i < issued.size(); ++i) {
    EXPECT_EQ(tokens.Find(issued[i]).has_value(), i >= 3) << "token " << i;
  }
  // Another user's token is not one of demo's.
  ASSERT_TRUE(tokens.Find(other).has_value());
  EXPECT_EQ(tokens.Find(other)->username, "bob");
  // Consume succeeds only once, and the token cannot be found afterwards.
  EXPECT_TRUE(tokens.Consume(other));
  EXPECT_FALSE(tokens.Consume(other));
  EXPECT_FALSE(tokens.Find(other).has_value());
}

TEST(LoginServer, ExpiredRefreshTokensAreRefused) {
  LocalWorkspaceFixture::Settings settings;
  // A refresh lifetime of zero makes a refresh token already expired on its first use.
  settings.refresh_token_lifetime = 0;
  LocalWorkspaceFixture workspace(settings);
  const auto first = JsonOf(KestravaTest::TokenRequest(workspace, Password("demo", "demo")));
  const auto refreshed = KestravaTest::TokenRequest(
      workspace, {{"grant_type", "refresh_token"},
                  {"client_id", "kestrava-ci"},
                  {"refresh_token", first["refresh_token"].get<std::string>()}});
  EXPECT_EQ(StatusOf(refreshed), 400);
  EXPECT_EQ(JsonOf(refreshed)["error"], "invalid_grant");
}
