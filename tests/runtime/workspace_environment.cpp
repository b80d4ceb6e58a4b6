/*
 * A Google Test global environment gives the whole test process one LocalWorkspaceFixture and a
 * scratch directory under /tmp as its working directory. SetUp must finish before any Restore
 * call, because Restore dereferences the shared fixture and returns to that directory. Restore
 * clears the listed variables, sets a zero login timeout, resets the CommandLine singleton, and
 * then points the client at the fixture through UseWorkspace.
 */
#include "workspace_environment.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "runtime/command_line.h"
#include "tests/support/local_workspace_fixture.h"
#include "workspace/client/test_seams.h"

namespace KestravaTest {
namespace {

std::unique_ptr<LocalWorkspaceFixture> workspace;
std::string directory;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/kestrava-runs-XXXXXX";
    directory = ::mkdtemp(pattern);
    std::filesystem::current_path(directory);
    workspace = std::make_unique<LocalWorkspaceFixture>();
    // The fixture must exist before this call, since UseWorkspace reads its ports and URLs.
    RunEnvironment::Restore();
  }
  void TearDown() override {
    workspace.reset();
    // The working directory is left before the directory is removed.
    std::filesystem::current_path("/");
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

void RunEnvironment::Restore() {
  for (const char* name : {"KESTRAVA_ACCESS_TOKEN", "KESTRAVA_WORKSPACE", "KESTRAVA_LOGIN_TIMEOUT",
                           "SSL_CERT_DIR", "CI", "KESTRAVA_REQUIREMENTS_FILE"}) {
    ::unsetenv(name);
  }
  ::setenv("KESTRAVA_LOGIN_TIMEOUT", "0", 1);
  KestravaBase::CommandLine::Get() = KestravaBase::CommandLine{};
  std::filesystem::current_path(directory);
  UseWorkspace(*workspace);
}

void RunEnvironment::UseWorkspace(const LocalWorkspaceFixture& other) {
  for (const auto& [name, value] : other.ClientEnvironment("demo", "demo")) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  KestravaBase::TestSeams::SetLoginServerUrl(other.LoginUrl());
  KestravaBase::TestSeams::ResetProcessLoginState();
  std::error_code ignored;
  // This is relative to the current directory; a missing file is not an error because the error
  // code is ignored.
  std::filesystem::remove(".kestravatoken", ignored);
}

std::string RunEnvironment::Directory() { return directory; }

}  // namespace KestravaTest
