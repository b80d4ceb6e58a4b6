/*
 * Checks how WorkspaceConfig fills its fields from KESTRAVA_* environment variables, how
 * ParseEnvironment maps names to the numbers 0, 1 and 2, and the fixed login constants and client
 * secrets. The table test sets each row's variables inside a ScopedEnvironment and then builds a
 * default WorkspaceConfig, which reads the environment when it is constructed. The other tests set
 * variables through the fixture's env member before each call. Environment 2 is the fallback, and
 * only 0 and 1 let host, port and realm come from the environment. The login timeout and the
 * credentials are read in every environment.
 */
#include "workspace/client/workspace_config.h"

#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"

namespace KestravaBase {
namespace {

using KestravaTest::ClientTest;

using Variables = std::vector<std::pair<std::string, std::string>>;

// One row of the table: the variables to set, then the fields a default-constructed
// WorkspaceConfig must hold; what labels the failure messages.
struct ConfigCase {
  const char* what;
  Variables variables;
  int environment;
  std::string host;
  int port;
  std::string realm;
  int login_timeout;
};

class WorkspaceConfigTest : public ClientTest {};

TEST_F(WorkspaceConfigTest, ReadsTheEnvironmentByTheTable) {
  // The rows trace the parsing rules. The port is read as a leading integer, so "8080x" gives
  // 8080, "abc" gives 0 and "  -12" gives -12, while an empty port or host keeps the default. The
  // timeout takes only plain digits, so "000120" gives 120 and "999999" is kept, but the
  // seven-digit "1234567", "+5", "5s", " 5" and "" all fall back to 60. KESTRAVA_ENV is matched
  // case-sensitively, so "LOCAL" and "Production" both mean 2.
  const std::vector<ConfigCase> cases = {
      {"nothing set", {}, 2, ProductionHost(), 9091, "Kestrava", 60},
      {"local only", {{"KESTRAVA_ENV", "local"}}, 0, "localhost", 9091, "Kestrava", 60},
      {"staging with host and port",
       {{"KESTRAVA_ENV", "staging"}, {"KESTRAVA_HOST", "ws.example"}, {"KESTRAVA_PORT", "8080"}},
       1,
       "ws.example",
       8080,
       "Kestrava",
       60},
      {"Production spelled out",
       {{"KESTRAVA_ENV", "Production"}, {"KESTRAVA_HOST", "x"}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       60},
      {"LOCAL in capitals", {{"KESTRAVA_ENV", "LOCAL"}}, 2, ProductionHost(), 9091, "Kestrava", 60},
      {"endpoint ignored in production",
       {{"KESTRAVA_HOST", "h"}, {"KESTRAVA_PORT", "1"}, {"KESTRAVA_REALM", "r"}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       60},
      {"port abc",
       {{"KESTRAVA_ENV", "local"}, {"KESTRAVA_PORT", "abc"}},
       0,
       "localhost",
       0,
       "Kestrava",
       60},
      {"port 8080x",
       {{"KESTRAVA_ENV", "local"}, {"KESTRAVA_PORT", "8080x"}},
       0,
       "localhost",
       8080,
       "Kestrava",
       60},
      {"port with blanks and sign",
       {{"KESTRAVA_ENV", "local"}, {"KESTRAVA_PORT", "  -12"}},
       0,
       "localhost",
       -12,
       "Kestrava",
       60},
      {"port empty",
       {{"KESTRAVA_ENV", "local"}, {"KESTRAVA_PORT", ""}},
       0,
       "localhost",
       9091,
       "Kestrava",
       60},
      {"host empty",
       {{"KESTRAVA_ENV", "local"}, {"KESTRAVA_HOST", ""}},
       0,
       "localhost",
       9091,
       "Kestrava",
       60},
      {"realm",
       {{"KESTRAVA_ENV", "staging"}, {"KESTRAVA_REALM", "Other"}},
       1,
       "localhost",
       9091,
       "Other",
       60},
      {"timeout 0", {{"KESTRAVA_LOGIN_TIMEOUT", "0"}}, 2, ProductionHost(), 9091, "Kestrava", 0},
      {"timeout 000120",
       {{"KESTRAVA_LOGIN_TIMEOUT", "000120"}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       120},
      {"timeout 999999",
       {{"KESTRAVA_LOGIN_TIMEOUT", "999999"}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       999999},
      {"timeout 1234567",
       {{"KESTRAVA_LOGIN_TIMEOUT", "1234567"}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       60},
      {"timeout empty",
       {{"KESTRAVA_LOGIN_TIMEOUT", ""}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       60},
      {"timeout signed",
       {{"KESTRAVA_LOGIN_TIMEOUT", "+5"}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       60},
      {"timeout with unit",
       {{"KESTRAVA_LOGIN_TIMEOUT", "5s"}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       60},
      {"timeout with blank",
       {{"KESTRAVA_LOGIN_TIMEOUT", " 5"}},
       2,
       ProductionHost(),
       9091,
       "Kestrava",
       60},
  };
  for (const auto& c : cases) {
    // Scoped so each row's variables are gone before the next row runs; the config is built after
    // Apply because it reads the environment when constructed.
    KestravaTest::ScopedEnvironment scoped;
    scoped.Apply(c.variables);
    const WorkspaceConfig config;
    EXPECT_EQ(config.environment, c.environment) << c.what;
    EXPECT_EQ(config.host, c.host) << c.what;
    EXPECT_EQ(config.port, c.port) << c.what;
    EXPECT_EQ(config.realm, c.realm) << c.what;
    EXPECT_EQ(config.login_timeout, c.login_timeout) << c.what;
    // With no credential variables set, username and access_token stay empty in every row.
    EXPECT_EQ(config.username, "") << c.what;
    EXPECT_EQ(config.access_token, "") << c.what;
  }
}

// The constructor that takes an environment keeps the given number, even 7, which no name maps to.
// It copies the credentials byte for byte, keeping the blanks and the '='. An unknown number such
// as 7 gets the production host.
TEST_F(WorkspaceConfigTest, TakesCredentialsUnchangedInEveryDeployment) {
  env.Set("KESTRAVA_USERNAME", " user ");
  env.Set("KESTRAVA_PASSWORD", "p=w");
  env.Set("KESTRAVA_WORKSPACE", "w12345");
  env.Set("KESTRAVA_ACCESS_TOKEN", "a.b.c");
  for (int environment : {0, 1, 2, 7}) {
    const WorkspaceConfig config(environment);
    EXPECT_EQ(config.environment, environment);
    EXPECT_EQ(config.username, " user ");
    EXPECT_EQ(config.password, "p=w");
    EXPECT_EQ(config.workspace, "w12345");
    EXPECT_EQ(config.access_token, "a.b.c");
  }
  EXPECT_EQ(WorkspaceConfig(7).host, ProductionHost());
}

// Only the exact lowercase names match: a case change, a trailing blank, the empty string and
// "production" itself all land on the fallback 2.
TEST_F(WorkspaceConfigTest, ParsesEnvironmentNamesExactly) {
  EXPECT_EQ(ParseEnvironment("local"), 0);
  EXPECT_EQ(ParseEnvironment("staging"), 1);
  for (const char* other : {"", "Local", "staging ", "production", "dev"})
    EXPECT_EQ(ParseEnvironment(other), 2) << other;
}

// The secrets are functions, not constants: each call reads its variable afresh, so a value set
// after the first call is seen by the next, and an unset variable yields an empty string.
TEST_F(WorkspaceConfigTest, LoginConstantsAndSecretsFromTheEnvironment) {
  EXPECT_STREQ(LoginRedirectUri, "http://localhost:9099/loginResult");
  EXPECT_STREQ(WorkspaceClientId, "kestrava-workspace");
  EXPECT_STREQ(CiClientId, "kestrava-ci");
  EXPECT_STREQ(DefaultHost, "localhost");
  EXPECT_STREQ(DefaultRealm, "Kestrava");
  EXPECT_EQ(WorkspaceClientSecret(), "");
  env.Set("KESTRAVA_WORKSPACE_CLIENT_SECRET", "ws-secret");
  env.Set("KESTRAVA_CI_CLIENT_SECRET", "ci-secret");
  EXPECT_EQ(WorkspaceClientSecret(), "ws-secret");
  EXPECT_EQ(CiClientSecret(), "ci-secret");
}

}  // namespace
}  // namespace KestravaBase
