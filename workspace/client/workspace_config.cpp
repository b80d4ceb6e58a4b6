/*
 * Builds the connection and sign-in record from environment variables. The default constructor
 * reads KESTRAVA_ENV and hands the parsed deployment to the other constructor, which fills the
 * endpoint first and the credentials second. Local and staging take host, port and realm from the
 * environment, falling back to the defaults when a value is empty. Production takes
 * ProductionHost() with the default port and realm. The two client secrets are not stored; they
 * are read from the environment at each call.
 */
#include "workspace/client/workspace_config.h"

#include <cstdlib>

#include "workspace/utils/env.h"

namespace KestravaBase {

const char* const DefaultHost = "localhost";
const char* const DefaultRealm = "Kestrava";
const char* const LoginRedirectUri = "http://localhost:9099/loginResult";
const char* const WorkspaceClientId = "kestrava-workspace";
const char* const CiClientId = "kestrava-ci";

std::string WorkspaceClientSecret() { return GetEnv("KESTRAVA_WORKSPACE_CLIENT_SECRET"); }
std::string CiClientSecret() { return GetEnv("KESTRAVA_CI_CLIENT_SECRET"); }

int ParseEnvironment(const std::string& name) {
  if (name == "local") return WorkspaceConfig::Local;
  if (name == "staging") return WorkspaceConfig::Staging;
  return WorkspaceConfig::Production;
}

int ParsePort(const std::string& text) {
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Six digits at most keep the value below 1,000,000, so the loop cannot overflow int. A sign, a
// blank or any other non-digit falls back to DefaultLoginTimeout: "90" gives 90, while "-5" and
// "1234567" both give 60.
int ParseLoginTimeout(const std::string& text) {
  if (text.empty() || text.size() > 6) return DefaultLoginTimeout;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return DefaultLoginTimeout;
    value = value * 10 + (c - '0');
  }
  return value;
}

WorkspaceConfig::WorkspaceConfig() : WorkspaceConfig(ParseEnvironment(GetEnv("KESTRAVA_ENV"))) {}

WorkspaceConfig::WorkspaceConfig(int environment) : environment(environment) {
  LoadEndpoint();
  LoadCredentials();
}

void WorkspaceConfig::LoadEndpoint() {
  if (environment == Local || environment == Staging) {
    const std::string env_host = GetEnv("KESTRAVA_HOST");
    const std::string env_port = GetEnv("KESTRAVA_PORT");
    const std::string env_realm = GetEnv("KESTRAVA_REALM");
    host = env_host.empty() ? DefaultHost : env_host;
    port = env_port.empty() ? DefaultPort : ParsePort(env_port);
    realm = env_realm.empty() ? DefaultRealm : env_realm;
    return;
  }
  host = ProductionHost();
  port = DefaultPort;
  realm = DefaultRealm;
}

void WorkspaceConfig::LoadCredentials() {
  username = GetEnv("KESTRAVA_USERNAME");
  password = GetEnv("KESTRAVA_PASSWORD");
  workspace = GetEnv("KESTRAVA_WORKSPACE");
  access_token = GetEnv("KESTRAVA_ACCESS_TOKEN");
  login_timeout = ParseLoginTimeout(GetEnv("KESTRAVA_LOGIN_TIMEOUT"));
}

}  // namespace KestravaBase
