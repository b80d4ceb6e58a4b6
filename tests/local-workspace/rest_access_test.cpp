// Who may use the API: bearer tokens (missing, malformed, expired, from
// another issuer or key) and, on the HTTPS shape, the workspace in the host.
#include <gtest/gtest.h>

#include "local-workspace/jwt.h"
#include "local-workspace/token_issuer.h"
#include "local-workspace/user_directory.h"
#include "tests/local-workspace/test_clients.h"

using KestravaBase::json;
using KestravaTest::JsonOf;
using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::StatusOf;

TEST(ApiAccess, EveryRequestNeedsAValidBearerToken) {
  LocalWorkspaceFixture workspace;
  // Current time in seconds, used to build an exp claim that lies one second in the past.
  const auto now = KestravaBase::LocalWorkspace::NowSeconds();
  // Starts from claims that would pass for demo with group /w12345, overrides one claim, and signs
  // with the fixture's key, so only that claim makes the token invalid.
  auto claims = [&](const char* name, const json& value) {
    auto c = workspace.ValidClaims("demo", {"/w12345"});
    c[name] = value;
    return workspace.SignToken(c);
  };
  const std::string valid = workspace.TokenFor("demo");
  // Signed with a newly generated key: the token is well formed and has valid claims, but it is
  // not signed by the server's key.
  const std::string foreign = KestravaBase::LocalWorkspace::SignJwt(
      *KestravaBase::LocalWorkspace::SigningKey::Generate(), workspace.ValidClaims("demo", {}));

  struct Case {
    const char* what;
    std::string header;  // the Authorization header; empty: none
    const char* message;
  };
  // Each header maps to the exact message in the 401 reply. "tampered" replaces the last four
  // characters of the signature. The issuer must match both the realm and the server's address.
  const Case cases[] = {
      {"no header", "", "this request needs a bearer token (sign in first)"},
      {"basic credentials", "Basic ZGVtbzpkZW1v",
       "the Authorization header must carry a bearer token"},
      {"not a JWT", "Bearer abc", "the token is not a JWT"},
      {"tampered", "Bearer " + valid.substr(0, valid.size() - 4) + "AAAA",
       "the token's signature is not valid"},
      {"another key", "Bearer " + foreign, "the token is not signed by this login server's key"},
      {"expired", "Bearer " + claims("exp", now - 1), "the token has expired"},
      {"another realm", "Bearer " + claims("iss", workspace.LoginUrl() + "/realms/Other"),
       "the token was issued for another realm"},
      {"another server address", "Bearer " + claims("iss", "https://localhost:1/realms/Kestrava"),
       "the token was issued for another realm"},
      {"no user", "Bearer " + claims("preferred_username", ""), "the token names no user"},
  };
  for (const auto& c : cases) {
    httplib::Client api("127.0.0.1", workspace.ApiPort());
    httplib::Headers headers;
    if (!c.header.empty()) headers.emplace("Authorization", c.header);
    // An unknown path also gives 401, so the token is checked before the path is matched, and
    // callers without a token learn nothing about which routes exist.
    for (const char* path : {"/version", "/simulations/room/inputs", "/nothing"}) {
      const auto result = api.Get(path, headers);
      EXPECT_EQ(StatusOf(result), 401) << c.what << " " << path;
      EXPECT_EQ(JsonOf(result)["message"], c.message) << c.what;
      EXPECT_EQ(JsonOf(result)["code"], "UNAUTHORIZED") << c.what;
      EXPECT_NE(result->get_header_value("WWW-Authenticate").find("Bearer"), std::string::npos);
    }
    // Uploads are refused with the same check.
    const auto upload = api.Post("/simulations/room/executions", headers, "{}", "application/json");
    EXPECT_EQ(StatusOf(upload), 401) << c.what;
  }
  httplib::Client api("127.0.0.1", workspace.ApiPort());
  // The scheme name is matched without regard to case.
  EXPECT_EQ(StatusOf(api.Get("/version", {{"Authorization", "bearer " + valid}})), 200);
  // Tokens from the token endpoint are accepted as they are.
  EXPECT_EQ(StatusOf(KestravaTest::ApiClient(workspace,
                                             KestravaTest::PasswordToken(workspace, "demo", "demo"))
                         ->Get("/version")),
            200);
}

TEST(ApiAccess, ShortLivedTokensFromTheLoginServerStopWorking) {
  LocalWorkspaceFixture::Settings settings;
  // An access lifetime of zero makes a token from the password grant expired by the time it is
  // used.
  settings.access_token_lifetime = 0;
  LocalWorkspaceFixture workspace(settings);
  const std::string token = KestravaTest::PasswordToken(workspace, "demo", "demo");
  ASSERT_FALSE(token.empty());
  const auto result = KestravaTest::ApiClient(workspace, token)->Get("/version");
  EXPECT_EQ(StatusOf(result), 401);
  EXPECT_EQ(JsonOf(result)["message"], "the token has expired");
}

namespace {

// Builds a TLS client that verifies the server certificate against the fixture's CA file; the
// tests set the Host header themselves.
std::unique_ptr<httplib::SSLClient> HttpsApi(const LocalWorkspaceFixture& workspace) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", workspace.HttpsApiPort());
  client->set_ca_cert_path(workspace.CaCertFile().c_str());
  client->enable_server_certificate_verification(true);
  return client;
}

}  // namespace

TEST(ApiAccess, TheHttpsShapeChecksTheWorkspaceInTheHost) {
  LocalWorkspaceFixture::Settings settings;
  settings.https_api = true;
  LocalWorkspaceFixture workspace(settings);
  workspace.AddUser("alice", "alice-pw", {"/w00001", "/w00002"});
  const std::string alice = "Bearer " + workspace.TokenFor("alice");

  struct Case {
    std::string host;
    std::string path;
    int status;
  };
  // The host names the workspace, and the user's groups decide access. A group workspace answers
  // 200 with or without the port in Host, and so does "free-workspace". A workspace not in alice's
  // groups gives 403. A host without a workspace, or a path outside /api, gives 404.
  const Case cases[] = {
      {workspace.HttpsApiHost("w00001"), "/api/version", 200},
      {workspace.HttpsApiHost("w00002") + ":" + std::to_string(workspace.HttpsApiPort()),
       "/api/version", 200},
      {workspace.HttpsApiHost("free-workspace"), "/api/version", 200},
      {workspace.HttpsApiHost("w12345"), "/api/version", 403},
      {"localhost", "/api/version", 404},
      {workspace.HttpsApiHost("w00001"), "/version", 404},
  };
  for (const auto& c : cases) {
    auto client = HttpsApi(workspace);
    const auto result = client->Get(c.path.c_str(), {{"Host", c.host}, {"Authorization", alice}});
    EXPECT_EQ(StatusOf(result), c.status) << c.host << c.path << " " << to_string(result.error());
  }
  auto client = HttpsApi(workspace);
  const auto forbidden = client->Get(
      "/api/version", {{"Host", workspace.HttpsApiHost("w12345")}, {"Authorization", alice}});
  EXPECT_EQ(JsonOf(forbidden)["code"], "FORBIDDEN");
  // The right host without a token still gives 401.
  EXPECT_EQ(StatusOf(client->Get("/api/version", {{"Host", workspace.HttpsApiHost("w00001")}})),
            401);
}

// An execution posted in w00001 is not visible through w00002, or through the plain API.
TEST(ApiAccess, WorkspacesKeepTheirOwnSimulations) {
  LocalWorkspaceFixture::Settings settings;
  settings.https_api = true;
  LocalWorkspaceFixture workspace(settings);
  workspace.AddUser("alice", "alice-pw", {"/w00001", "/w00002"});
  const httplib::Headers w1 = {{"Host", workspace.HttpsApiHost("w00001")},
                               {"Authorization", "Bearer " + workspace.TokenFor("alice")}};
  httplib::Headers w2 = w1;
  w2.erase("Host");
  w2.emplace("Host", workspace.HttpsApiHost("w00002"));

  auto client = HttpsApi(workspace);
  // Uploads are sent gzipped over HTTPS as well.
  client->set_compress(true);
  ASSERT_EQ(
      StatusOf(client->Post("/api/simulations/room/executions", w1, "{}", "application/json")),
      201);
  EXPECT_EQ(StatusOf(client->Get("/api/simulations/room", w1)), 200);
  EXPECT_EQ(StatusOf(client->Get("/api/simulations/room", w2)), 404);
  // The Local deployment's plain API is a workspace of its own.
  EXPECT_EQ(StatusOf(KestravaTest::ApiClient(workspace, workspace.TokenFor("alice"))
                         ->Get("/simulations/room")),
            404);
}

// Only "/" followed by one non-empty segment with no further "/" names a workspace; every other
// listed form gives no value.
TEST(ApiAccess, OnlyASingleSegmentGroupNamesAWorkspace) {
  using KestravaBase::LocalWorkspace::WorkspaceOfGroup;
  EXPECT_EQ(WorkspaceOfGroup("/w12345"), "w12345");
  for (const char* group : {"/w/1", "/w1/", "w1", "/", "", "//w1", "/w1/sub"}) {
    EXPECT_FALSE(WorkspaceOfGroup(group).has_value()) << group;
  }

  LocalWorkspaceFixture::Settings settings;
  settings.https_api = true;
  LocalWorkspaceFixture workspace(settings);
  // "/w/1" grants neither "w1" nor "w", while the single-segment group still works.
  workspace.AddUser("nested", "nested-pw", {"/w/1", "/w00003"});
  const std::string nested = "Bearer " + workspace.TokenFor("nested");
  struct Case {
    std::string workspace;
    int status;
  };
  for (const Case& c : {Case{"w1", 403}, Case{"w", 403}, Case{"w00003", 200}}) {
    auto client = HttpsApi(workspace);
    const auto result = client->Get(
        "/api/version", {{"Host", workspace.HttpsApiHost(c.workspace)}, {"Authorization", nested}});
    EXPECT_EQ(StatusOf(result), c.status) << c.workspace;
  }
  // A token signed with a nested group only, as another login server might send it.
  auto claims = workspace.ValidClaims("nested", {"/w/1"});
  auto client = HttpsApi(workspace);
  const auto result =
      client->Get("/api/version", {{"Host", workspace.HttpsApiHost("w1")},
                                   {"Authorization", "Bearer " + workspace.SignToken(claims)}});
  EXPECT_EQ(StatusOf(result), 403);
}
