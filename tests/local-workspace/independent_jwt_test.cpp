// A token of the login server verifies with an independent implementation:
// Debian's python3-jwt and python3-cryptography, reading the published key
// set over HTTPS with the server's certificate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/local-workspace/test_clients.h"

using KestravaBase::json;
using KestravaTest::LocalWorkspaceFixture;

namespace {

// Checks the login server's tokens with a separate Python verifier. A shell command runs
// verify_token.py with the key-set URL, the CA file, the expected issuer and the token, and the
// command's exit status and combined output are read back through popen. The test is skipped when
// the interpreter cannot import jwt and cryptography. A valid token must decode to the user's
// claims, while a token with a changed ending, or one checked against another issuer, must fail
// with the matching exception name.
const char kPython[] = "/usr/bin/python3";

struct CommandRun {
  int status;
  std::string output;
};

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // Each embedded quote becomes '\'' (close the quote, add an escaped quote, reopen), so the shell
  // receives the whole text as a single word.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

CommandRun RunCommand(const std::string& command) {
  CommandRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  // pclose returns the wait status, which is 0 only when the script exits with 0.
  run.status = pclose(pipe);
  return run;
}

CommandRun Verify(const LocalWorkspaceFixture& workspace, const std::string& issuer,
                  const std::string& token) {
  // 2>&1 merges stderr into the captured output, which is where the exception names checked below
  // appear.
  return RunCommand(std::string(kPython) + " " +
                    ShellQuote(std::string(KESTRAVA_LW_TEST_DIR) + "/verify_token.py") + " " +
                    ShellQuote(workspace.LoginUrl() + KestravaTest::OidcPath(workspace, "certs")) +
                    " " + ShellQuote(workspace.CaCertFile()) + " " + ShellQuote(issuer) + " " +
                    ShellQuote(token) + " 2>&1");
}

}  // namespace

TEST(IndependentVerification, PyJwtAcceptsTheLoginServersTokens) {
  if (RunCommand(std::string(kPython) + " -c 'import jwt, cryptography' 2>/dev/null").status != 0) {
    GTEST_SKIP() << kPython << " lacks python3-jwt or python3-cryptography";
  }
  LocalWorkspaceFixture workspace;
  workspace.AddUser("alice", "alice-pw", {"/w00001"});
  const std::string token = KestravaTest::PasswordToken(workspace, "alice", "alice-pw");
  ASSERT_FALSE(token.empty());

  const CommandRun accepted = Verify(workspace, workspace.RealmUrl(), token);
  ASSERT_EQ(accepted.status, 0) << accepted.output;
  const auto claims = json::parse(accepted.output, nullptr, false);
  EXPECT_EQ(claims["preferred_username"], "alice");
  EXPECT_EQ(claims["groups"], json::array({"/w00001"}));

  const CommandRun tampered =
      Verify(workspace, workspace.RealmUrl(), token.substr(0, token.size() - 4) + "AAAA");
  EXPECT_NE(tampered.status, 0);
  EXPECT_NE(tampered.output.find("InvalidSignatureError"), std::string::npos) << tampered.output;
  const CommandRun other_issuer = Verify(workspace, workspace.LoginUrl() + "/realms/Other", token);
  EXPECT_NE(other_issuer.status, 0);
  EXPECT_NE(other_issuer.output.find("InvalidIssuerError"), std::string::npos)
      << other_issuer.output;
}
