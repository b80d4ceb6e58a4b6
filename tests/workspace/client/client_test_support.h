#pragma once
// What the client's tests share: a clean environment and working directory
// per test, the process-wide login state forgotten, and the stand-in on free
// loopback ports with the kit pointed at it through the test seams.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/local_workspace_fixture.h"
#include "workspace/client/test_seams.h"

namespace KestravaTest {

// Every variable the client reads, saved, cleared for the test and restored.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      if (value != nullptr) saved_[name] = value;
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) { ::unsetenv(name.c_str()); }
  void Apply(const std::vector<std::pair<std::string, std::string>>& variables) {
    for (const auto& [name, value] : variables) Set(name, value);
  }

 private:
  static constexpr const char* kNames[] = {"KESTRAVA_ENV",
                                           "KESTRAVA_HOST",
                                           "KESTRAVA_PORT",
                                           "KESTRAVA_REALM",
                                           "KESTRAVA_USERNAME",
                                           "KESTRAVA_PASSWORD",
                                           "KESTRAVA_WORKSPACE",
                                           "KESTRAVA_ACCESS_TOKEN",
                                           "KESTRAVA_LOGIN_TIMEOUT",
                                           "KESTRAVA_WORKSPACE_CLIENT_SECRET",
                                           "KESTRAVA_CI_CLIENT_SECRET",
                                           "SSL_CERT_FILE",
                                           "SSL_CERT_DIR"};
  std::map<std::string, std::string> saved_;
};

// A fresh scratch directory as the working directory (the token file lives
// there), removed afterwards.
class ScopedDirectory {
 public:
  ScopedDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrava-client-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScopedDirectory() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

// The base of every test: environment, directory and seams start clean.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSeams(); }
  void TearDown() override { ResetSeams(); }

  static void ResetSeams() {
    namespace seams = KestravaBase::TestSeams;
    seams::SetLoginServerUrl("");
    seams::SetCallbackPort(0);
    seams::MapHostToLoopback("", 0);
    seams::SetHttpTimeouts({}, {}, {});
    seams::SetHttpReplyLimits(0, {});
    seams::ResetProcessLoginState();
  }

  // Points the login at the stand-in and trusts its certificate.
  void UseLoginServer(const LocalWorkspaceFixture& workspace) {
    KestravaBase::TestSeams::SetLoginServerUrl(workspace.LoginUrl());
    env.Set("SSL_CERT_FILE", workspace.CaCertFile());
  }
  // The Local deployment on the stand-in's plain API, signed in as a user
  // with the password grant.
  void UseLocalWorkspace(const LocalWorkspaceFixture& workspace, const std::string& user = "demo",
                         const std::string& password = "demo") {
    env.Apply(workspace.ClientEnvironment(user, password));
    UseLoginServer(workspace);
  }

  ScopedEnvironment env;
  ScopedDirectory directory;
};

// A plain HTTP server on a free loopback port whose answers the test
// scripts; it records the requests it saw.
class ScriptedServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Requests() const { return requests_.load(); }
  // The last request's form or query parameters and body.
  httplib::Params LastParams() const;
  std::string LastBody() const;
  std::string LastPath() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  httplib::Params last_params_;
  std::string last_body_;
  std::string last_path_;
};

// A handler that answers every request with `status` and, unless it is
// empty, the JSON `body`.
ScriptedServer::Handler Answer(int status, std::string body);

// A token that is not signed (alg none): enough for what reads it unverified.
std::string UnsignedToken(const json& payload);
std::string UnsignedToken(const json& header, const json& payload);
long long NowSeconds();
// A loopback port that was free a moment ago.
int FreeLoopbackPort();
// The token file's content; nullopt when there is none.
std::optional<std::string> ReadTokenFile();

}  // namespace KestravaTest
