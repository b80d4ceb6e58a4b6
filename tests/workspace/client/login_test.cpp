// The login order end to end: environment token, saved login, refresh,
// password grant, and the non-interactive check.
#include "workspace/client/auth_handler.h"

#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"

namespace KestravaBase {
namespace {

using KestravaTest::LocalWorkspaceFixture;
using KestravaTest::NowSeconds;
using KestravaTest::ReadTokenFile;
using KestravaTest::ScriptedServer;
using KestravaTest::UnsignedToken;

// The `m` claim makes tokens from different sources tell apart; each expires 600 s from now.
std::string FreshToken(const std::string& marker = "x") {
  return UnsignedToken({{"exp", NowSeconds() + 600}, {"m", marker}});
}
// Expired 10 s ago, enough to stay past even when whole seconds are compared.
std::string ExpiredToken() { return UnsignedToken({{"exp", NowSeconds() - 10}}); }

class LoginTest : public KestravaTest::ClientTest {
 protected:
  // A login server that must not be asked.
  void UseUnreachableLoginServer() {
    KestravaBase::TestSeams::SetLoginServerUrl("http://127.0.0.1:" +
                                               std::to_string(KestravaTest::FreeLoopbackPort()));
  }
};

// `exp` counts only as a number compared in whole seconds: now - 0.6 lands in the past and now +
// 100.5 in the future. A string, null or bool counts as expired. Extreme values (max int64, max
// uint64, 1e300, min int64, -1e300) land on the right side without wrapping around.
TEST_F(LoginTest, IsTokenExpiredComparesWholeSecondsWithoutOverflow) {
  const long long now = NowSeconds();
  struct Case {
    const char* what;
    json payload;
    bool expired;
  };
  const Case cases[] = {
      {"future", {{"exp", now + 100}}, false},
      {"past", {{"exp", now - 1}}, true},
      {"float rounds down to the past", {{"exp", static_cast<double>(now) - 0.6}}, true},
      {"float rounds up to the future", {{"exp", static_cast<double>(now) + 100.5}}, false},
      {"string", {{"exp", std::to_string(now + 100)}}, true},
      {"missing", {{"sub", "x"}}, true},
      {"null", {{"exp", nullptr}}, true},
      {"bool", {{"exp", true}}, true},
      {"huge integer", {{"exp", 9223372036854775807LL}}, false},
      {"huge unsigned", {{"exp", 18446744073709551615ULL}}, false},
      {"huge float", {{"exp", 1e300}}, false},
      {"negative", {{"exp", -9223372036854775807LL - 1}}, true},
      {"negative float", {{"exp", -1e300}}, true},
      {"zero", {{"exp", 0}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsTokenExpired(UnsignedToken(c.payload)), c.expired) << c.what;
  // Each malformed input counts as expired, whether it lacks three dot-separated parts or its
  // parts fail to decode.
  for (const char* malformed : {"", "abc", "a.b", "a.b.c.d", "!!.e30.x", "e30.bm90anNvbg.x"}) {
    EXPECT_TRUE(IsTokenExpired(malformed)) << malformed;
  }
}

// The environment token wins even though the file holds another fresh token; with no reachable
// login server, any request would have failed.
TEST_F(LoginTest, AValidEnvironmentTokenIsUsedWithoutFileOrServer) {
  const std::string token = FreshToken("env");
  env.Set("KESTRAVA_ACCESS_TOKEN", token);
  TokenFile().Save({FreshToken("file"), "r"});
  UseUnreachableLoginServer();
  AuthHandler auth;
  EXPECT_EQ(auth.GetAccessToken(), token);
  EXPECT_EQ(EnvAccessToken(), token);
}

TEST_F(LoginTest, AnUnusableEnvironmentTokenIsNotedOnceThenTheSavedLoginIsUsed) {
  for (const std::string& bad : {ExpiredToken(), std::string("not-a-token")}) {
    // The process-wide state is reset for each bad token, so the warning, printed once per process
    // and not once per handler, shows again for the second case.
    KestravaBase::TestSeams::ResetProcessLoginState();
    env.Set("KESTRAVA_ACCESS_TOKEN", bad);
    const std::string saved = FreshToken("file");
    TokenFile().Save({saved, "r"});
    UseUnreachableLoginServer();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    AuthHandler first;
    EXPECT_EQ(first.GetAccessToken(), saved);
    AuthHandler second;
    EXPECT_EQ(second.GetAccessToken(), saved);
    // Exactly one warning for two handlers, on stderr only.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KESTRAVA_ACCESS_TOKEN is expired or invalid; using the saved login instead.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST_F(LoginTest, ASavedValidTokenNeedsNoRequest) {
  const std::string saved = FreshToken();
  TokenFile().Save({saved, "r"});
  ScriptedServer login(
      [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
  KestravaBase::TestSeams::SetLoginServerUrl(login.Url());
  AuthHandler auth;
  EXPECT_EQ(auth.GetAccessToken(), saved);
  EXPECT_EQ(auth.GetAccessToken(), saved);
  EXPECT_EQ(login.Requests(), 0);
}

TEST_F(LoginTest, AnExpiredSavedTokenIsRefreshedAtTheStandIn) {
  LocalWorkspaceFixture workspace;
  UseLoginServer(workspace);
  env.Set("KESTRAVA_ENV", "local");
  // A refresh token of the browser sign-in's client, as the stand-in issues it.
  const auto demo = workspace.server().Users().Find("demo");
  ASSERT_TRUE(demo.has_value());
  const json reply = workspace.server().Tokens().TokenReply(*demo, "kestrava-workspace", "openid");
  const SavedTokens granted{"", reply.at("refresh_token").get<std::string>()};
  TokenFile().Save({ExpiredToken(), granted.refresh_token});

  AuthHandler auth;
  const std::string token = auth.GetAccessToken();
  ASSERT_FALSE(token.empty());
  EXPECT_FALSE(IsTokenExpired(token));
  // VerifyToken returns an empty string when the token checks out.
  EXPECT_EQ(auth.VerifyToken(token), "");
  const SavedTokens rewritten = TokenFile().Load();
  EXPECT_EQ(rewritten.access_token, token);
  EXPECT_FALSE(rewritten.refresh_token.empty());
  EXPECT_NE(rewritten.refresh_token, granted.refresh_token);  // the stand-in rotates them
}

TEST_F(LoginTest, ARefreshReplyWithoutRefreshTokenKeepsTheOldOne) {
  const std::string fresh = FreshToken("refreshed");
  ScriptedServer login([&](const httplib::Request&, httplib::Response& response) {
    // The refresh reply carries only `access_token`, with no new refresh token.
    response.set_content(json{{"access_token", fresh}}.dump(), "application/json");
  });
  KestravaBase::TestSeams::SetLoginServerUrl(login.Url());
  env.Set("KESTRAVA_WORKSPACE_CLIENT_SECRET", "ws-secret");
  TokenFile().Save({ExpiredToken(), "old-refresh"});
  AuthHandler auth;
  EXPECT_EQ(auth.GetAccessToken(), fresh);
  EXPECT_EQ(login.Requests(), 1);
  EXPECT_EQ(login.LastPath(), "/realms/Kestrava/protocol/openid-connect/token");
  const auto form = login.LastParams();
  EXPECT_EQ(form.find("grant_type")->second, "refresh_token");
  EXPECT_EQ(form.find("client_id")->second, "kestrava-workspace");
  // The workspace client secret comes from KESTRAVA_WORKSPACE_CLIENT_SECRET.
  EXPECT_EQ(form.find("client_secret")->second, "ws-secret");
  EXPECT_EQ(form.find("refresh_token")->second, "old-refresh");
  // With no new refresh token in the reply, the saved one stays while the access token is
  // replaced.
  EXPECT_EQ(TokenFile().Load().refresh_token, "old-refresh");
  EXPECT_EQ(TokenFile().Load().access_token, fresh);
}

TEST_F(LoginTest, AFailedRefreshFallsSilentlyToThePasswordGrant) {
  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace);
  TokenFile().Save({ExpiredToken(), "not-a-refresh-token"});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  AuthHandler auth;
  const std::string token = auth.GetAccessToken();
  // Neither stream shows anything: the failed refresh is not reported.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(auth.VerifyToken(token), "");
  EXPECT_EQ(TokenFile().Load().access_token, token);
}

TEST_F(LoginTest, ThePasswordGrantSignsInAndSavesBothTokens) {
  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace);
  AuthHandler auth;
  const std::string token = auth.GetAccessToken();
  ASSERT_FALSE(token.empty());
  // The token names workspace `w12345`, the one the local fixture signs `demo` into.
  EXPECT_EQ(auth.WorkspaceFromToken(token), "w12345");
  const SavedTokens saved = TokenFile().Load();
  EXPECT_EQ(saved.access_token, token);
  EXPECT_FALSE(saved.refresh_token.empty());
  // After the first call the handler holds the token, so no further grant is needed.
  EXPECT_EQ(auth.GetAccessToken(), token);  // from memory now
}

TEST_F(LoginTest, PasswordGrantFailuresShowTheServersAnswerNeverTheSecrets) {
  struct Case {
    int status;
    std::string body;
    std::string line;
  };
  // A 201 counts as failure even though its body holds a token. An empty body leaves only the
  // status on the line.
  const Case cases[] = {
      {401, R"({"error":"invalid_grant"})",
       "Password-grant login failed: 401 \xE2\x80\x94 {\"error\":\"invalid_grant\"}\n"},
      {201, R"({"access_token":"x"})",
       "Password-grant login failed: 201 \xE2\x80\x94 {\"access_token\":\"x\"}\n"},
      {500, "", "Password-grant login failed: 500\n"},
  };
  env.Set("KESTRAVA_USERNAME", "alice");
  env.Set("KESTRAVA_PASSWORD", "hunter2-secret");
  env.Set("KESTRAVA_CI_CLIENT_SECRET", "ci-secret-value");
  for (const auto& c : cases) {
    ScriptedServer login(KestravaTest::Answer(c.status, c.body));
    KestravaBase::TestSeams::SetLoginServerUrl(login.Url());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    AuthHandler auth;
    EXPECT_EQ(auth.GetAccessToken(), "");
    // The whole stderr output is compared, so neither the password nor the client secret can
    // appear in it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto form = login.LastParams();
    EXPECT_EQ(form.find("grant_type")->second, "password");
    // The password grant uses client `kestrava-ci` with its secret from KESTRAVA_CI_CLIENT_SECRET.
    EXPECT_EQ(form.find("client_id")->second, "kestrava-ci");
    EXPECT_EQ(form.find("client_secret")->second, "ci-secret-value");
    EXPECT_EQ(form.find("username")->second, "alice");
    EXPECT_EQ(form.find("password")->second, "hunter2-secret");
    EXPECT_EQ(form.find("scope")->second, "openid");
    // A failed grant writes no token file.
    EXPECT_FALSE(ReadTokenFile().has_value());
  }
  UseUnreachableLoginServer();
  testing::internal::CaptureStderr();
  AuthHandler auth;
  EXPECT_EQ(auth.GetAccessToken(), "");
  // With no server at all, the status shown is -1 and there is no body.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Password-grant login failed: -1\n");
}

TEST_F(LoginTest, AWrongPasswordAtTheStandInFails) {
  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace, "demo", "wrong");
  testing::internal::CaptureStderr();
  AuthHandler auth;
  EXPECT_EQ(auth.GetAccessToken(), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Password-grant login failed: 401 \xE2\x80\x94 ", 0), 0u) << err;
  // The line begins with the 401 and the server's answer, yet never contains the password `wrong`.
  EXPECT_EQ(err.find("wrong"), std::string::npos) << err;
}

TEST_F(LoginTest, AMalformedSuccessReplyThrowsTheJsonLibrarysError) {
  const std::pair<std::string, bool> bodies[] = {
      {"not json", true},
      {"[]", false},
      {R"({"access_token":5})", false},
      {R"({"access_token":"a","refresh_token":7})", false}};
  env.Set("KESTRAVA_USERNAME", "alice");
  env.Set("KESTRAVA_PASSWORD", "pw");
  // Text that is not JSON throws `parse_error`; valid JSON of the wrong shape throws `type_error`.
  // Either way, nothing is saved.
  for (const auto& [body, parse_error] : bodies) {
    ScriptedServer login([&](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
    KestravaBase::TestSeams::SetLoginServerUrl(login.Url());
    AuthHandler auth;
    if (parse_error) {
      EXPECT_THROW(auth.GetAccessToken(), json::parse_error) << body;
    } else {
      EXPECT_THROW(auth.GetAccessToken(), json::type_error) << body;
    }
    EXPECT_FALSE(ReadTokenFile().has_value());
  }
}

TEST_F(LoginTest, LoginTimeoutZeroRulesOutTheBrowser) {
  // A user name without a password is not usable credentials, so only the browser would remain,
  // and the time-out of 0 rules it out.
  env.Set("KESTRAVA_USERNAME", "only-a-user");
  env.Set("KESTRAVA_LOGIN_TIMEOUT", "0");
  UseUnreachableLoginServer();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  AuthHandler auth;
  EXPECT_EQ(auth.GetAccessToken(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No credentials, and KESTRAVA_LOGIN_TIMEOUT=0 rules out the browser sign-in.\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LoginTest, RelogInForgetsTheSavedLogin) {
  TokenFile().Save({FreshToken(), "r"});
  AuthHandler auth;
  testing::internal::CaptureStdout();
  auth.RequireRelogin();
  // The notice goes to stdout, and the token file is removed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Relogin required!\n");
  EXPECT_FALSE(ReadTokenFile().has_value());
  // The realm URL is the login server's URL plus `/realms/Kestrava`.
  EXPECT_EQ(auth.RealmUrl(), KestravaBase::TestSeams::LoginServerUrl() + "/realms/Kestrava");
}

using RequireNonInteractiveDeathTest = LoginTest;

TEST_F(RequireNonInteractiveDeathTest, EndsTheProcessWithoutCredentials) {
  // With no credentials at all, the process exits with code 1 and exactly this line.
  EXPECT_EXIT(RequireNonInteractive("prog"), testing::ExitedWithCode(1),
              "^prog requires KESTRAVA_USERNAME and KESTRAVA_PASSWORD \\(or "
              "KESTRAVA_ACCESS_TOKEN\\) to run "
              "non-interactively. Aborting.\n$");
  env.Set("KESTRAVA_ACCESS_TOKEN", ExpiredToken());
  EXPECT_EXIT(RequireNonInteractive("prog"), testing::ExitedWithCode(1),
              "^KESTRAVA_ACCESS_TOKEN is expired or invalid; using the saved login instead.\nprog "
              "requires ");
  EXPECT_FALSE(HasCredentials());
}

TEST_F(RequireNonInteractiveDeathTest, EndsTheProcessWhenTheCredentialsFail) {
  // No server threads in the process: the child of the death test ends
  // through exit(), and the sanitizer build would count their memory as lost.
  env.Set("KESTRAVA_USERNAME", "demo");
  env.Set("KESTRAVA_PASSWORD", "wrong");
  UseUnreachableLoginServer();
  // User name and password count as credentials before any attempt is made; the failure comes only
  // from the unreachable server.
  EXPECT_TRUE(HasCredentials());
  EXPECT_EXIT(RequireNonInteractive("prog"), testing::ExitedWithCode(1),
              "prog failed to authenticate with provided credentials. Aborting.\n$");
}

TEST_F(RequireNonInteractiveDeathTest, ReturnsWithWorkingCredentials) {
  LocalWorkspaceFixture workspace;
  UseLocalWorkspace(workspace);
  // The password grant succeeds and saves a token, so the call returns.
  RequireNonInteractive("prog");
  EXPECT_FALSE(TokenFile().Load().access_token.empty());
  // After the reset, with the user name gone, a fresh environment token alone must be enough for
  // the second call to return.
  KestravaBase::TestSeams::ResetProcessLoginState();
  env.Unset("KESTRAVA_USERNAME");
  env.Set("KESTRAVA_ACCESS_TOKEN", FreshToken());
  RequireNonInteractive("prog");
}

}  // namespace
}  // namespace KestravaBase
